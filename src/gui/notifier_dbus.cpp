#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "gui/notifier.h"

namespace gui {

bool Notifier::ShowsThroughTray() { return false; }

void Notifier::Notify(const QString& title, const QString& content) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QString::fromUtf8(kNotificationAppName) << 0u << QString() << title << content
       << QStringList() << QVariantMap() << -1;
  // asyncCall never waits; the pending reply is dropped, so neither a missing
  // server nor a slow one is noticed.
  QDBusConnection::sessionBus().asyncCall(call, kNotifyTimeoutMs);
}

// The bus is the route here, tray or not.
void Notifier::UseTrayIcon(QSystemTrayIcon* /*icon*/) {}

void Notifier::Withdraw() {}

}  // namespace gui
