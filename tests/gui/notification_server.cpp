/*
 * Registers an object on the session bus under a well-known name, so that Qt turns incoming D-Bus
 * calls into calls of its slots. Start must succeed before calls arrive by that name, and the
 * destructor withdraws only what a successful Start registered.
 */
#include "notification_server.h"

#include <QDBusError>
#include <QDBusMessage>

namespace guitest {

namespace {

constexpr char kConnectionName[] = "kv-test-notification-server";
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

}  // namespace

NotificationServer::NotificationServer()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QString::fromLatin1(kConnectionName))) {}

NotificationServer::~NotificationServer() {
  if (started_) {
    bus_.unregisterObject(QString::fromLatin1(kPath));
    bus_.unregisterService(QString::fromLatin1(kService));
  }
  QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
}

bool NotificationServer::Start() {
  if (!bus_.isConnected()) {
    error_ = QStringLiteral("no session bus: ") + bus_.lastError().message();
    return false;
  }
  // The object comes before the name, so whoever sees the name owned can already reach the slots.
  // If the name is refused, the object is withdrawn again.
  if (!bus_.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAllSlots)) {
    error_ = QStringLiteral("cannot register the object");
    return false;
  }
  if (!bus_.registerService(QString::fromLatin1(kService))) {
    error_ = QStringLiteral("cannot own the name: ") + bus_.lastError().message();
    bus_.unregisterObject(QString::fromLatin1(kPath));
    return false;
  }
  started_ = true;
  return true;
}

uint NotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                const QString& summary, const QString& body,
                                const QStringList& actions, const QVariantMap& hints,
                                int expire_timeout) {
  // message() is valid only while a D-Bus call is being handled. Calls from other senders still
  // use up an id: if one comes first it gets 1 and is not recorded, and this process's next call
  // gets 2 as the first entry in calls_.
  if (message().service() == QDBusConnection::sessionBus().baseService()) {
    calls_.append({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
  }
  return ++served_;
}

// Qt sends the reference parameters as further reply values after the returned string.
QString NotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                 QString& protocol_version) {
  vendor = QStringLiteral("kv-workspace tests");
  version = QStringLiteral("1.0");
  protocol_version = QStringLiteral("1.2");
  return QStringLiteral("kv-test-notifications");
}

QStringList NotificationServer::GetCapabilities() { return {QStringLiteral("body")}; }

}  // namespace guitest
