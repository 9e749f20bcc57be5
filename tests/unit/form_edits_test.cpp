// The settings form's edits against values that arrive late: sequences of
// what the user does, what the event thread gets round to and what reaches
// the GUI thread, and what they must leave stored and shown.
#include "ui/form_edits.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace {

using ui::FormEdits;
using ui::FormEntry;
using ui::FormTexts;

// The user types `text` over an entry.
struct Type {
  FormEntry entry;
  std::string text;
};
struct Cancel {};  // "Отменить"
struct Submit {};  // "Применить"
// The event thread runs every handler posted so far.
struct RunHandlers {};
// The form's values, if changed, reach the GUI thread (one read of the latest
// value, however many changes came before it).
struct Deliver {};
// What the entries show now.
struct Shows {
  FormEntry entry;
  std::string text;
};
using Step = std::variant<Type, Cancel, Submit, RunHandlers, Deliver, Shows>;

// The view model's side, as UIApp has it: "Отменить" puts the stored values
// into the form's values; "Применить" stores the edits over the form's
// values as they are when its handler runs.
class FormWorld {
 public:
  explicit FormWorld(const FormTexts& stored) : stored_(stored), formValues_(stored) {
    deliver();  // the window fills the form when it is built
  }

  void apply(const Step& step) {
    std::visit([this](const auto& s) { on(s); }, step);
  }
  // Everything posted runs and every value arrives.
  void settle() {
    on(RunHandlers{});
    on(Deliver{});
  }

  const FormTexts& stored() const { return stored_; }
  const FormTexts& shown() const { return shown_; }
  const std::vector<FormEdits>& submitted() const { return submitted_; }
  int sets() const { return sets_; }

 private:
  void on(const Type& t) { setText(t.entry, t.text); }
  void on(const Cancel&) {
    editing_.Cancelled();
    handlers_.push_back([this] {
      formValues_ = stored_;
      changed_ = true;
    });
  }
  void on(const Submit&) {
    const FormEdits edits = editing_.Submitted(shown_);
    submitted_.push_back(edits);
    handlers_.push_back([this, edits] {
      const std::optional<std::string>* typed[] = {&edits.Path, &edits.EnvName, &edits.RedisDsn,
                                                   &edits.RedisMaster, &edits.RedisPassword};
      FormTexts next = formValues_;
      for (std::size_t i = 0; i < next.size(); ++i) {
        if (*typed[i]) next[i] = **typed[i];
      }
      stored_ = next;
    });
  }
  void on(const RunHandlers&) {
    while (!handlers_.empty()) {
      auto h = std::move(handlers_.front());
      handlers_.pop_front();
      h();
    }
  }
  void on(const Deliver&) {
    if (std::exchange(changed_, false)) deliver();
  }
  void on(const Shows& s) {
    EXPECT_EQ(shown_[s.entry], s.text) << "entry " << s.entry << " before the end";
  }

  void deliver() {
    editing_.Refill(formValues_, shown_, [this](FormEntry entry, const std::string& text) {
      ++sets_;
      setText(entry, text);
    });
  }
  // As a QLineEdit does: the text changes and the change is told at once.
  void setText(FormEntry entry, const std::string& text) {
    shown_[entry] = text;
    editing_.TextChanged(entry);
  }

  ui::FormEditing editing_;
  FormTexts stored_;
  FormTexts formValues_;
  FormTexts shown_;
  bool changed_ = false;
  std::deque<std::function<void()>> handlers_;
  std::vector<FormEdits> submitted_;
  int sets_ = 0;
};

const FormTexts kStored = {"/pkg", "stored-env", "h:26379", "stored-master", "pw"};

TEST(FormEditing, EditsSurviveValuesThatArriveLate) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Once everything posted has run and every value has arrived.
    std::string storedEnv, storedMaster, shownEnv, shownMaster;
  };
  const Case cases[] = {
      {"typing is submitted",
       {Type{ui::kFormEnvName, "typed"}, Submit{}},
       "typed",
       "stored-master",
       "typed",
       "stored-master"},
      {"cancel puts the stored values back once they arrive",
       {Type{ui::kFormEnvName, "typed"}, Cancel{}, Shows{ui::kFormEnvName, "typed"}, RunHandlers{},
        Deliver{}, Shows{ui::kFormEnvName, "stored-env"}},
       "stored-env",
       "stored-master",
       "stored-env",
       "stored-master"},
      {"a submit before the values arrive stores the values, not the typing",
       {Type{ui::kFormEnvName, "typed"}, Cancel{}, Submit{}},
       "stored-env",
       "stored-master",
       "stored-env",
       "stored-master"},
      {"typing after cancel survives its values and is submitted",
       {Type{ui::kFormEnvName, "a"}, Type{ui::kFormRedisMaster, "m"}, Cancel{},
        Type{ui::kFormEnvName, "after"}, RunHandlers{}, Deliver{}, Shows{ui::kFormEnvName, "after"},
        Shows{ui::kFormRedisMaster, "stored-master"}, Submit{}},
       "after",
       "stored-master",
       "after",
       "stored-master"},
      {"typing between the handler and the arrival survives too",
       {Type{ui::kFormEnvName, "a"}, Cancel{}, RunHandlers{}, Type{ui::kFormEnvName, "b"},
        Deliver{}, Shows{ui::kFormEnvName, "b"}, Submit{}},
       "b",
       "stored-master",
       "b",
       "stored-master"},
      {"a second cancel drops what was typed after the first",
       {Type{ui::kFormEnvName, "a"}, Cancel{}, Type{ui::kFormEnvName, "b"}, Cancel{}, Submit{}},
       "stored-env",
       "stored-master",
       "stored-env",
       "stored-master"},
      {"cancel while the first cancel's values are on their way",
       {Type{ui::kFormEnvName, "a"}, Cancel{}, RunHandlers{}, Type{ui::kFormEnvName, "b"}, Cancel{},
        Deliver{}, Shows{ui::kFormEnvName, "stored-env"}},
       "stored-env",
       "stored-master",
       "stored-env",
       "stored-master"},
      {"cancel after submit shows what the submit stored",
       {Type{ui::kFormEnvName, "new"}, Submit{}, Cancel{}},
       "new",
       "stored-master",
       "new",
       "stored-master"},
      {"an edit stays an edit after a submit",
       {Type{ui::kFormEnvName, "new"}, Submit{}, RunHandlers{}, Type{ui::kFormRedisMaster, "m"},
        Submit{}},
       "new",
       "m",
       "new",
       "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormWorld w(kStored);
    for (const Step& s : c.steps) w.apply(s);
    w.settle();
    EXPECT_EQ(w.stored()[ui::kFormEnvName], c.storedEnv);
    EXPECT_EQ(w.stored()[ui::kFormRedisMaster], c.storedMaster);
    EXPECT_EQ(w.shown()[ui::kFormEnvName], c.shownEnv);
    EXPECT_EQ(w.shown()[ui::kFormRedisMaster], c.shownMaster);
    // The entries nobody touched keep the stored values, shown and stored.
    for (FormEntry e : {ui::kFormPath, ui::kFormRedisDsn, ui::kFormRedisPassword}) {
      EXPECT_EQ(w.stored()[e], kStored[e]) << "entry " << e;
      EXPECT_EQ(w.shown()[e], kStored[e]) << "entry " << e;
    }
  }
}

TEST(FormEditing, FillingTheFormIsNoTyping) {
  FormWorld w(kStored);
  // Built: every entry filled, none counted as typed.
  EXPECT_EQ(w.shown(), kStored);
  EXPECT_EQ(w.sets(), 5);
  w.apply(Submit{});
  ASSERT_EQ(w.submitted().size(), 1u);
  EXPECT_EQ(w.submitted()[0], FormEdits{});

  // Only the entry that differs is set again: the others keep their cursor.
  w.apply(Type{ui::kFormRedisPassword, "typed"});
  w.apply(Cancel{});
  w.settle();
  EXPECT_EQ(w.sets(), 6);
  w.apply(Submit{});
  EXPECT_EQ(w.submitted().back(), FormEdits{});
}

TEST(FormEditing, SubmitHandsOverEachEditedEntryAsTyped) {
  FormWorld w(kStored);
  w.apply(Type{ui::kFormPath, " /other "});
  w.apply(Type{ui::kFormRedisPassword, ""});
  w.apply(Submit{});
  ASSERT_EQ(w.submitted().size(), 1u);
  // Unchanged text typed over still counts: the user meant it.
  w.apply(Type{ui::kFormRedisDsn, "h:26379"});
  w.apply(Submit{});
  const FormEdits first{" /other ", std::nullopt, std::nullopt, std::nullopt, ""};
  const FormEdits second{" /other ", std::nullopt, "h:26379", std::nullopt, ""};
  EXPECT_EQ(w.submitted()[0], first);
  EXPECT_EQ(w.submitted()[1], second);
}

}  // namespace
