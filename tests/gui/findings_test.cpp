// The tab "Находки": the window bound to a real UIApp whose findings model is
// told of passes directly, as the watch loop tells it; opening a finding's
// file through the real use case, with the desktop's file handler caught.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "gui/findings_tab.h"
#include "gui/main_window.h"
#include "gui_world.h"
#include "opened_by_finding.h"
#include "platform/paths.h"
#include "usecase/findings/open_finding_usecase.h"

using guitest::World;
namespace names = gui::names;
namespace watch = usecase::watch;
using usecase::sync::ValidationError;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

watch::PassEnd End(std::uint64_t id, std::vector<ValidationError> findings, std::size_t leftOut = 0,
                   std::string packageRoot = "") {
  watch::PassEnd e;
  e.start.id = id;
  e.start.packageRoot = std::move(packageRoot);
  e.outcome = watch::PassOutcome::kDone;
  e.findings = std::make_shared<const std::vector<ValidationError>>(std::move(findings));
  e.findingsLeftOut = leftOut;
  return e;
}

// Four findings in output order, one of each kind of level.
const std::vector<ValidationError> kFour = {
    {"form", "src/forms/main.json", "$.title", "нет заголовка", "error"},
    {"form", "src/forms/order.json", "$.x", "устарело", "WARN"},
    {"script", "src/scripts/run.js", "$", "пустой скрипт", "info"},
    {"", "a.json", "", "без уровня", ""},
};

QTableView* Table(const World& w) { return w.find<QTableView>(names::kFindingsTable); }

QString Cell(const QAbstractItemModel* m, int row, int column) {
  return m->index(row, column).data().toString();
}

// A column of the table top to bottom, for comparisons that print what they
// saw.
QStringList Column(const QTableView* table, int column) {
  QStringList out;
  for (int r = 0; r < table->model()->rowCount(); ++r) out << Cell(table->model(), r, column);
  return out;
}

int TabNamed(QTabWidget* tabs, const QString& prefix) {
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i).startsWith(prefix)) return i;
  }
  return -1;
}

QString Accessible(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face == nullptr ? QStringLiteral("<no interface>") : face->text(QAccessible::Name);
}

// Clicks the header of `column`.
void ClickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// What the desktop was asked to open.
class FileHandler : public QObject {
  Q_OBJECT

 public:
  FileHandler() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~FileHandler() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QStringList opened;

 public slots:
  void open(const QUrl& url) { opened << url.toLocalFile(); }
};

class FindingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { world_ = std::make_unique<World>(); }
  void cleanup() { world_.reset(); }

  // Between "Валидация" and "История"; the first tab still opens; the title
  // counts the last pass's findings; every control is named.
  void tabAndTitle() {
    World& w = *world_;
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    const QStringList texts{QStringLiteral("Настройки подключения"),
                            QStringLiteral("Лог синхронизации"), QStringLiteral("Валидация"),
                            QStringLiteral("Находки"), QStringLiteral("История")};
    QCOMPARE(tabs->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) QCOMPARE(tabs->tabText(i), texts[i]);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->widget(3)->objectName(), QString::fromUtf8(names::kFindingsTab));
    QVERIFY(tabs->widget(3)->isAncestorOf(Table(w)));
    QCOMPARE(Table(w)->model()->rowCount(), 0);

    w.app->findings.PassEnded(End(1, {kFour[0], kFour[1], kFour[2]}));
    KV_TRY_COMPARE(tabs->tabText(3), QStringLiteral("Находки (3)"));
    w.app->findings.PassEnded(End(2, {}));
    KV_TRY_COMPARE(tabs->tabText(3), QStringLiteral("Находки"));
    QCOMPARE(tabs->tabText(4), QStringLiteral("История"));

    struct Named {
      const char* name;
      const char* accessible;
    };
    const Named controls[] = {
        {names::kFindingsFilter, "Уровень"},
        {names::kFindingsSearch, "Поиск"},
        {names::kFindingsTable, "Находки"},
        {names::kFindingsFixedList, "Исправленные находки"},
    };
    for (const Named& c : controls) {
      QWidget* control = w.find<QWidget>(c.name);
      QVERIFY2(control != nullptr, c.name);
      QCOMPARE(control->accessibleName(), QString::fromUtf8(c.accessible));
    }
    QVERIFY(w.find<QToolButton>(names::kFindingsFixed) != nullptr);
    QCOMPARE(w.find<QLineEdit>(names::kFindingsSearch)->placeholderText(), QStringLiteral("Поиск"));
    auto* filter = w.find<QComboBox>(names::kFindingsFilter);
    QCOMPARE(filter->count(), 3);
    QCOMPARE(filter->itemText(0), QStringLiteral("Все"));
    QCOMPARE(filter->itemText(1), QStringLiteral("Ошибки"));
    QCOMPARE(filter->itemText(2), QStringLiteral("Предупреждения"));
  }

  // The six columns in output order, the level's text with its icon, and
  // every cell read out as shown.
  void columnsLevelsAndIcons() {
    World& w = *world_;
    QTableView* table = Table(w);
    QAbstractItemModelTester tester(table->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    w.app->findings.PassEnded(End(1, kFour));
    KV_TRY_COMPARE(table->model()->rowCount(), 4);
    const QAbstractItemModel* m = table->model();
    const QStringList headers{QStringLiteral("Уровень"),   QStringLiteral("Тип"),
                              QStringLiteral("Файл"),      QStringLiteral("Путь"),
                              QStringLiteral("Сообщение"), QStringLiteral("С прошлого прохода")};
    QCOMPARE(m->columnCount(), headers.size());
    for (int c = 0; c < headers.size(); ++c) {
      QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), headers[c]);
    }
    QCOMPARE(Column(table, 0),
             (QStringList{QStringLiteral("Ошибка"), QStringLiteral("Предупреждение"),
                          QStringLiteral("info"), QStringLiteral("—")}));
    QCOMPARE(
        Column(table, 2),
        (QStringList{QStringLiteral("src/forms/main.json"), QStringLiteral("src/forms/order.json"),
                     QStringLiteral("src/scripts/run.js"), QStringLiteral("a.json")}));
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("form"));
    QCOMPARE(Cell(m, 0, 3), QStringLiteral("$.title"));
    QCOMPARE(Cell(m, 0, 4), QStringLiteral("нет заголовка"));
    QCOMPARE(Cell(m, 0, 5), QString());  // the first pass marks none

    QStyle* style = table->style();
    const QImage icons[] = {
        guitest::IconImage(style->standardIcon(QStyle::SP_MessageBoxCritical)),
        guitest::IconImage(style->standardIcon(QStyle::SP_MessageBoxWarning)),
        guitest::IconImage(style->standardIcon(QStyle::SP_MessageBoxInformation))};
    for (int r = 0; r < 3; ++r) {
      const auto icon = m->index(r, 0).data(Qt::DecorationRole).value<QIcon>();
      QVERIFY2(guitest::IconImage(icon) == icons[r], qPrintable(Cell(m, r, 0)));
    }
    QVERIFY(m->index(3, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(!m->index(0, 1).data(Qt::DecorationRole).isValid());

    // Queried after the rows are in: without an active screen reader the
    // accessible table does not follow the model's changes.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(table);
    QVERIFY(face != nullptr && face->tableInterface() != nullptr);
    QAccessibleTableInterface* cells = face->tableInterface();
    QCOMPARE(cells->rowCount(), 4);
    QCOMPARE(cells->columnCount(), 6);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 6; ++c) {
        QAccessibleInterface* cell = cells->cellAt(r, c);
        QVERIFY(cell != nullptr);
        QCOMPARE(cell->text(QAccessible::Name), Cell(m, r, c));
      }
    }
    QCOMPARE(cells->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("Предупреждение"));
    QCOMPARE(cells->cellAt(1, 2)->text(QAccessible::Name), QStringLiteral("src/forms/order.json"));
    QCOMPARE(cells->cellAt(1, 4)->text(QAccessible::Name), QStringLiteral("устарело"));
  }

  // The level chosen from the keyboard and a search typed, in any letter
  // case, combine; Ctrl+F reaches the search from the table.
  void filterAndSearch() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    QTableView* table = Table(w);
    QAbstractItemModelTester tester(table->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    w.app->findings.PassEnded(End(1, kFour));
    KV_TRY_COMPARE(table->model()->rowCount(), 4);

    auto* filter = w.find<QComboBox>(names::kFindingsFilter);
    auto* search = w.find<QLineEdit>(names::kFindingsSearch);
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Down);
    QCOMPARE(filter->currentText(), QStringLiteral("Ошибки"));
    KV_TRY_COMPARE(Column(table, 0), QStringList{QStringLiteral("Ошибка")});
    QTest::keyClick(filter, Qt::Key_Down);
    KV_TRY_COMPARE(Column(table, 2), QStringList{QStringLiteral("src/forms/order.json")});
    QTest::keyClick(filter, Qt::Key_Home);
    KV_TRY_COMPARE(table->model()->rowCount(), 4);

    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, "FORMS");
    KV_TRY_COMPARE(Column(table, 2), (QStringList{QStringLiteral("src/forms/main.json"),
                                                  QStringLiteral("src/forms/order.json")}));
    filter->setCurrentIndex(2);
    KV_TRY_COMPARE(Column(table, 2), QStringList{QStringLiteral("src/forms/order.json")});
    search->setText(QStringLiteral("ЗАГОЛОВ"));
    KV_TRY_COMPARE(table->model()->rowCount(), 0);
    filter->setCurrentIndex(0);
    KV_TRY_COMPARE(Column(table, 4), QStringList{QStringLiteral("нет заголовка")});
    search->clear();
    KV_TRY_COMPARE(table->model()->rowCount(), 4);
  }

  // A header click sorts by its column, a second the other way, a third
  // gives the output order back.
  void sortingByHeader() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    QTableView* table = Table(w);
    w.app->findings.PassEnded(End(1, kFour));
    KV_TRY_COMPARE(table->model()->rowCount(), 4);
    const QStringList output = Column(table, 2);
    ClickHeader(table, ui::kFileColumn);
    KV_TRY_COMPARE(Column(table, 2),
                   (QStringList{QStringLiteral("a.json"), QStringLiteral("src/forms/main.json"),
                                QStringLiteral("src/forms/order.json"),
                                QStringLiteral("src/scripts/run.js")}));
    ClickHeader(table, ui::kFileColumn);
    KV_TRY_COMPARE(
        Column(table, 2),
        (QStringList{QStringLiteral("src/scripts/run.js"), QStringLiteral("src/forms/order.json"),
                     QStringLiteral("src/forms/main.json"), QStringLiteral("a.json")}));
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), int(ui::kFileColumn));
    ClickHeader(table, ui::kFileColumn);
    KV_TRY_COMPARE(Column(table, 2), output);
    // The severity, not the text: errors first.
    ClickHeader(table, ui::kLevelColumn);
    KV_TRY_COMPARE(Column(table, 0),
                   (QStringList{QStringLiteral("Ошибка"), QStringLiteral("Предупреждение"),
                                QStringLiteral("info"), QStringLiteral("—")}));
    // The order holds for the next pass.
    w.app->findings.PassEnded(End(2, {kFour[3], kFour[1], kFour[0]}));
    KV_TRY_COMPARE(Column(table, 0),
                   (QStringList{QStringLiteral("Ошибка"), QStringLiteral("Предупреждение"),
                                QStringLiteral("—")}));

    // From the keyboard: Ctrl and the column's number, again the other way
    // round; Ctrl+0 the output's order.
    w.app->findings.PassEnded(End(3, kFour));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_3, Qt::ControlModifier);
    KV_TRY_COMPARE(Column(table, 2),
                   (QStringList{QStringLiteral("a.json"), QStringLiteral("src/forms/main.json"),
                                QStringLiteral("src/forms/order.json"),
                                QStringLiteral("src/scripts/run.js")}));
    QTest::keyClick(table, Qt::Key_3, Qt::ControlModifier);
    KV_TRY_COMPARE(Column(table, 2).first(), QStringLiteral("src/scripts/run.js"));
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QTest::keyClick(table, Qt::Key_0, Qt::ControlModifier);
    KV_TRY_COMPARE(Column(table, 2), output);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
  }

  // "новая" beside what the pass before did not have; the line of fixed
  // findings opens into their list by click or keyboard, and goes when none
  // are fixed.
  void newAndFixed() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    QTableView* table = Table(w);
    auto* fixed = w.find<QToolButton>(names::kFindingsFixed);
    auto* list = w.find<QListView>(names::kFindingsFixedList);
    w.app->findings.PassEnded(End(1, {kFour[0], kFour[1]}));
    KV_TRY_COMPARE(table->model()->rowCount(), 2);
    QVERIFY(!fixed->isVisible() && !list->isVisible());

    w.app->findings.PassEnded(End(2, {kFour[1], kFour[2], kFour[3]}));
    KV_TRY_COMPARE(Column(table, 5),
                   (QStringList{QString(), QStringLiteral("новая"), QStringLiteral("новая")}));
    KV_TRY_VERIFY(fixed->isVisible());
    QCOMPARE(fixed->text(), QStringLiteral("Исправлено с прошлого прохода: 1"));
    QCOMPARE(Accessible(fixed), fixed->text());
    QVERIFY(!list->isVisible());
    QTest::mouseClick(fixed, Qt::LeftButton);
    QVERIFY(list->isVisible());
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().toString(),
             QStringLiteral("src/forms/main.json: Ошибка: нет заголовка"));
    fixed->setFocus();
    QTest::keyClick(fixed, Qt::Key_Space);
    QVERIFY(!list->isVisible());
    QTest::keyClick(fixed, Qt::Key_Space);
    QVERIFY(list->isVisible());

    // Two fixed: the line and the list follow; none: both go.
    w.app->findings.PassEnded(End(3, {kFour[3]}));
    KV_TRY_COMPARE(fixed->text(), QStringLiteral("Исправлено с прошлого прохода: 2"));
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(1, 0).data().toString(),
             QStringLiteral("src/scripts/run.js: info: пустой скрипт"));
    QCOMPARE(Column(table, 5), QStringList{QString()});
    w.app->findings.PassEnded(End(4, {kFour[3]}));
    KV_TRY_VERIFY(!fixed->isVisible());
    QVERIFY(!list->isVisible());
  }

  // Ctrl+C puts the selected rows on the clipboard in the table's order, one
  // line each; the marker of findings left out is the last row, never copied.
  void copyAndMarker() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    QTableView* table = Table(w);
    w.app->findings.PassEnded(End(1, kFour, 120));
    KV_TRY_COMPARE(table->model()->rowCount(), 5);
    QCOMPARE(tabs->tabText(TabNamed(tabs, QStringLiteral("Находки"))),
             QStringLiteral("Находки (124)"));
    const QAbstractItemModel* m = table->model();
    QCOMPARE(Cell(m, 4, 0), QStringLiteral("[ещё 120 находок валидации не показано]"));
    QCOMPARE(table->columnSpan(4, 0), 6);
    QVERIFY(!(m->flags(m->index(4, 0)) & Qt::ItemIsSelectable));

    table->setFocus();
    QItemSelectionModel* selection = table->selectionModel();
    selection->select(m->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // Put there by the event thread, which looks up where each points.
    KV_TRY_COMPARE(QGuiApplication::clipboard()->text(),
                   QStringLiteral("src/forms/main.json: Ошибка: нет заголовка\n"
                                  "src/scripts/run.js: info: пустой скрипт"));

    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    KV_TRY_COMPARE(QGuiApplication::clipboard()->text(),
                   QStringLiteral("src/forms/main.json: Ошибка: нет заголовка\n"
                                  "src/forms/order.json: Предупреждение: устарело\n"
                                  "src/scripts/run.js: info: пустой скрипт\n"
                                  "a.json: —: без уровня"));
    // The marker follows a search; the title still counts the pass.
    w.find<QLineEdit>(names::kFindingsSearch)->setText(QStringLiteral("order"));
    KV_TRY_COMPARE(table->model()->rowCount(), 2);
    QCOMPARE(Cell(m, 1, 0), QStringLiteral("[ещё 120 находок валидации не показано]"));
    QCOMPARE(table->columnSpan(1, 0), 6);
  }

  // Enter or a double click on a row opens its file in the package through
  // the use case; what goes wrong shows in the status bar for a while, the
  // buttons beside it. Without an opener nothing happens.
  void openingAFinding() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    testutil::MakeDirs(w.work / "src/forms");
    testutil::WriteFile(w.work / "src/forms/main.json", "{\"title\": 1}\n");
    FileHandler desktop;
    QTableView* table = Table(w);
    const QAbstractItemModel* m = table->model();
    w.app->findings.PassEnded(End(1, kFour, 3, w.work.path()));
    KV_TRY_COMPARE(m->rowCount(), 5);
    table->setFocus();
    table->setCurrentIndex(m->index(0, 4));
    QTest::keyClick(table, Qt::Key_Return);
    QVERIFY(w.settle());
    QVERIFY(desktop.opened.isEmpty());
    QCOMPARE(w.app->statusMessage.Get(), std::string());

    testutil::NoEditorEnv env;
    usecase::findings::OpenFindingUseCase opener(env);
    w.app->UseFindingOpener(opener);
    QTest::keyClick(table, Qt::Key_Return);
    // As a file URL names it: forward slashes on Windows too.
    const QString file =
        QDir::fromNativeSeparators(Q(platform::MakeAbsolute("src/forms/main.json", w.work.path())));
    KV_TRY_COMPARE(desktop.opened, QStringList{file});

    auto* bar = w.find<QStatusBar>(names::kStatusBar);
    const QRect second = table->visualRect(m->index(1, 2));
    // As a mouse gives it: a click, then the double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    KV_TRY_COMPARE(bar->currentMessage(), QStringLiteral("Файл не найден: src/forms/order.json"));
    QVERIFY(w.find<QPushButton>(names::kApplyNow)->isVisible());
    QVERIFY(w.find<QPushButton>(names::kPause)->isVisible());
    // The same text again is shown again.
    bar->clearMessage();
    QTest::keyClick(table, Qt::Key_Return);
    KV_TRY_COMPARE(bar->currentMessage(), QStringLiteral("Файл не найден: src/forms/order.json"));
    // The marker row opens nothing.
    table->setCurrentIndex(m->index(4, 0));
    QTest::keyClick(table, Qt::Key_Return);
    QVERIFY(w.settle());
    QCOMPARE(desktop.opened.size(), 1);
    // Never in the log.
    QCOMPARE(w.app->logs.Get().size(), std::size_t{0});
    // Gone before the opener.
    world_.reset();
  }

  // A finding opens, and is copied, in the package of the pass that found
  // it: with the Path setting moved to another package that holds a file of
  // the same name, Enter opens the first package's file and Ctrl+C names the
  // line and column of the value in it.
  void findingsKeepTheirPassesPackage() {
    World& w = *world_;
    w.show();
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    tabs->setCurrentIndex(TabNamed(tabs, QStringLiteral("Находки")));
    testutil::TempDir first, second;
    for (const testutil::TempDir* pkg : {&first, &second}) testutil::MakeDirs(*pkg / "src/forms");
    testutil::WriteFile(first / "src/forms/main.json", "{\n  \"title\": 1\n}\n");
    testutil::WriteFile(second / "src/forms/main.json", "{\"title\": 1}\n");
    FileHandler desktop;
    testutil::NoEditorEnv env;
    usecase::findings::OpenFindingUseCase opener(env);
    w.app->UseFindingOpener(opener);
    QTableView* table = Table(w);
    const QAbstractItemModel* m = table->model();
    w.app->findings.PassEnded(End(1, {kFour[0]}, 0, first.path()));
    KV_TRY_COMPARE(m->rowCount(), 1);
    config::SyncConfiguration moved = w.provider.Get();
    moved.Path = second.path();
    QVERIFY(!w.provider.Set(moved));

    table->setFocus();
    table->setCurrentIndex(m->index(0, 4));
    QTest::keyClick(table, Qt::Key_Return);
    KV_TRY_COMPARE(desktop.opened,
                   QStringList{QDir::fromNativeSeparators(Q(first / "src/forms/main.json"))});
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    KV_TRY_COMPARE(QGuiApplication::clipboard()->text(),
                   QStringLiteral("src/forms/main.json:2:12: Ошибка: нет заголовка"));
    // Gone before the opener.
    world_.reset();
  }

  // Whatever the view model says passes in the status bar, over the passes'
  // line.
  void statusMessageInTheBar() {
    World& w = *world_;
    w.show();
    auto* bar = w.find<QStatusBar>(names::kStatusBar);
    w.app->statusMessage.Set("Не удалось открыть файл: /p/a.json");
    KV_TRY_COMPARE(bar->currentMessage(), QStringLiteral("Не удалось открыть файл: /p/a.json"));
    QVERIFY(w.find<QPushButton>(names::kApplyNow)->isVisible());
  }

 private:
  std::unique_ptr<World> world_;
};

KV_GUI_TEST_MAIN(FindingsTest)
#include "findings_test.moc"
