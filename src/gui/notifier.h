// Desktop notifications. On Linux an asynchronous Notify call to the session
// bus's org.freedesktop.Notifications, sent and forgotten: with no
// notification server, or no session bus, it costs nothing and reports
// nothing. On Windows a message of a tray icon, shown from the first
// notification until the GUI loop ends.
//
// Threads: GUI thread only.
#pragma once

#include <QString>

#ifdef _WIN32
#include <QSystemTrayIcon>
#endif

namespace gui {

inline constexpr char kNotificationAppName[] = "Kovral.Workspace";
inline constexpr char kTrayIconName[] = "notification-tray-icon";
// How long the bus waits for the server's reply before giving up on it.
inline constexpr int kNotifyTimeoutMs = 5000;

class Notifier {
 public:
  void Notify(const QString& title, const QString& content);
  // Takes the tray icon away (Windows), so none is left in the tray after
  // the process has gone: the process ends without running destructors.
  void Withdraw();

 private:
#ifdef _WIN32
  QSystemTrayIcon* tray_ = nullptr;  // a child of the application object
#endif
};

}  // namespace gui
