// The steps of UIApp and UIManager that the tool keeps to itself, for tests
// that set a state or add an entry without going the whole way through the
// handlers and the records.
#pragma once

#include <cstddef>
#include <string>

#include "ui/ui_app.h"
#include "ui/ui_manager.h"

namespace ui {

class UIAppTestAccess {
 public:
  explicit UIAppTestAccess(UIApp& app) : app_(app) {}

  void changeState(SyncState state) { app_.changeState(state); }
  logs::UILog newLog(const logs::UILogType& type, const std::string& title,
                     const std::string& message) const {
    return app_.newLog(type, title, message);
  }
  void addLog(const logs::UILog& entry) { app_.addLog(entry); }
  void setValidationStatus(const ValidationStatus& status) { app_.setValidationStatus(status); }
  void updateDepsInfo() { app_.updateDepsInfo(); }

 private:
  UIApp& app_;
};

class UIManagerTestAccess {
 public:
  // The consumer threads the manager holds: those running and at most one
  // that has ended (common::ThreadGroup). Its loop must run on a thread of
  // the test's own (UIManager::loop), not through Run.
  static std::size_t Consumers(UIManager& manager) { return manager.threads_.Size(); }
};

}  // namespace ui
