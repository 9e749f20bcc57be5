// Desktop notifications on the private session bus that the test script
// starts: a test server owns org.freedesktop.Notifications and records what
// arrives; without it, notifying costs nothing.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "gui/main_window.h"
#include "gui_world.h"
#include "notification_server.h"

using guitest::Find;
using guitest::NotificationServer;
using guitest::World;

namespace {

using Pair = std::pair<QString, QString>;

QList<Pair> Pairs(const NotificationServer& server) {
  QList<Pair> pairs;
  for (const auto& call : server.calls()) pairs.append({call.summary, call.body});
  return pairs;
}

}  // namespace

class NotificationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QDBusConnection::sessionBus().isConnected()) return;
    if (qEnvironmentVariableIsSet("KV_TEST_REQUIRE_SECRET_SERVICE")) {
      QFAIL("no session bus inside scripts/with-secret-service");
    }
    QSKIP("no session bus; run under scripts/with-secret-service");
  }

  // The call as desktop notification servers expect it, made from a thread
  // that is not the GUI thread.
  void notifyReachesTheServer() {
    NotificationServer server;
    QVERIFY2(server.Start(), qPrintable(server.error()));
    gui::QtToolkit toolkit;
    std::thread([&] { toolkit.Notify("Заголовок", "Текст уведомления"); }).join();
    KV_TRY_COMPARE(server.calls().size(), qsizetype{1});
    const NotificationServer::Call& call = server.calls().first();
    QCOMPARE(call.appName, QStringLiteral("Kovral.Workspace"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QString());
    QCOMPARE(call.summary, QStringLiteral("Заголовок"));
    QCOMPARE(call.body, QStringLiteral("Текст уведомления"));
    QVERIFY(call.actions.isEmpty());
    QVERIFY(call.hints.isEmpty());
    QCOMPARE(call.expireTimeout, -1);
  }

  // What the view model notifies arrives in order: applied settings, then
  // each validation status with errors (a repeat too), none for warnings.
  void viewModelNotificationsArriveInOrder() {
    NotificationServer server;
    QVERIFY2(server.Start(), qPrintable(server.error()));
    World w;
    w.show();
    QTest::mouseClick(w.find<QPushButton>(gui::names::kSubmit), Qt::LeftButton);
    KV_TRY_COMPARE(server.calls().size(), qsizetype{1});

    ui::ValidationStatus errors{ui::ValidationStateErrors, 2, 0, "Ошибка валидации ресурсов:"};
    ui::ValidationStatus warnings{ui::ValidationStateWarnings, 0, 1, "Ошибка валидации ресурсов:"};
    w.app->Apply(ui::ValidationStatusChanged{errors});
    w.app->Apply(ui::ValidationStatusChanged{warnings});
    w.app->Apply(ui::ValidationStatusChanged{errors});
    const QList<Pair> want{
        {QStringLiteral("Настройки сохранены"), QStringLiteral("Настройки успешно сохранены")},
        {QStringLiteral("Ошибка валидации"), QStringLiteral("Детали в приложении")},
        {QStringLiteral("Ошибка валидации"), QStringLiteral("Детали в приложении")},
    };
    KV_TRY_COMPARE(Pairs(server), want);
  }

  // With nobody owning the name the call fails on the bus, unseen: the
  // application goes on, and a server that appears later gets the next one.
  void missingServerCostsNothing() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QVERIFY(!bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
    gui::QtToolkit toolkit;
    toolkit.Notify("никто", "не слушает");
    QCoreApplication::processEvents();

    toolkit.ShowInfo("Info", "дальше");
    QMessageBox* box = nullptr;
    KV_TRY_VERIFY((box = Find<QMessageBox>(gui::kInfoDialogName)) != nullptr && box->isVisible());
    box->button(QMessageBox::Ok)->click();

    NotificationServer server;
    QVERIFY2(server.Start(), qPrintable(server.error()));
    toolkit.Notify("потом", "снова");
    KV_TRY_VERIFY(Pairs(server).contains(Pair{QStringLiteral("потом"), QStringLiteral("снова")}));
  }
};

KV_GUI_TEST_MAIN(NotificationTest)
#include "notification_test.moc"
