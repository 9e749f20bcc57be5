// The validation tab's two-way text: sequences of typing, the event thread
// handing the texts to the view model one by one, passes setting new reports,
// and the view model's latest value reaching the widget; what the widget
// shows at each point.
#include "ui/validation_echoes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// The user's text in the widget becomes `text` (typing, deleting, undoing).
struct Type {
  std::string text;
};
// The event thread runs the oldest handler posted: one typed text reaches the
// view model.
struct RunOne {};
struct RunAll {};
// A pass's report reaches the view model.
struct Report {
  std::string text;
};
// The view model's value, if changed, reaches the widget: one read of the
// latest value, however many changes came before it.
struct Deliver {};
// What the widget shows now.
struct Shows {
  std::string text;
};
using Step = std::variant<Type, RunOne, RunAll, Report, Deliver, Shows>;

class EchoWorld {
 public:
  explicit EchoWorld(std::string initial) : shown_(initial), value_(std::move(initial)) {}

  void apply(const Step& step) {
    std::visit([this](const auto& s) { on(s); }, step);
  }

  const std::string& shown() const { return shown_; }
  const std::string& value() const { return value_; }
  std::size_t posted() const { return posted_; }
  const ui::ValidationEchoes& echoes() const { return echoes_; }

 private:
  void on(const Type& t) { setText(t.text); }
  void on(const RunOne&) {
    if (handlers_.empty()) return;
    set(std::move(handlers_.front()));
    handlers_.pop_front();
  }
  void on(const RunAll&) {
    while (!handlers_.empty()) on(RunOne{});
  }
  void on(const Report& r) { set(r.text); }
  void on(const Deliver&) {
    if (!std::exchange(changed_, false)) return;
    echoes_.Arrived(value_, [this](const std::string& text) {
      if (text != shown_) setText(text);
    });
  }
  void on(const Shows& s) { EXPECT_EQ(shown_, s.text); }

  void set(std::string value) {
    value_ = std::move(value);
    changed_ = true;
  }
  // As a QPlainTextEdit does: the text changes and the change is told at once.
  void setText(const std::string& text) {
    shown_ = text;
    if (echoes_.Edited(text)) {
      handlers_.push_back(text);
      ++posted_;
    }
  }

  ui::ValidationEchoes echoes_;
  std::string shown_;
  std::string value_;
  bool changed_ = false;
  std::deque<std::string> handlers_;  // onValidationLogEdited, posted
  std::size_t posted_ = 0;
};

TEST(ValidationEchoes, TypingIsNeverReplacedByItsOwnEcho) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string settled;  // shown once everything has run and arrived
  };
  const Case cases[] = {
      {"an echo is not put back", {Type{"Rx"}, RunAll{}, Deliver{}, Shows{"Rx"}}, "Rx"},
      {"the first key's echo comes while the user types on",
       {Type{"Rx"}, Type{"Rxy"}, Type{"Rxyz"}, RunOne{}, Deliver{}, Shows{"Rxyz"}, RunOne{},
        Deliver{}, Shows{"Rxyz"}},
       "Rxyz"},
      {"several echoes arrive as one",
       {Type{"Rx"}, Type{"Rxy"}, RunAll{}, Deliver{}, Shows{"Rxy"}},
       "Rxy"},
      {"typing on between two late echoes",
       {Type{"Rx"}, Type{"Rxy"}, RunOne{}, Deliver{}, Type{"Rxyz"}, RunOne{}, Deliver{},
        Shows{"Rxyz"}},
       "Rxyz"},
      // Undone typing hands over a text that was handed over before: its
      // echo must not stand for the later one still on its way.
      {"undo while echoes are on their way",
       {Type{"Rx"}, Type{"R"}, RunOne{}, Deliver{}, Shows{"R"}, RunOne{}, Deliver{}, Shows{"R"}},
       "R"},
      {"the same two texts typed twice over, echoed one by one",
       {Type{"Rx"}, Type{"R"}, Type{"Rx"}, Type{"R"}, RunOne{}, Deliver{}, Shows{"R"}, RunOne{},
        Deliver{}, Shows{"R"}, RunOne{}, Deliver{}, Shows{"R"}, RunOne{}, Deliver{}, Shows{"R"}},
       "R"},
      {"the same two texts typed twice over, echoes arriving as one",
       {Type{"Rx"}, Type{"R"}, Type{"Rx"}, Type{"R"}, RunOne{}, RunOne{}, RunOne{}, Deliver{},
        Shows{"R"}, RunOne{}, Deliver{}, Shows{"R"}},
       "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoWorld w("R");
    for (const Step& s : c.steps) w.apply(s);
    w.apply(RunAll{});
    w.apply(Deliver{});
    EXPECT_EQ(w.shown(), c.settled);
    EXPECT_EQ(w.value(), c.settled);
  }
}

TEST(ValidationEchoes, AReportReplacesTheText) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string settled;
  };
  const Case cases[] = {
      {"a report after the typing was echoed",
       {Type{"Rx"}, RunAll{}, Deliver{}, Report{"S"}, Deliver{}, Shows{"S"}},
       "S"},
      {"a report before the typing reached the view model: the typing comes after it",
       {Type{"Rx"}, Report{"S"}, Deliver{}, Shows{"S"}},
       "Rx"},
      // The report is shown; the echo that follows it is the view model's
      // value from then on, and is shown too.
      {"a report between two echoes",
       {Type{"Rx"}, Type{"Rxy"}, RunOne{}, Report{"S"}, Deliver{}, Shows{"S"}, RunAll{}, Deliver{},
        Shows{"Rxy"}},
       "Rxy"},
      {"a report equal to the text shown",
       {Type{"S"}, RunAll{}, Deliver{}, Report{"S"}, Deliver{}, Shows{"S"}},
       "S"},
      {"the same report again after typing",
       {Report{"S"}, Deliver{}, Type{"Sx"}, RunAll{}, Deliver{}, Report{"S"}, Deliver{},
        Shows{"S"}},
       "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoWorld w("R");
    for (const Step& s : c.steps) w.apply(s);
    w.apply(RunAll{});
    w.apply(Deliver{});
    EXPECT_EQ(w.shown(), c.settled);
    EXPECT_EQ(w.value(), c.settled);
    EXPECT_EQ(w.echoes().Pending(), 0u);
  }
}

TEST(ValidationEchoes, ShowingAValueHandsNothingOver) {
  EchoWorld w("R");
  w.apply(Report{"S"});
  w.apply(Deliver{});
  EXPECT_EQ(w.shown(), "S");
  EXPECT_EQ(w.posted(), 0u);
  w.apply(Type{"Sx"});
  EXPECT_EQ(w.posted(), 1u);
}

}  // namespace
