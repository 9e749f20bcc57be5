// The tab "История" and the status bar: the window bound to a real UIApp
// whose pass history is told of passes directly, as the watch loop tells it,
// and at the end the whole flow with a real watch loop and UI manager.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "gui/history_tab.h"
#include "gui/main_window.h"
#include "gui_world.h"
#include "manager_loop.h"
#include "ui_app_test_access.h"
#include "watch_harness.h"
#include "watch_wiring.h"

using guitest::World;
namespace names = gui::names;
namespace watch = usecase::watch;
using namespace std::chrono_literals;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A fixed wall time, so the start column's text is known: 05.03 14:07:09.
std::chrono::system_clock::time_point At(int second = 9) {
  const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, second));
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

watch::PassStart Start(std::uint64_t id, watch::PassReason reason,
                       std::chrono::steady_clock::duration ago = {}) {
  return {id, std::move(reason), At(), std::chrono::steady_clock::now() - ago};
}

watch::PassReason First() { return {watch::PassCause::kFirst, "", 0}; }
watch::PassReason Change(const std::string& path, std::int64_t further = 0) {
  return {watch::PassCause::kChange, path, further};
}

watch::PassEnd Done(const watch::PassStart& start, std::string output,
                    std::chrono::milliseconds took = 1500ms) {
  return {start, watch::PassOutcome::kDone, took, std::move(output), {}, nullptr, 0};
}

constexpr char kValidOutput[] = "{\"message\":\"pass\"}\n";
constexpr char kValid[] = "Пакет без ошибок";
// The rewritten output of a pass that found one error and one warning.
constexpr char kFindingsOutput[] =
    "Ошибка валидации ресурсов:\n"
    " resourcePath: src/forms/main.json message: нет заголовка level: error\n"
    " resourcePath: src/forms/main.json message: устарело level: warn\n";
constexpr char kFindings[] = "Пакет с ошибками(ошибок: 1, предупреждений: 1)";

QTableView* Table(const World& w) { return w.find<QTableView>(names::kHistoryTable); }

// Where the tab "История" is, found by its text; -1 without it.
int HistoryIndex(const QTabWidget* tabs) {
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i) == QStringLiteral("История")) return i;
  }
  return -1;
}
void ShowHistory(const World& w) {
  auto* tabs = w.find<QTabWidget>(names::kTabs);
  tabs->setCurrentIndex(HistoryIndex(tabs));
}
QPlainTextEdit* Output(const World& w) { return w.find<QPlainTextEdit>(names::kHistoryOutput); }
QLabel* PassStatus(const World& w) { return w.find<QLabel>(names::kPassStatus); }

QString Cell(const QAbstractItemModel* model, int row, int column) {
  return model->index(row, column).data().toString();
}

// The table's rows as one string each ("start | reason | duration |
// outcome"), for comparisons that print what they saw.
QStringList Rows(const QTableView* table) {
  QStringList rows;
  const QAbstractItemModel* m = table->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c) cells << Cell(m, r, c);
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

// The pass id of the selected row, 0 without one.
std::uint64_t SelectedId(const QTableView* table) {
  const QModelIndexList rows = table->selectionModel()->selectedRows();
  if (rows.size() != 1) return 0;
  return rows.first().data(gui::PassTableModel::kIdRole).toULongLong();
}

// What the output area shows for `bytes` when given them whole: the
// reference an area updated piece by piece must match.
QString ShownWhole(const std::string& bytes) {
  QPlainTextEdit reference;
  reference.setPlainText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return reference.toPlainText();
}

QString Accessible(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face == nullptr ? QStringLiteral("<no interface>") : face->text(QAccessible::Name);
}

// The number in "Проход выполняется: N с", -1 for any other text.
int RunningSeconds(const QLabel* label) {
  const QString prefix = QStringLiteral("Проход выполняется: ");
  const QString text = label->text();
  if (!text.startsWith(prefix) || !text.endsWith(QStringLiteral(" с"))) return -1;
  bool ok = false;
  const int n = text.mid(prefix.size(), text.size() - prefix.size() - 2).toInt(&ok);
  return ok ? n : -1;
}

// Rows for the table model alone: an id and its outcome text.
struct ModelRow {
  std::uint64_t id;
  const char* outcome;
};

// Made anew each time, as the view model makes a row that changed: the
// model must compare what the rows say, not only their addresses.
std::vector<std::shared_ptr<const ui::PassRow>> PassRows(const std::vector<ModelRow>& rows) {
  std::vector<std::shared_ptr<const ui::PassRow>> out;
  for (const ModelRow& r : rows) {
    out.push_back(std::make_shared<const ui::PassRow>(
        ui::PassRow{r.id, "05.03 14:07:09", "r" + std::to_string(r.id), "1,0 с", r.outcome,
                    ui::PassState::kValid}));
  }
  return out;
}

struct MergeCase {
  const char* name;
  std::vector<ModelRow> before;
  std::vector<ModelRow> after;
};

const MergeCase kMergeCases[] = {
    {"the first rows", {}, {{3, "a"}, {2, "a"}, {1, "a"}}},
    {"a pass on top", {{2, "a"}, {1, "a"}}, {{3, "a"}, {2, "a"}, {1, "a"}}},
    {"the oldest dropped", {{3, "a"}, {2, "a"}, {1, "a"}}, {{3, "a"}, {2, "a"}}},
    {"new on top and the oldest dropped at once",
     {{3, "a"}, {2, "a"}, {1, "a"}},
     {{5, "a"}, {4, "a"}, {3, "a"}, {2, "a"}}},
    {"an end that overtook its start lands in between",
     {{5, "a"}, {3, "a"}},
     {{5, "a"}, {4, "a"}, {3, "a"}}},
    {"a pass in between dropped", {{5, "a"}, {4, "a"}, {3, "a"}}, {{5, "a"}, {3, "a"}}},
    {"every row replaced", {{2, "a"}, {1, "a"}}, {{9, "a"}, {8, "a"}}},
    {"emptied", {{2, "a"}, {1, "a"}}, {}},
    {"cells changed in place", {{3, "a"}, {2, "a"}, {1, "a"}}, {{3, "b"}, {2, "a"}, {1, "c"}}},
};

// Steps of a running pass's output ({done, partial}) and its finished text
// (none: it goes on); and whether a selection the user made in the first
// step's complete lines survives the later ones, as it does when the area
// is only extended.
struct OutputCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;
  std::optional<std::string> finished;
  bool keepsSelection;
};

const OutputCase kOutputCases[] = {
    {"lines appended", {{"one\n", ""}, {"two\nthree\n", ""}, {"four\n", ""}}, std::nullopt, true},
    {"an incomplete line grows, then ends",
     {{"first\n", "par"}, {"", "partial"}, {"partial line\n", "next"}},
     std::nullopt,
     true},
    {"a character split between pieces",
     {{"a\n", "\xD0"}, {"\xD0\x9F\xD1\x80\xD0\xB8\n", ""}},
     std::nullopt,
     true},
    {"a carriage return in the incomplete line",
     {{"", "10%\r20%"}, {"", "10%\r20%\r30%"}, {"10%\r20%\r30%\n", ""}},
     std::nullopt,
     false},
    {"a carriage return in an earlier line", {{"a\rb\n", "c"}, {"", "cd"}}, std::nullopt, true},
    {"the finished text replaces the live one",
     {{"live 1\n", ""}, {"live 2\n", ""}},
     std::string("finished\nwhole\n"),
     false},
    {"the finished text extends the live one",
     {{"live 1\n", "li"}},
     std::string("live 1\nlive 2\n"),
     true},
};

}  // namespace

class HistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { world_ = std::make_unique<World>(); }
  void cleanup() { world_.reset(); }

  // The last tab, after the three the window always had and the findings;
  // the first still opens; the table and the output side by side, named for
  // screen readers.
  void tabAfterTheOthers() {
    World& w = *world_;
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->tabText(2), QStringLiteral("Валидация"));
    QCOMPARE(tabs->tabText(3), QStringLiteral("Находки"));
    QCOMPARE(tabs->tabText(4), QStringLiteral("История"));
    QCOMPARE(HistoryIndex(tabs), 4);
    QCOMPARE(tabs->widget(4)->objectName(), QString::fromUtf8(names::kHistoryTab));
    QCOMPARE(tabs->currentIndex(), 0);

    QTableView* table = Table(w);
    QPlainTextEdit* output = Output(w);
    QVERIFY(table != nullptr && output != nullptr);
    QVERIFY(tabs->widget(4)->isAncestorOf(table) && tabs->widget(4)->isAncestorOf(output));
    auto* split = qobject_cast<QSplitter*>(table->parentWidget());
    QVERIFY(split != nullptr);
    QCOMPARE(split->orientation(), Qt::Horizontal);
    QCOMPARE(split->indexOf(output), 1);
    QVERIFY(output->isReadOnly());
    QCOMPARE(Accessible(table), QStringLiteral("История проходов"));
    QCOMPARE(Accessible(output), QStringLiteral("Вывод прохода"));

    const QStringList headers{QStringLiteral("Начало"), QStringLiteral("Причина"),
                              QStringLiteral("Длительность"), QStringLiteral("Итог")};
    QCOMPARE(table->model()->columnCount(), headers.size());
    for (int c = 0; c < headers.size(); ++c) {
      QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
    }
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
  }

  // Rows newest first with their four texts, as a screen reader reads them too.
  void rowsNewestFirst() {
    World& w = *world_;
    ui::PassHistory& history = w.app->history;
    const watch::PassStart first = Start(1, First());
    history.PassStarted(first);
    history.PassEnded(Done(first, kFindingsOutput));
    history.PassStarted(Start(2, Change("src/forms/main.json", 2)));
    const watch::PassStart manual = Start(3, {watch::PassCause::kManual, "", 0});
    history.PassStarted(manual);
    history.PassEnded({manual, watch::PassOutcome::kFailed, 62400ms, "npm ERR!\n",
                       common::Error::New("exit status 3"), nullptr, 0});

    QTableView* table = Table(w);
    KV_TRY_COMPARE(table->model()->rowCount(), 3);
    const QAbstractItemModel* m = table->model();
    // Row 1 runs: its duration counts on, so only its other cells are fixed.
    QCOMPARE(Rows(table)[0], QStringLiteral("05.03 14:07:09 | Вручную | 1 мин 02 с | "
                                            "Ошибка: exit status 3"));
    QCOMPARE(Cell(m, 1, 0), QStringLiteral("05.03 14:07:09"));
    QCOMPARE(Cell(m, 1, 1), QStringLiteral("Изменение: src/forms/main.json и ещё 2"));
    QCOMPARE(Cell(m, 1, 3), QStringLiteral("Выполняется"));
    QCOMPARE(Rows(table)[2],
             QStringLiteral("05.03 14:07:09 | Первый проход | 1,5 с | ") + QString(kFindings));

    // Queried once, after the rows are in: without an active screen reader
    // the accessible table does not follow the model's changes.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(table);
    QVERIFY(face != nullptr && face->tableInterface() != nullptr);
    QAccessibleTableInterface* cells = face->tableInterface();
    QCOMPARE(cells->rowCount(), 3);
    QCOMPARE(cells->columnCount(), 4);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) {
        QAccessibleInterface* cell = cells->cellAt(r, c);
        QVERIFY(cell != nullptr);
        QCOMPARE(cell->text(QAccessible::Name), Cell(m, r, c));
      }
    }
  }

  // The model's updates keep every row that stays (its persistent index
  // follows it), never reset the model, and tell a changed row alone.
  void modelKeepsRowsByPass() {
    for (const MergeCase& c : kMergeCases) {
      gui::PassTableModel model;
      QAbstractItemModelTester tester(&model,
                                      QAbstractItemModelTester::FailureReportingMode::QtTest);
      model.setRows(PassRows(c.before));
      std::map<std::uint64_t, QPersistentModelIndex> kept;
      std::map<std::uint64_t, std::string> outcomeBefore;
      for (int r = 0; r < model.rowCount(); ++r) {
        kept[model.idAt(r)] = QPersistentModelIndex(model.index(r, 1));
        outcomeBefore[model.idAt(r)] = c.before[static_cast<std::size_t>(r)].outcome;
      }
      QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
      QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

      model.setRows(PassRows(c.after));
      QVERIFY2(resets.isEmpty(), c.name);
      QCOMPARE(model.rowCount(), static_cast<int>(c.after.size()));
      std::vector<std::uint64_t> changedIds;
      for (int r = 0; r < model.rowCount(); ++r) {
        const ModelRow& want = c.after[static_cast<std::size_t>(r)];
        QCOMPARE(model.idAt(r), want.id);
        QCOMPARE(Cell(&model, r, 3), QString::fromUtf8(want.outcome));
        if (auto k = kept.find(want.id); k != kept.end()) {
          QVERIFY2(k->second.row() == r, c.name);
          if (outcomeBefore[want.id] != want.outcome) changedIds.push_back(want.id);
        }
      }
      std::vector<std::uint64_t> toldIds;
      for (const QList<QVariant>& args : changes) {
        const auto from = args[0].value<QModelIndex>();
        const auto to = args[1].value<QModelIndex>();
        QVERIFY2(from.row() == to.row(), c.name);
        toldIds.push_back(model.idAt(from.row()));
      }
      QVERIFY2(toldIds == changedIds, c.name);
    }
  }

  // Arrow keys select rows; the selection stays on its pass when a newer one
  // comes in on top; the output shows the selected pass, live while it runs;
  // no selection, no output.
  void selectionFollowsItsPass() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(HistoryIndex(tabs));
    ui::PassHistory& history = w.app->history;
    const watch::PassStart first = Start(1, First());
    history.PassStarted(first);
    history.PassEnded(Done(first, std::string("first pass\n") + kValidOutput));
    const watch::PassStart second = Start(2, Change("meta.json"));
    history.PassStarted(second);

    QTableView* table = Table(w);
    QPlainTextEdit* output = Output(w);
    KV_TRY_COMPARE(table->model()->rowCount(), 2);
    // Home selects the first row however the table got its current cell.
    QTest::keyClick(table, Qt::Key_Home);
    QCOMPARE(SelectedId(table), std::uint64_t{2});
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(SelectedId(table), std::uint64_t{1});
    KV_TRY_COMPARE(output->toPlainText(), Q(std::string("first pass\n") + kValidOutput));

    history.PassStarted(Start(3, Change("src/a.json")));
    KV_TRY_COMPARE(table->model()->rowCount(), 3);
    QCOMPARE(SelectedId(table), std::uint64_t{1});
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 2);
    QVERIFY(w.settle());
    QCOMPARE(output->toPlainText(), Q(std::string("first pass\n") + kValidOutput));

    // Up to the running pass 2: its output as it prints, then its end.
    QTest::keyClick(table, Qt::Key_Up);
    QCOMPARE(SelectedId(table), std::uint64_t{2});
    KV_TRY_COMPARE(output->toPlainText(), QString());
    history.PassOutput(2, "line 1\n", "line 2 so f");
    KV_TRY_COMPARE(output->toPlainText(), QStringLiteral("line 1\nline 2 so f"));
    history.PassOutput(2, "line 2 so far\n", "");
    KV_TRY_COMPARE(output->toPlainText(), QStringLiteral("line 1\nline 2 so far\n"));
    history.PassEnded(Done(second, "line 1\nline 2 so far\nend\n"));
    KV_TRY_COMPARE(output->toPlainText(), QStringLiteral("line 1\nline 2 so far\nend\n"));
    KV_TRY_COMPARE(Cell(table->model(), 1, 3), QString(kValid));

    // Another pass's output never shows in the selected one's place.
    history.PassOutput(3, "third\n", "");
    history.Tick();
    QVERIFY(w.settle());
    QCOMPARE(output->toPlainText(), QStringLiteral("line 1\nline 2 so far\nend\n"));

    table->clearSelection();
    KV_TRY_COMPARE(output->toPlainText(), QString());
    QCOMPARE(w.app->history.output.Get().id, std::uint64_t{0});
  }

  // Shown piece by piece, the output reads exactly as the whole text would.
  void outputPiecesReadAsTheWhole() {
    World& w = *world_;
    ui::PassHistory& history = w.app->history;
    QPlainTextEdit* output = Output(w);
    std::uint64_t id = 0;
    for (const OutputCase& c : kOutputCases) {
      const QString name = QString::fromUtf8(c.name);
      const watch::PassStart start = Start(++id, First());
      history.PassStarted(start);
      w.app->onHistorySelected(id);
      KV_TRY_COMPARE(output->toPlainText(), QString());
      bool selected = false;
      // Shown within a tick of the window's timer at the latest.
      const auto shows = [&](const std::string& bytes) {
        QTRY_VERIFY2_WITH_TIMEOUT(output->toPlainText() == ShownWhole(bytes),
                                  qPrintable(name + QStringLiteral(": ") + output->toPlainText()),
                                  kWaitMs);
        if (selected && c.keepsSelection) {
          QVERIFY2(output->textCursor().selectedText() == output->toPlainText().left(1),
                   qPrintable(name));
        }
      };
      std::string done;
      for (const auto& [piece, partial] : c.steps) {
        history.PassOutput(id, piece, partial);
        done += piece;
        shows(done + partial);
        if (QTest::currentTestFailed()) return;
        if (selected) continue;
        QTextCursor first(output->document());
        first.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        output->setTextCursor(first);
        selected = true;
      }
      if (c.finished) {
        history.PassEnded(Done(start, *c.finished));
        shows(*c.finished);
        if (QTest::currentTestFailed()) return;
      }
    }
  }

  // More output keeps the view at the end when it was there, and where the
  // user scrolled to otherwise; another pass opens at its end.
  void outputKeepsTheScroll() {
    World& w = *world_;
    w.show();
    ShowHistory(w);
    ui::PassHistory& history = w.app->history;
    QPlainTextEdit* output = Output(w);
    QScrollBar* bar = output->verticalScrollBar();
    const auto lines = [](int from, int to) {
      std::string text;
      for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + "\n";
      return text;
    };

    const watch::PassStart other = Start(1, First());
    history.PassStarted(other);
    history.PassEnded(Done(other, lines(0, 400)));
    const watch::PassStart running = Start(2, Change("src/a.json"));
    history.PassStarted(running);
    w.app->onHistorySelected(2);
    history.PassOutput(2, lines(0, 300), "");
    KV_TRY_COMPARE(output->toPlainText(), Q(lines(0, 300)));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    const int before = bar->maximum();
    history.PassOutput(2, lines(300, 600), "");
    KV_TRY_COMPARE(output->toPlainText(), Q(lines(0, 600)));
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());

    // A user reading further up, with a line selected to copy.
    const QTextCursor selected = output->document()->find(QStringLiteral("line 5"));
    QVERIFY(selected.hasSelection());
    output->setTextCursor(selected);
    bar->setValue(40);
    history.PassOutput(2, lines(600, 700), "");
    KV_TRY_COMPARE(output->toPlainText(), Q(lines(0, 700)));
    QCOMPARE(bar->value(), 40);
    QCOMPARE(output->textCursor().selectedText(), QStringLiteral("line 5"));
    // A finished text that is not an extension is set whole: still there.
    history.PassEnded(Done(running, "header\n" + lines(0, 700)));
    KV_TRY_COMPARE(output->toPlainText(), Q("header\n" + lines(0, 700)));
    QCOMPARE(bar->value(), 40);

    w.app->onHistorySelected(1);
    KV_TRY_COMPARE(output->toPlainText(), Q(lines(0, 400)));
    QCOMPARE(bar->value(), bar->maximum());
  }

  // The status bar: the history's line, which counts a running pass's
  // seconds up on the window's timer, and the two buttons, enabled only
  // while synchronisation runs.
  void statusBarFollowsThePasses() {
    World& w = *world_;
    w.show();
    auto* window = qobject_cast<QMainWindow*>(w.window());
    QVERIFY(window != nullptr);
    auto* bar = w.find<QStatusBar>(names::kStatusBar);
    QVERIFY(bar != nullptr);
    QCOMPARE(window->statusBar(), bar);
    QVERIFY(!window->centralWidget()->isAncestorOf(bar));
    QLabel* line = PassStatus(w);
    auto* applyNow = w.find<QPushButton>(names::kApplyNow);
    auto* pause = w.find<QPushButton>(names::kPause);
    QVERIFY(bar->isAncestorOf(line) && bar->isAncestorOf(applyNow) && bar->isAncestorOf(pause));
    QCOMPARE(line->text(), QString());
    QCOMPARE(applyNow->text(), QStringLiteral("Применить сейчас"));
    QCOMPARE(pause->text(), QStringLiteral("Пауза"));

    const ui::SyncState states[] = {ui::SyncState::kStarting, ui::SyncState::kRunning,
                                    ui::SyncState::kStartFailed, ui::SyncState::kRunning,
                                    ui::SyncState::kStopped};
    for (ui::SyncState state : states) {
      ui::UIAppTestAccess(*w.app).changeState(state);
      const bool on = state == ui::SyncState::kRunning;
      KV_TRY_COMPARE(applyNow->isEnabled(), on);
      QCOMPARE(pause->isEnabled(), on);
      QVERIFY(applyNow->isVisibleTo(window) && pause->isVisibleTo(window));
    }

    // Started two seconds ago: the count reaches 3 only by the timer's ticks.
    ui::PassHistory& history = w.app->history;
    const watch::PassStart start = Start(1, First(), 2s);
    history.PassStarted(start);
    KV_TRY_VERIFY(RunningSeconds(line) >= 3);
    QCOMPARE(Accessible(line), line->text());
    history.PassEnded(Done(start, kValidOutput));
    const QString last = QStringLiteral("Последний проход: 14:07:09, 1,5 с — ") + kValid;
    KV_TRY_COMPARE(line->text(), last);
    QCOMPARE(Accessible(line), last);

    history.PauseChanged(1, true, 2);
    KV_TRY_COMPARE(line->text(), QStringLiteral("Пауза: изменений ждут применения: 2"));
    KV_TRY_COMPARE(pause->text(), QStringLiteral("Продолжить"));
    QCOMPARE(Accessible(pause), QStringLiteral("Продолжить"));
    history.PauseChanged(2, false, 0);
    KV_TRY_COMPARE(pause->text(), QStringLiteral("Пауза"));
    QCOMPARE(Accessible(pause), QStringLiteral("Пауза"));
    KV_TRY_COMPARE(line->text(), last);

    // A long error is cut in the bar, never widening the window or hiding
    // the buttons.
    const watch::PassStart failing = Start(2, Change("src/a.json"));
    history.PassStarted(failing);
    const std::string error(600, 'x');
    history.PassEnded(
        {failing, watch::PassOutcome::kFailed, 1500ms, "", common::Error::New(error), nullptr, 0});
    const QString failed =
        QStringLiteral("Последний проход: 14:07:09, 1,5 с — Ошибка: ") + Q(error);
    KV_TRY_COMPARE(line->text(), failed);
    QCOMPARE(line->toolTip(), failed);
    // Laid out with the new text, the buttons stay in the bar.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(bar->rect().contains(applyNow->geometry()) && bar->rect().contains(pause->geometry()));
    QCOMPARE(window->width(), 800);
  }

  // The whole flow, a real watch loop behind the window: the first pass, a
  // change, F5 from the form, and "Выключить" while a pass runs.
  void passesOfARealRun() {
    world_.reset();
    testutil::Package pkg;
    guitest::InstallKvPackages(pkg.path());

    struct RunWorld {
      World w{/*readRequests=*/false};
      testutil::WatchWiring loop{platform::Env::Default(), 40ms};
      // The history hears of the passes from the first Start on.
      bool heard = (w.app->UsePasses(loop.watch), true);
      testutil::ManagerLoop manager{loop.watch, *w.app, w.npm};
    } run;
    // Gone before the world, whose watch loop waits for the gated pass.
    struct Ungate {
      testutil::Package& pkg;
      ~Ungate() { pkg.Release(4); }
    } ungate{pkg};
    World& w = run.w;
    w.show();
    w.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window()));

    auto* path = w.find<QLineEdit>(names::kPathEntry);
    path->setText(Q(pkg.path()));
    w.find<QLineEdit>(names::kEnvEntry)->setText(QStringLiteral("dev-factory"));
    QTest::mouseClick(w.find<QPushButton>(names::kSubmit), Qt::LeftButton);
    auto* enable = w.find<QPushButton>(names::kEnable);
    KV_TRY_VERIFY(enable->isEnabled());
    QTest::mouseClick(enable, Qt::LeftButton);

    QTableView* table = Table(w);
    const QAbstractItemModel* m = table->model();
    auto* validation = w.find<QLabel>(names::kValidationStatus);
    KV_TRY_VERIFY(m->rowCount() == 1 && Cell(m, 0, 3) != QStringLiteral("Выполняется") &&
                  !validation->text().isEmpty() && Cell(m, 0, 3) == validation->text());
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("Первый проход"));
    QCOMPARE(Cell(m, 0, 3), QString(kValid));
    auto* applyNow = w.find<QPushButton>(names::kApplyNow);
    KV_TRY_VERIFY(applyNow->isEnabled());

    pkg.Touch("src/forms/main.json");
    KV_TRY_COMPARE(m->rowCount(), 2);
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("Изменение: src/forms/main.json"));
    QCOMPARE(Cell(m, 1, 1), QStringLiteral("Первый проход"));
    KV_TRY_COMPARE(Cell(m, 0, 3), QString(kValid));

    // F5 with the focus in the form's entry, on another tab.
    path->setFocus();
    QTest::keyClick(path, Qt::Key_F5);
    KV_TRY_COMPARE(m->rowCount(), 3);
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("Вручную"));
    KV_TRY_COMPARE(Cell(m, 0, 3), QString(kValid));

    pkg.Gate(4);
    pkg.Touch("meta.json");
    KV_TRY_VERIFY(m->rowCount() == 4 && Cell(m, 0, 3) == QStringLiteral("Выполняется"));
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("Изменение: meta.json"));
    KV_TRY_VERIFY(RunningSeconds(PassStatus(w)) >= 0);
    // Its output so far, live.
    ShowHistory(w);
    table->selectRow(0);
    KV_TRY_VERIFY(Output(w)->toPlainText().contains(QStringLiteral("pass 4")));

    // Stopped, its configurator goes on until it ends of itself.
    QTest::mouseClick(w.find<QPushButton>(names::kDisable), Qt::LeftButton);
    const QString stopping = QStringLiteral("Остановлено, проход завершается");
    KV_TRY_COMPARE(Cell(m, 0, 3), stopping);
    KV_TRY_VERIFY(!applyNow->isEnabled());
    KV_TRY_VERIFY(PassStatus(w)->text().endsWith(QStringLiteral(" — ") + stopping));
    QVERIFY(w.settle());
    QCOMPARE(Cell(m, 0, 3), stopping);
    pkg.Release(4);
    KV_TRY_COMPARE(Cell(m, 0, 3), QStringLiteral("Прервано"));
    KV_TRY_VERIFY(PassStatus(w)->text().endsWith(QStringLiteral(" — Прервано")));
  }

 private:
  std::unique_ptr<World> world_;
};

KV_GUI_TEST_MAIN(HistoryTest)
#include "history_test.moc"
