// Desktop notifications, in one form per platform (the build picks the file).
// notifier_dbus.cpp: an asynchronous Notify call to the session bus's
// org.freedesktop.Notifications, sent and forgotten: with no notification
// server, or no session bus, it costs nothing and reports nothing.
// notifier_win32.cpp: a message of the tool's tray icon once the toolkit has
// handed it over; before that, of an icon of the notifier's own, shown from
// the first notification until the GUI loop ends.
//
// Threads: GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

namespace gui {

inline constexpr char kNotificationAppName[] = "Kovral.Workspace";
inline constexpr char kTrayIconName[] = "notification-tray-icon";
// How long the bus waits for the server's reply before giving up on it.
inline constexpr int kNotifyTimeoutMs = 5000;

class Notifier {
 public:
  // True where notifications are messages of a tray icon, so the toolkit
  // keeps one in the tray whether or not the desktop reports a tray.
  static bool ShowsThroughTray();

  void Notify(const QString& title, const QString& content);
  // Shows the notifications from now on through `icon` (the tool's tray
  // icon), and takes away the notifier's own icon, if one was made: one icon
  // in the tray. Null, or `icon` deleted: the notifier's own icon again. On
  // the bus it changes nothing.
  void UseTrayIcon(QSystemTrayIcon* icon);
  // Takes the notifier's own icon away, so none is left in the tray after
  // the process has gone: the process ends without running destructors. An
  // icon handed over is its owner's to withdraw. Nothing to take away on the
  // bus.
  void Withdraw();

 private:
  QPointer<QSystemTrayIcon> shared_;  // the tool's, once handed over
  // The notifier's own icon, made by the first notification while none was
  // handed over; a child of the application object. The bus keeps no state.
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace gui
