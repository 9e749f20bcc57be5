// Desktop notifications, in one form per platform (the build picks the file).
// notifier_dbus.cpp: an asynchronous Notify call to the session bus's
// org.freedesktop.Notifications, sent and forgotten: with no notification
// server, or no session bus, it costs nothing and reports nothing.
// notifier_win32.cpp: a message of a tray icon, shown from the first
// notification until the GUI loop ends.
//
// Threads: GUI thread only.
#pragma once

#include <QString>

class QSystemTrayIcon;

namespace gui {

inline constexpr char kNotificationAppName[] = "Kovral.Workspace";
inline constexpr char kTrayIconName[] = "notification-tray-icon";
// How long the bus waits for the server's reply before giving up on it.
inline constexpr int kNotifyTimeoutMs = 5000;

class Notifier {
 public:
  void Notify(const QString& title, const QString& content);
  // Takes the tray icon away, so none is left in the tray after the process
  // has gone: the process ends without running destructors. Nothing to take
  // away on the bus.
  void Withdraw();

 private:
  // The tray's icon, made by the first notification; a child of the
  // application object. The bus keeps no state.
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace gui
