/*
 * Shows a desktop notification by one of two routes chosen at compile time: a tray icon's message
 * on Windows, a D-Bus call elsewhere.
 */
#include "gui/notifier.h"

#ifdef _WIN32
#include <QCoreApplication>
#include <QGuiApplication>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#endif

namespace gui {

#ifdef _WIN32

void Notifier::Notify(const QString& title, const QString& content) {
  // Created on the first notification and reused afterwards; the application object owns it.
  if (!tray_) {
    tray_ = new QSystemTrayIcon(QGuiApplication::windowIcon(), QCoreApplication::instance());
    tray_->setObjectName(QString::fromUtf8(kTrayIconName));
    tray_->setToolTip(QString::fromUtf8(kNotificationAppName));
  }
  tray_->show();
  tray_->showMessage(title, content, QSystemTrayIcon::Information);
}

void Notifier::Withdraw() {
  // Hidden, not deleted, so a later Notify can show the same icon again.
  if (tray_) tray_->hide();
}

#else

void Notifier::Notify(const QString& title, const QString& content) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // Order and types must match the D-Bus method's signature: 0u has to stay unsigned, and -1
  // leaves the display time to the server.
  call << QString::fromUtf8(kNotificationAppName) << 0u << QString() << title << content
       << QStringList() << QVariantMap() << -1;
  // asyncCall never waits; the pending reply is dropped, so neither a missing
  // server nor a slow one is noticed.
  QDBusConnection::sessionBus().asyncCall(call, kNotifyTimeoutMs);
}

// The D-Bus route keeps nothing on screen that belongs to this process.
void Notifier::Withdraw() {}

#endif

}  // namespace gui
