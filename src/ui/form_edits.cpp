/*
 * Keeps track of which form entries the user has changed, so that late values refill only the
 * others and a submit carries only the changed texts.
 */
#include "ui/form_edits.h"

namespace ui {

FormTexts FormTextsOf(const config::SyncConfiguration& c) {
  // The order must match FormEntry, whose values index this array.
  return {c.Path, c.EnvName, c.RedisDsn, c.RedisMaster, c.RedisPassword};
}

void FormEditing::TextChanged(FormEntry entry) {
  // Putting a text makes the widget report a change; the flag keeps Refill's own writes from
  // counting as typing.
  if (!refilling_) edited_[entry] = true;
}

void FormEditing::Refill(const FormTexts& values, const FormTexts& shown, const SetText& set) {
  refilling_ = true;
  for (std::size_t i = 0; i < kFormEntryCount; ++i) {
    // An equal text is left in place, so the cursor and the selection stay.
    if (!edited_[i] && shown[i] != values[i]) set(static_cast<FormEntry>(i), values[i]);
  }
  refilling_ = false;
}

void FormEditing::Cancelled() { edited_.fill(false); }

FormEdits FormEditing::Submitted(const FormTexts& shown) const {
  const auto typed = [&](FormEntry entry) -> std::optional<std::string> {
    // An entry the user emptied gives an empty string, not none.
    if (!edited_[entry]) return std::nullopt;
    return shown[entry];
  };
  return {typed(kFormPath), typed(kFormEnvName), typed(kFormRedisDsn), typed(kFormRedisMaster),
          typed(kFormRedisPassword)};
}

}  // namespace ui
