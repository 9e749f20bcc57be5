// Desktop notifications. On Linux an asynchronous Notify call to the session
// bus's org.freedesktop.Notifications, sent and forgotten: with no
// notification server, or no session bus, it costs nothing and reports
// nothing. On Windows a message of a tray icon.
//
// Threads: GUI thread only.
#pragma once

#include <QString>

#ifdef _WIN32
#include <QSystemTrayIcon>
#include <memory>
#endif

namespace gui {

inline constexpr char kNotificationAppName[] = "Kovral.Workspace";
// How long the bus waits for the server's reply before giving up on it.
inline constexpr int kNotifyTimeoutMs = 5000;

class Notifier {
 public:
  void Notify(const QString& title, const QString& content);

 private:
#ifdef _WIN32
  std::unique_ptr<QSystemTrayIcon> tray_;
#endif
};

}  // namespace gui
