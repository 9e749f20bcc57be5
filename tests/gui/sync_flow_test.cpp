// "Включить" and "Выключить" end to end: the window, the UI manager and the
// watch loop for real, on a package whose configurator reports validation
// findings (a shell script; on Windows the tests' stand-in program).
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cstdlib>

#include "gui/main_window.h"
#include "gui_world.h"
#include "manager_loop.h"
#include "watch_harness.h"
#include "watch_wiring.h"

using guitest::World;
namespace names = gui::names;
using namespace std::chrono_literals;

namespace {

// Every pass reports one error and one warning; passes after the first fail.
constexpr char kOutput[] =
    "plain line\n"
    R"({"message":"Ошибка валидации ресурсов","validationErrors":[{"resourceType":"form","resourcePath":"src/forms/main.json","path":"$.title","message":"нет заголовка","level":"error"},{"resourceType":"form","resourcePath":"src/forms/main.json","path":"$.x","message":"устарело","level":"warn"}]})"
    "\n";

#ifdef _WIN32
void InstallConfigurator(const testutil::Package& pkg) {
  const std::string bin = pkg / "node_modules/.bin";
  testutil::RemoveAll(bin + "/kv-configurator.cmd");
  testutil::CopyRegularFile(KV_STAND_IN, bin + "/kv-configurator.exe");
  testutil::WriteFile(bin + "/out", kOutput);
  testutil::WriteFile(bin + "/exits", "0 3");
}
#else
constexpr char kLauncher[] = R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
cat "$(dirname "$0")/out"
[ "$n" -gt 1 ] && exit 3
exit 0
)sh";

void InstallConfigurator(const testutil::Package& pkg) {
  const std::string bin = pkg / "node_modules/.bin";
  testutil::WriteFile(bin + "/kv-configurator", kLauncher);
  chmod((bin + "/kv-configurator").c_str(), 0755);
  testutil::WriteFile(bin + "/out", kOutput);
}
#endif

// Where the tab whose text begins with `prefix` is; -1 without one.
int TabNamed(const QTabWidget* tabs, const QString& prefix) {
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i).startsWith(prefix)) return i;
  }
  return -1;
}

// A table's rows as one string each, cells joined by " | ".
QStringList Rows(const QTableView* table) {
  QStringList rows;
  const QAbstractItemModel* m = table->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

}  // namespace

// The window with a real UI manager and watch loop behind it. Torn down in
// the order that leaves no thread calling into what is already gone.
struct SyncWorld {
  World w{/*readRequests=*/false};
  // The pass loop runs the real configurator and npm.
  testutil::WatchWiring loop{platform::Env::Default(), 40ms};
  bool heard = (w.app->UsePasses(loop.watch), true);
  testutil::ManagerLoop manager{loop.watch, *w.app, w.npm};
};

class SyncFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void enableThenDisable() {
    testutil::Package pkg;
    InstallConfigurator(pkg);
    guitest::InstallKvPackages(pkg.path());

    SyncWorld world;
    World& w = world.w;
    w.show();

    auto* status = w.find<QLabel>(names::kStatus);
    auto* enable = w.find<QPushButton>(names::kEnable);
    auto* disable = w.find<QPushButton>(names::kDisable);
    w.find<QLineEdit>(names::kPathEntry)->setText(QString::fromStdString(pkg.path()));
    w.find<QLineEdit>(names::kEnvEntry)->setText(QStringLiteral("dev-factory"));
    QTest::mouseClick(w.find<QPushButton>(names::kSubmit), Qt::LeftButton);
    KV_TRY_COMPARE(status->text(), QStringLiteral("Синхронизация выключена"));
    KV_TRY_VERIFY(enable->isEnabled());

    QTest::mouseClick(enable, Qt::LeftButton);
    KV_TRY_COMPARE(status->text(), QStringLiteral("Синхронизация включена"));
    QVERIFY(enable->isHidden());
    QVERIFY(!disable->isHidden());
    KV_TRY_COMPARE(w.find<QLabel>(names::kValidationStatus)->text(),
                   QStringLiteral("Пакет с ошибками(ошибок: 1, предупреждений: 1)"));
    const QString report = w.find<QPlainTextEdit>(names::kValidationLog)->toPlainText();
    QVERIFY2(report.startsWith(QStringLiteral("Ошибка валидации ресурсов:\n")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("message: нет заголовка")), qPrintable(report));
    KV_TRY_COMPARE(w.find<QLabel>(names::kPacketName)->text(), QStringLiteral("Пакет: sample"));

    // The first pass's two findings in the tab "Находки", in output order.
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    auto* findings = w.find<QTableView>(names::kFindingsTable);
    const QStringList firstFindings{
        QStringLiteral("Ошибка | form | src/forms/main.json | $.title | нет заголовка | "),
        QStringLiteral("Предупреждение | form | src/forms/main.json | $.x | устарело | ")};
    KV_TRY_COMPARE(Rows(findings), firstFindings);
    QCOMPARE(tabs->tabText(3), QStringLiteral("Находки (2)"));
    // The picture of it that the README shows; the window is put back for
    // the pictures after it.
    if (const char* shot = std::getenv("KV_FINDINGS_SCREENSHOT")) {
      const QSize size = w.window()->size();
      w.window()->resize(960, 420);
      tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
      findings->selectRow(0);
      // Drawn once the new size is laid out and the bound values are in.
      KV_TRY_COMPARE(w.window()->size(), QSize(960, 420));
      QVERIFY(w.settle());
      QVERIFY(w.window()->grab().save(QString::fromLocal8Bit(shot)));
      findings->clearSelection();
      tabs->setCurrentIndex(0);
      w.window()->resize(size);
    }

    // A change runs a second pass, which fails: an error row.
    pkg.Touch("src/forms/main.json");
    auto* list = w.find<QListWidget>(names::kLogList);
    KV_TRY_VERIFY(list->count() > 0 &&
                  list->item(0)->text().endsWith(QStringLiteral("Ошибка итерации синхронизации")));
    const QImage warning =
        guitest::IconImage(list->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QImage confirm =
        guitest::IconImage(list->style()->standardIcon(QStyle::SP_DialogApplyButton));
    QVERIFY(guitest::IconImage(list->item(0)->icon()) == warning);
    const QStringList titles{QStringLiteral("Ошибка итерации синхронизации"),
                             QStringLiteral("Старт итерации синхронизации"),
                             QStringLiteral("Синхронизация включена")};
    for (int i = 0; i < titles.size(); ++i) {
      QVERIFY2(list->item(i)->text().endsWith(titles[i]), qPrintable(list->item(i)->text()));
    }
    QVERIFY(guitest::IconImage(list->item(1)->icon()) == confirm);
    // The failed pass's message: the error, then the rewritten output.
    const std::string failure = w.app->logs.Get().front().Message;
    list->setCurrentRow(0);
    auto* message = w.find<QPlainTextEdit>(names::kLogMessage);
    KV_TRY_COMPARE(message->toPlainText(), QString::fromStdString(failure));
    QVERIFY2(message->toPlainText().contains(QStringLiteral("exit status 3:\nplain line\n")),
             qPrintable(message->toPlainText()));
    // The picture of a sync with validation errors that the README shows
    // (made by docs/make-screenshot).
    if (const char* shot = std::getenv("KV_SCREENSHOT")) {
      w.find<QTabWidget>(names::kTabs)->setCurrentIndex(1);
      QVERIFY(w.settle());
      QVERIFY(w.window()->grab().save(QString::fromLocal8Bit(shot)));
    }

    // The history has both passes, and a third on F5; the picture of it
    // that the README shows.
    auto* history = w.find<QTableView>(names::kHistoryTable);
    QTest::keyClick(w.window(), Qt::Key_F5);
    KV_TRY_COMPARE(history->model()->rowCount(), 3);
    const auto cell = [history](int row, int column) {
      return history->model()->index(row, column).data().toString();
    };
    KV_TRY_COMPARE(cell(0, 3), QStringLiteral("Ошибка: exit status 3"));
    QCOMPARE(cell(0, 1), QStringLiteral("Вручную"));
    QCOMPARE(cell(1, 1), QStringLiteral("Изменение: src/forms/main.json"));
    QCOMPARE(cell(1, 3), QStringLiteral("Ошибка: exit status 3"));
    QCOMPARE(cell(2, 1), QStringLiteral("Первый проход"));
    QCOMPARE(cell(2, 3), QStringLiteral("Пакет с ошибками(ошибок: 1, предупреждений: 1)"));
    // The failed passes printed the same findings: none is new.
    KV_TRY_COMPARE(Rows(findings), firstFindings);
    QCOMPARE(tabs->tabText(3), QStringLiteral("Находки (2)"));
    if (const char* shot = std::getenv("KV_HISTORY_SCREENSHOT")) {
      w.window()->resize(960, 420);
      tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("История")));
      history->selectRow(2);
      KV_TRY_VERIFY(w.find<QPlainTextEdit>(names::kHistoryOutput)
                        ->toPlainText()
                        .contains(QStringLiteral("message: нет заголовка")));
      history->resizeColumnsToContents();
      if (auto* split = qobject_cast<QSplitter*>(history->parentWidget()))
        split->setSizes({610, 330});
      KV_TRY_COMPARE(w.window()->size(), QSize(960, 420));
      QVERIFY(w.settle());
      QVERIFY(w.window()->grab().save(QString::fromLocal8Bit(shot)));
    }

    QTest::mouseClick(disable, Qt::LeftButton);
    KV_TRY_VERIFY(list->item(0)->text().endsWith(QStringLiteral("Синхронизация выключена")));
    QCOMPARE(status->text(), QStringLiteral("Синхронизация выключена"));
    QVERIFY(!enable->isHidden() && enable->isEnabled());
    QVERIFY(disable->isHidden());
  }
};

KV_GUI_TEST_MAIN(SyncFlowTest)
#include "sync_flow_test.moc"
