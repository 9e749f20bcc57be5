// The settings form between the user and the view model: which entries the
// user changed since the form was last put back, and what "Применить" hands
// over for them.
//
// The form's values reach the entries late: "Отменить" asks the view model
// for the stored values on the event thread, and they arrive on the GUI
// thread whenever that thread gets to it, maybe after a long npm run. What
// the user typed meanwhile must survive their arrival, and a "Применить"
// clicked before they arrive must take them for the entries left alone (the
// view model fills those in: it has them by the time the submit's handler
// runs, since handlers run in input order).
//
// Threads: none of its own; the window calls it on the GUI thread only. It
// holds no widget: the window feeds it the entries' signals and carries out
// what it says.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "config/sync_configuration.h"

namespace ui {

// "Применить" as the form saw it: the text of each entry changed since the
// last "Отменить" click (or since the form was filled), and none for an entry
// left alone, which stands for the values the form was last filled with.
struct FormEdits {
  std::optional<std::string> Path;
  std::optional<std::string> EnvName;
  std::optional<std::string> RedisDsn;
  std::optional<std::string> RedisMaster;
  std::optional<std::string> RedisPassword;

  friend bool operator==(const FormEdits&, const FormEdits&) = default;
};

// The form's entries, top to bottom.
enum FormEntry : std::size_t {
  kFormPath,
  kFormEnvName,
  kFormRedisDsn,
  kFormRedisMaster,
  kFormRedisPassword,
  kFormEntryCount,
};

// One text per entry, in the form's order.
using FormTexts = std::array<std::string, kFormEntryCount>;

FormTexts FormTextsOf(const config::SyncConfiguration& values);

class FormEditing {
 public:
  // Puts one entry's text, and tells TextChanged of it as the widget does.
  using SetText = std::function<void(FormEntry, const std::string&)>;

  // An entry's text changed: typing, unless Refill is putting it there.
  void TextChanged(FormEntry entry);

  // The form's values arrived (when the window is built, and after
  // "Отменить"): every entry the user has not changed since the last
  // "Отменить" and whose text in `shown` differs gets its value through
  // `set`. Entries changed since keep what was typed.
  void Refill(const FormTexts& values, const FormTexts& shown, const SetText& set);

  // "Отменить" was clicked: nothing typed so far counts any more. The values
  // it puts back come later, through Refill.
  void Cancelled();

  // "Применить" was clicked: the texts in `shown` of the entries changed
  // since the last "Отменить", as they stand (the store trims them).
  FormEdits Submitted(const FormTexts& shown) const;

 private:
  std::array<bool, kFormEntryCount> edited_{};
  bool refilling_ = false;
};

}  // namespace ui
