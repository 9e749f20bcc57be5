/*
 * Matches arriving values against a queue of sent texts, oldest first.
 */
#include "ui/validation_echoes.h"

#include <algorithm>

namespace ui {

bool ValidationEchoes::Edited(const std::string& text) {
  if (showing_) return false;
  sent_.push_back(text);
  return true;
}

void ValidationEchoes::Arrived(const std::string& value, const Show& show) {
  const auto echo = std::find(sent_.begin(), sent_.end(), value);
  if (echo != sent_.end()) {
    sent_.erase(sent_.begin(), echo + 1);
    return;
  }
  sent_.clear();
  // show calls back into Edited, and this flag keeps the shown value out of sent_.
  showing_ = true;
  show(value);
  showing_ = false;
}

}  // namespace ui
