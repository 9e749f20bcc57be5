// A desktop notification server for tests: owns org.freedesktop.Notifications
// on the session bus, through a connection of its own (so calls to it travel
// through the bus daemon like anyone else's), and records the Notify calls
// this process sends. Other test processes share the bus, so calls from them
// are left out.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace guitest {

class NotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
  };

  NotificationServer();
  // Gives the name up and leaves the bus.
  ~NotificationServer() override;

  // Connects and takes the name; false, with the reason in error(), when
  // there is no session bus or the name is taken.
  bool Start();
  const QString& error() const { return error_; }
  // The calls sent through this process's session bus connection.
  const QList<Call>& calls() const { return calls_; }

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout);
  QString GetServerInformation(QString& vendor, QString& version, QString& protocol_version);
  QStringList GetCapabilities();

 private:
  QDBusConnection bus_;
  bool started_ = false;
  QString error_;
  QList<Call> calls_;
  uint served_ = 0;
};

}  // namespace guitest
