// The main window driven like a user would: real UIApp, real QtToolkit,
// widgets found by object name, typing and clicks through QTest.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <future>
#include <iterator>
#include <utility>

#include "build_settings.h"
#include "gui/main_window.h"
#include "gui_world.h"
#include "ui_app_test_access.h"

using guitest::World;
namespace names = gui::names;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// What a screen reader is told about `widget`.
QString Accessible(QWidget* widget, QAccessible::Text what) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face == nullptr ? QStringLiteral("<no interface>") : face->text(what);
}

// Holds the event thread, as a long npm run would, until released (at the
// latest when it goes): input given meanwhile waits behind it.
class EventThreadGate {
 public:
  explicit EventThreadGate(gui::EventThread& events) {
    events.Post([released = released_] { released.wait(); });
  }
  ~EventThreadGate() { Release(); }
  void Release() {
    if (!std::exchange(open_, true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool open_ = false;
};

// Input to the form while the event thread is held, and what it must leave
// stored and shown once the held input has run. The form starts from stored
// "stored-env" and "stored-master".
struct FormOrderCase {
  const char* name;
  void (*input)(QLineEdit* env, QLineEdit* master, QPushButton* cancel, QPushButton* submit);
  const char* storedEnv;
  const char* storedMaster;
  const char* shownEnv;
  const char* shownMaster;
};

// Typing over the whole text, as a user selecting it first would.
void Retype(QLineEdit* entry, const char* text) {
  entry->selectAll();
  QTest::keyClicks(entry, text);
}

const FormOrderCase kFormOrderCases[] = {
    {"submit after cancel applies the stored values",
     [](QLineEdit* env, QLineEdit*, QPushButton* cancel, QPushButton* submit) {
       QTest::keyClicks(env, "-typed");
       Click(cancel);
       Click(submit);
     },
     "stored-env", "stored-master", "stored-env", "stored-master"},
    {"typing after cancel survives its reset and is applied",
     [](QLineEdit* env, QLineEdit* master, QPushButton* cancel, QPushButton* submit) {
       QTest::keyClicks(master, "-typed");
       QTest::keyClicks(env, "-typed");
       Click(cancel);
       Retype(env, "after-cancel");
       Click(submit);
     },
     "after-cancel", "stored-master", "after-cancel", "stored-master"},
    {"a second cancel drops what was typed after the first",
     [](QLineEdit* env, QLineEdit*, QPushButton* cancel, QPushButton* submit) {
       QTest::keyClicks(env, "-a");
       Click(cancel);
       QTest::keyClicks(env, "-b");
       Click(cancel);
       Click(submit);
     },
     "stored-env", "stored-master", "stored-env", "stored-master"},
    {"cancel after submit shows what the submit stored",
     [](QLineEdit* env, QLineEdit*, QPushButton* cancel, QPushButton* submit) {
       Retype(env, "  spaced  ");
       Click(submit);
       Click(cancel);
     },
     "spaced", "stored-master", "spaced", "stored-master"},
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { world_ = std::make_unique<World>(); }
  void cleanup() { world_.reset(); }

  void initialState() {
    World& w = *world_;
    QCOMPARE(w.window()->windowTitle(), Q(std::string("Kovral.Workspace ") + build::buildVersion));
    // The size the user sees: the layout's minimum only counts once shown.
    w.show();
    QCOMPARE(w.window()->size(), QSize(800, 320));
    QCOMPARE(w.find<QLabel>(names::kStatus)->text(), QStringLiteral("Ожидание настроек"));
    auto* enable = w.find<QPushButton>(names::kEnable);
    QCOMPARE(enable->text(), QStringLiteral("Включить"));
    QVERIFY(!enable->isHidden());
    QVERIFY(!enable->isEnabled());
    QVERIFY(w.find<QPushButton>(names::kDisable)->isHidden());
    QCOMPARE(w.find<QLabel>(names::kValidationStatus)->text(), QString());
    QVERIFY(w.find<QPushButton>(names::kUpdateFactory)->isHidden());
    QCOMPARE(w.find<QLabel>(names::kPacketName)->text(), QStringLiteral("Пакет: неизвестно"));
    QCOMPARE(w.find<QLabel>(names::kPacketVersion)->text(),
             QStringLiteral("Версия пакета: неизвестно"));
    QCOMPARE(w.find<QLabel>(names::kFactoryVersion)->text(),
             QStringLiteral("Kovral.Factory: неизвестно"));
    QCOMPARE(w.find<QLabel>(names::kStudioVersion)->text(),
             QStringLiteral("Kovral.Studio: неизвестно"));

    auto* tabs = w.find<QTabWidget>(names::kTabs);
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Настройки подключения"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Лог синхронизации"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Валидация"));
    QCOMPARE(tabs->tabText(3), QStringLiteral("Находки"));
    QCOMPARE(tabs->tabText(4), QStringLiteral("История"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(w.find<QPlainTextEdit>(names::kValidationLog)->toPlainText(),
             QStringLiteral("Данных не найдено"));
    QCOMPARE(w.find<QListWidget>(names::kLogList)->count(), 0);
    QCOMPARE(w.find<QPlainTextEdit>(names::kLogMessage)->toPlainText(), QString());

    // The form shows what the store gives before anything was saved.
    QCOMPARE(w.find<QLineEdit>(names::kPathEntry)->text(), Q(w.work.path()));
    QCOMPARE(w.find<QLineEdit>(names::kRedisDsnEntry)->text(), QStringLiteral("dsn-default"));
    QCOMPARE(w.find<QLineEdit>(names::kRedisPasswordEntry)->text(), QStringLiteral("pw-default"));
  }

  // Every control can be found and read out; a form entry is named by its
  // label, whose buddy it is, and explains itself with the hint.
  void controlsCarryNames() {
    World& w = *world_;
    const char* controls[] = {names::kBugReport,
                              names::kStatus,
                              names::kEnable,
                              names::kDisable,
                              names::kValidationStatus,
                              names::kPacketName,
                              names::kPacketVersion,
                              names::kFactoryVersion,
                              names::kStudioVersion,
                              names::kUpdateFactory,
                              names::kTabs,
                              names::kCancel,
                              names::kSubmit,
                              names::kLogList,
                              names::kLogMessage,
                              names::kValidationLog};
    for (const char* name : controls) {
      QWidget* control = w.find<QWidget>(name);
      QVERIFY2(control != nullptr, name);
      QVERIFY2(!control->accessibleName().isEmpty(), name);
    }
    struct Entry {
      const char* name;
      const char* label;
      const char* hint;
    };
    const Entry entries[] = {
        {names::kPathEntry, "Path",
         "Путь до директории с репозиторием проекта на локальном компьютере"},
        {names::kEnvEntry, "Env",
         "Имя контура, с которым происходит синхронизация. Например, dev-factory или "
         "config-ivanov-factory"},
        {names::kRedisDsnEntry, "Redis Dsn", "DSN для подключения к redis на вашем контуре"},
        {names::kRedisMasterEntry, "Redis MasterName",
         "Имя мастера для redis sentinel на вашем контуре"},
        {names::kRedisPasswordEntry, "Redis Password",
         "Пароль для доступа к redis на вашем контуре"},
    };
    for (const Entry& e : entries) {
      auto* entry = w.find<QLineEdit>(e.name);
      QVERIFY2(entry != nullptr, e.name);
      QCOMPARE(entry->accessibleName(), QString::fromUtf8(e.label));
      auto* label = w.find<QLabel>((std::string(e.name) + "Label").c_str());
      QCOMPARE(label->buddy(), entry);
      auto* hint = w.find<QLabel>((std::string(e.name) + "Hint").c_str());
      QCOMPARE(hint->text(), QString::fromUtf8(e.hint));
      QVERIFY(hint->wordWrap());
      QCOMPARE(entry->echoMode(), std::string(e.name) == names::kRedisPasswordEntry
                                      ? QLineEdit::Password
                                      : QLineEdit::Normal);
    }
  }

  // A hidden button takes no room: whichever of the two status buttons shows
  // sits at the right edge, and a hidden update button leaves no row.
  void hiddenControlsTakeNoRoom() {
    World& w = *world_;
    w.show();
    auto* enable = w.find<QPushButton>(names::kEnable);
    auto* disable = w.find<QPushButton>(names::kDisable);
    auto* validation = w.find<QLabel>(names::kValidationStatus);
    auto rightEdge = [&](QWidget* b) { return b->mapTo(w.window(), QPoint(b->width(), 0)).x(); };
    const int edge = rightEdge(validation);
    KV_TRY_COMPARE(rightEdge(enable), edge);
    // Buttons keep their natural width; BugReport sits at the left edge.
    QCOMPARE(enable->width(), enable->sizeHint().width());
    auto* bugReport = w.find<QPushButton>(names::kBugReport);
    QCOMPARE(bugReport->mapTo(w.window(), QPoint(0, 0)).x(),
             validation->mapTo(w.window(), QPoint(0, 0)).x());
    QCOMPARE(bugReport->width(), bugReport->sizeHint().width());
    // The status sits in the middle of three equal cells.
    auto* status = w.find<QLabel>(names::kStatus);
    const int statusCentre = status->mapTo(w.window(), status->rect().center()).x();
    const int rowCentre = validation->mapTo(w.window(), validation->rect().center()).x();
    QVERIFY2(qAbs(statusCentre - rowCentre) <= 2, qPrintable(QString::number(statusCentre)));
    QVERIFY2(qAbs(status->width() - validation->width() / 3) <= 12,
             qPrintable(QString::number(status->width())));

    auto* update = w.find<QPushButton>(names::kUpdateFactory);
    auto* tabs = w.find<QTabWidget>(names::kTabs);
    const int tabsTop = tabs->y();
    QVERIFY(update->isHidden());

    ui::UIAppTestAccess(*w.app).changeState(ui::SyncState::kRunning);
    w.app->updateFactoryBtn.Set({"offer", true, true});
    KV_TRY_VERIFY(enable->isHidden() && !disable->isHidden() && !update->isHidden());
    KV_TRY_COMPARE(rightEdge(disable), edge);
    QCOMPARE(disable->width(), disable->sizeHint().width());
    // The update row now takes its height above the tabs, at full width.
    KV_TRY_VERIFY(tabs->y() > tabsTop);
    QCOMPARE(update->width(), validation->width());
    QVERIFY(!update->icon().isNull());
  }

  // "Применить" hands over the texts as typed; the store trims them, the
  // entries keep the spaces until "Отменить" shows what was stored.
  void submitStoresTrimmedAndCancelShowsStored() {
    World& w = *world_;
    w.show();
    auto* path = w.find<QLineEdit>(names::kPathEntry);
    auto* env = w.find<QLineEdit>(names::kEnvEntry);
    auto* password = w.find<QLineEdit>(names::kRedisPasswordEntry);
    path->setText(Q("  " + w.work.path() + " "));
    env->clear();
    QTest::keyClicks(env, "  dev-factory  ");
    password->setText(QStringLiteral(" secret "));
    Click(w.find<QPushButton>(names::kSubmit));

    auto* status = w.find<QLabel>(names::kStatus);
    KV_TRY_COMPARE(status->text(), QStringLiteral("Синхронизация выключена"));
    KV_TRY_VERIFY(w.find<QPushButton>(names::kEnable)->isEnabled());
    const config::SyncConfiguration stored = w.provider.Get();
    QCOMPARE(Q(stored.Path), Q(w.work.path()));
    QCOMPARE(Q(stored.EnvName), QStringLiteral("dev-factory"));
    QCOMPARE(Q(stored.RedisPassword), QStringLiteral("secret"));
    QCOMPARE(env->text(), QStringLiteral("  dev-factory  "));
    QCOMPARE(password->text(), QStringLiteral(" secret "));
    // Applying while idle stops (nothing) and starts nothing.
    KV_TRY_COMPARE(w.requests(), std::vector<std::string>{"stopSync"});

    // Unapplied edits are dropped by "Отменить".
    QTest::keyClicks(env, "-more");
    Click(w.find<QPushButton>(names::kCancel));
    KV_TRY_COMPARE(env->text(), QStringLiteral("dev-factory"));
    QCOMPARE(password->text(), QStringLiteral("secret"));
    QCOMPARE(path->text(), Q(w.work.path()));
  }

  void formInputKeepsItsOrderWhileTheEventThreadIsBusy_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kFormOrderCases)); ++i) {
      QTest::newRow(kFormOrderCases[i].name) << i;
    }
  }

  // "Применить" and "Отменить" take effect in the order they were clicked,
  // also while the event thread is busy and the clicks wait their turn.
  void formInputKeepsItsOrderWhileTheEventThreadIsBusy() {
    QFETCH(int, index);
    const FormOrderCase& c = kFormOrderCases[index];
    World& w = *world_;
    w.show();
    auto* env = w.find<QLineEdit>(names::kEnvEntry);
    auto* master = w.find<QLineEdit>(names::kRedisMasterEntry);
    auto* cancel = w.find<QPushButton>(names::kCancel);
    auto* submit = w.find<QPushButton>(names::kSubmit);
    Retype(env, "stored-env");
    Retype(master, "stored-master");
    Click(submit);
    QVERIFY(w.settle());
    QCOMPARE(Q(w.provider.Get().EnvName), QStringLiteral("stored-env"));

    EventThreadGate gate(w.toolkit->events());
    env->setFocus();
    c.input(env, master, cancel, submit);
    gate.Release();
    QVERIFY(w.settle());
    const config::SyncConfiguration stored = w.provider.Get();
    QCOMPARE(Q(stored.EnvName), QString::fromUtf8(c.storedEnv));
    QCOMPARE(Q(stored.RedisMaster), QString::fromUtf8(c.storedMaster));
    QCOMPARE(env->text(), QString::fromUtf8(c.shownEnv));
    QCOMPARE(master->text(), QString::fromUtf8(c.shownMaster));
    // The entries left alone are untouched by all of it.
    QCOMPARE(Q(stored.Path), Q(w.work.path()));
    QCOMPARE(w.find<QLineEdit>(names::kPathEntry)->text(), Q(w.work.path()));
  }

  // A screen reader hears what the status row, the validation line and the
  // package rows show, kept current; what each stands for is its description.
  void labelsAreReadOutAsTheyShow() {
    World& w = *world_;
    w.show();
    guitest::InstallKvPackages(w.work.path());
    testutil::WriteFile(w.work / "package.json", R"({"name":"sample","version":"0.3.1"})");
    struct Label {
      const char* name;
      QString role;
      QString atStart;
      QString afterRefresh;
    };
    const Label labels[] = {
        {names::kStatus, QStringLiteral("Статус синхронизации"),
         QStringLiteral("Ожидание настроек"), QStringLiteral("Синхронизация выключена")},
        // Showing nothing, it is named by what it stands for.
        {names::kValidationStatus, QStringLiteral("Статус валидации"),
         QStringLiteral("Статус валидации"), QStringLiteral("Пакет без ошибок(предупреждений: 1)")},
        {names::kPacketName, QStringLiteral("Пакет"), QStringLiteral("Пакет: неизвестно"),
         QStringLiteral("Пакет: sample")},
        {names::kPacketVersion, QStringLiteral("Версия пакета"),
         QStringLiteral("Версия пакета: неизвестно"), QStringLiteral("Версия пакета: 0.3.1")},
        {names::kFactoryVersion, QStringLiteral("Kovral.Factory"),
         QStringLiteral("Kovral.Factory: неизвестно"), QStringLiteral("Kovral.Factory: 1.0.0")},
        {names::kStudioVersion, QStringLiteral("Kovral.Studio"),
         QStringLiteral("Kovral.Studio: неизвестно"), QStringLiteral("Kovral.Studio: 2.4.0")},
    };
    for (const Label& l : labels) {
      QWidget* label = w.find<QWidget>(l.name);
      QCOMPARE(Accessible(label, QAccessible::Name), l.atStart);
      QCOMPARE(Accessible(label, QAccessible::Description), l.role);
    }

    Click(w.find<QPushButton>(names::kSubmit));
    ui::ValidationStatus report;
    report.State = ui::ValidationStateWarnings;
    report.WarnCount = 1;
    report.Message = "Ошибка валидации ресурсов:\n level: warn";
    ui::UIAppTestAccess(*w.app).setValidationStatus(report);
    for (const Label& l : labels) {
      QWidget* label = w.find<QWidget>(l.name);
      KV_TRY_COMPARE(Accessible(label, QAccessible::Name), l.afterRefresh);
      QCOMPARE(Accessible(label, QAccessible::Description), l.role);
    }

    ui::UIAppTestAccess(*w.app).changeState(ui::SyncState::kStartFailed);
    KV_TRY_COMPARE(Accessible(w.find<QWidget>(names::kStatus), QAccessible::Name),
                   QStringLiteral("Ошибка инициализации процесса"));
  }

  // Text from outside (a package's name, a dialog's message) shows as it is:
  // what looks like markup is not rendered.
  void outsideTextShowsLiterally() {
    World& w = *world_;
    w.show();
    guitest::InstallKvPackages(w.work.path());
    testutil::WriteFile(w.work / "package.json", R"({"name":"<b>x</b>","version":"<i>1</i>"})");
    Click(w.find<QPushButton>(names::kSubmit));
    struct Shown {
      const char* name;
      QString text;
    };
    const Shown shown[] = {{names::kPacketName, QStringLiteral("Пакет: <b>x</b>")},
                           {names::kPacketVersion, QStringLiteral("Версия пакета: <i>1</i>")}};
    for (const Shown& s : shown) {
      auto* label = w.find<QLabel>(s.name);
      KV_TRY_COMPARE(label->text(), s.text);
      QCOMPARE(label->textFormat(), Qt::PlainText);
      // Drawn with the tags: at least as wide as the whole text.
      QVERIFY2(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(s.text), s.name);
    }

    const QString message = QStringLiteral("npm ERR! <b>404</b> <a href=\"x\">@kv/factory</a>");
    w.toolkit->ShowError("Error", message.toStdString(), /*quitOnClose=*/false);
    QMessageBox* box = nullptr;
    KV_TRY_VERIFY((box = w.find<QMessageBox>(gui::kErrorDialogName)) != nullptr);
    QCOMPARE(box->text(), message);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    box->button(QMessageBox::Ok)->click();
  }

  void logRowsShowIconsAndSelectionShowsMessage() {
    World& w = *world_;
    auto* list = w.find<QListWidget>(names::kLogList);
    auto* message = w.find<QPlainTextEdit>(names::kLogMessage);
    const QImage warning =
        guitest::IconImage(list->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QImage confirm =
        guitest::IconImage(list->style()->standardIcon(QStyle::SP_DialogApplyButton));
    QVERIFY(!warning.isNull() && !confirm.isNull() && warning != confirm);

    const logs::UILog entries[] = {
        {"info", "first message", "Первый", "01.02 03:04:05"},
        {"error", "second\nmessage", "Второй", "01.02 03:04:06"},
        {"warning", "", "", "01.02 03:04:07"},
    };
    for (const auto& e : entries) ui::UIAppTestAccess(*w.app).addLog(e);
    KV_TRY_COMPARE(list->count(), 3);
    struct Row {
      QString text;
      const QImage* icon;
    };
    // Newest first; any type but "error" is confirmed; an empty title leaves
    // the timestamp and one space.
    const Row rows[] = {{QStringLiteral("01.02 03:04:07 "), &confirm},
                        {QStringLiteral("01.02 03:04:06 Второй"), &warning},
                        {QStringLiteral("01.02 03:04:05 Первый"), &confirm}};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(list->item(i)->text(), rows[i].text);
      QVERIFY2(guitest::IconImage(list->item(i)->icon()) == *rows[i].icon,
               qPrintable(rows[i].text));
    }

    list->setCurrentRow(1);
    KV_TRY_COMPARE(message->toPlainText(), QStringLiteral("second\nmessage"));
    list->setCurrentRow(2);
    KV_TRY_COMPARE(message->toPlainText(), QStringLiteral("first message"));

    // A new entry moves the rows down; the message area stays, and no
    // selection handler runs on the way.
    ui::UIAppTestAccess(*w.app).addLog({"info", "newest message", "Новый", "01.02 03:04:08"});
    KV_TRY_COMPARE(list->count(), 4);
    QCOMPARE(list->item(0)->text(), QStringLiteral("01.02 03:04:08 Новый"));
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(list->item(2)->text(), QStringLiteral("01.02 03:04:06 Второй"));
    QVERIFY(w.settle());
    QCOMPARE(message->toPlainText(), QStringLiteral("first message"));

    // Unselecting asks the user to pick one.
    list->selectionModel()->clearSelection();
    KV_TRY_COMPARE(message->toPlainText(), QStringLiteral("Выберите лог"));
  }

  // The list and the message area share the tab half and half.
  void logTabIsSplitInHalves() {
    World& w = *world_;
    w.show();
    w.find<QTabWidget>(names::kTabs)->setCurrentIndex(1);
    auto* split = w.find<QSplitter>(names::kLogSplitter);
    KV_TRY_VERIFY(split->isVisible());
    const QList<int> sizes = split->sizes();
    QCOMPARE(sizes.size(), 2);
    QVERIFY2(qAbs(sizes[0] - sizes[1]) <= 1,
             qPrintable(QString("%1 %2").arg(sizes[0]).arg(sizes[1])));
    QCOMPARE(split->widget(0), w.find<QWidget>(names::kLogList));
    QCOMPARE(split->widget(1), w.find<QWidget>(names::kLogMessage));
  }

  // The list follows the view model's cut: 31 entries plus one leaves 16.
  void logListFollowsTheCut() {
    World& w = *world_;
    auto* list = w.find<QListWidget>(names::kLogList);
    for (int i = 0; i < 31; ++i) {
      ui::UIAppTestAccess(*w.app).addLog(
          {"info", "m" + std::to_string(i), "entry " + std::to_string(i), "t"});
    }
    KV_TRY_COMPARE(list->count(), 31);
    list->setCurrentRow(30);
    KV_TRY_COMPARE(Q(w.app->logMessage.Get()), QStringLiteral("m0"));
    ui::UIAppTestAccess(*w.app).addLog({"info", "m31", "entry 31", "t"});
    KV_TRY_COMPARE(list->count(), 16);
    QCOMPARE(list->item(0)->text(), QStringLiteral("t entry 31"));
    QCOMPARE(list->item(15)->text(), QStringLiteral("t entry 16"));
    // The selected row went with the cut without posting an unselection.
    QVERIFY(w.settle());
    QCOMPARE(Q(w.app->logMessage.Get()), QStringLiteral("m0"));
  }

  // The validation tab shows each new value and writes the user's typing
  // back, without putting the echo into the widget under the cursor.
  void validationTabIsTwoWay() {
    World& w = *world_;
    w.show();
    auto* edit = w.find<QPlainTextEdit>(names::kValidationLog);
    ui::ValidationStatus report;
    report.State = ui::ValidationStateWarnings;
    report.WarnCount = 1;
    report.Message = "Ошибка валидации ресурсов:\n level: warn";
    ui::UIAppTestAccess(*w.app).setValidationStatus(report);
    KV_TRY_COMPARE(edit->toPlainText(), Q(report.Message));
    KV_TRY_COMPARE(w.find<QLabel>(names::kValidationStatus)->text(),
                   QStringLiteral("Пакет без ошибок(предупреждений: 1)"));

    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, " abc");
    const QString typed = Q(report.Message) + QStringLiteral(" abc");
    QVERIFY(w.settle());
    QCOMPARE(Q(w.app->validationLog.Get()), typed);
    QCOMPARE(edit->toPlainText(), typed);
    QCOMPARE(edit->textCursor().position(), int(typed.size()));

    // The next status replaces the user's text.
    ui::UIAppTestAccess(*w.app).setValidationStatus(
        {ui::ValidationStateValid, 0, 0, ui::kValidMessage});
    KV_TRY_COMPARE(edit->toPlainText(), QString::fromUtf8(ui::kValidMessage));
  }

  // Echoes that arrive while the user is still typing (the event thread was
  // busy) never put an older text under the cursor.
  void lateEchoesDoNotUndoTyping() {
    World& w = *world_;
    w.show();
    auto* edit = w.find<QPlainTextEdit>(names::kValidationLog);
    // The event thread held twice: the first key's handler runs between the
    // two holds, the others after the second, while the user types on.
    std::promise<void> first, second;
    std::shared_future<void> firstDone = first.get_future().share();
    std::shared_future<void> secondDone = second.get_future().share();
    w.toolkit->events().Post([firstDone] { firstDone.wait(); });

    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, "x");
    w.toolkit->events().Post([secondDone] { secondDone.wait(); });
    QTest::keyClicks(edit, "yz");
    const QString base = QStringLiteral("Данных не найдено");
    std::atomic<bool> echoed{false};
    const int id = w.app->validationLog.Subscribe([&](const std::string&) { echoed = true; });
    first.set_value();
    // The echo of the first key arrives, and is shown, while the rest waits.
    KV_TRY_VERIFY(echoed);
    w.app->validationLog.Unsubscribe(id);
    QCOMPARE(Q(w.app->validationLog.Get()), base + QStringLiteral("x"));
    QCoreApplication::processEvents();
    QCOMPARE(edit->toPlainText(), base + QStringLiteral("xyz"));
    QCOMPARE(edit->textCursor().position(), int(base.size()) + 3);

    second.set_value();
    QVERIFY(w.settle());
    QCOMPARE(Q(w.app->validationLog.Get()), base + QStringLiteral("xyz"));
    QCOMPARE(edit->toPlainText(), base + QStringLiteral("xyz"));
    QCOMPARE(edit->textCursor().position(), int(base.size()) + 3);
  }

  // The update runs npm on the event thread: the window keeps drawing, and
  // input given meanwhile runs after it, in order.
  void factoryUpdateRunsOffTheGuiThread() {
    World& w = *world_;
    w.show();
    guitest::InstallKvPackages(w.work.path());
    testutil::WriteFile(w.work / "package.json", R"({"name":"sample","version":"0.3.1"})");
    w.npm.SetWanted("1.2.0");
    Click(w.find<QPushButton>(names::kSubmit));
    auto* update = w.find<QPushButton>(names::kUpdateFactory);
    KV_TRY_VERIFY(!update->isHidden());
    QCOMPARE(update->text(),
             QStringLiteral("Доступна новая версия Kovral.Factory: 1.2.0. Нажмите для обновления"));
    QCOMPARE(w.find<QLabel>(names::kPacketName)->text(), QStringLiteral("Пакет: sample"));
    QCOMPARE(w.find<QLabel>(names::kPacketVersion)->text(), QStringLiteral("Версия пакета: 0.3.1"));
    QCOMPARE(w.find<QLabel>(names::kFactoryVersion)->text(),
             QStringLiteral("Kovral.Factory: 1.0.0"));
    QCOMPARE(w.find<QLabel>(names::kStudioVersion)->text(), QStringLiteral("Kovral.Studio: 2.4.0"));

    w.npm.HoldUpdate();
    Click(update);
    KV_TRY_VERIFY(w.npm.UpdateStarted());
    KV_TRY_VERIFY(!update->isEnabled());  // drawn while npm still runs
    auto* env = w.find<QLineEdit>(names::kEnvEntry);
    env->setText(QStringLiteral("edited"));
    Click(w.find<QPushButton>(names::kCancel));
    QCoreApplication::processEvents();
    QCOMPARE(env->text(), QStringLiteral("edited"));  // "Отменить" waits its turn

    w.npm.Release();
    KV_TRY_COMPARE(env->text(), QStringLiteral("config-tolmarek-factory"));
    KV_TRY_VERIFY(update->isEnabled() && update->isHidden());
    QCOMPARE(w.find<QLabel>(names::kFactoryVersion)->text(),
             QStringLiteral("Kovral.Factory: 1.2.0"));
    QCOMPARE(Q(w.app->logs.Get().at(0).Title), QStringLiteral("Обновление Kovral.Factory успешно"));
  }

  void failedUpdateLeavesTheButtonForARetry() {
    World& w = *world_;
    w.show();
    guitest::InstallKvPackages(w.work.path());
    testutil::WriteFile(w.work / "package.json", R"({"name":"sample","version":"0.3.1"})");
    w.npm.SetWanted("1.2.0");
    w.npm.FailUpdate(true);
    Click(w.find<QPushButton>(names::kSubmit));
    auto* update = w.find<QPushButton>(names::kUpdateFactory);
    KV_TRY_VERIFY(!update->isHidden());
    Click(update);
    auto* list = w.find<QListWidget>(names::kLogList);
    KV_TRY_VERIFY(list->count() > 0 && list->item(0)->text().endsWith(
                                           QStringLiteral("Ошибка обновления Kovral.Factory")));
    KV_TRY_VERIFY(update->isEnabled() && !update->isHidden());
  }

  // The report is written on the event thread and named in an information
  // dialog over the window; closing it leaves the application running.
  void bugReportNamesTheFileInADialog() {
    World& w = *world_;
    w.show();
    Click(w.find<QPushButton>(names::kBugReport));
    QMessageBox* box = nullptr;
    KV_TRY_VERIFY((box = w.find<QMessageBox>(gui::kInfoDialogName)) != nullptr);
    QCOMPARE(box->windowTitle(), QStringLiteral("BugReport"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->parentWidget(), w.window());
    QVERIFY(box->isVisible());
    const QString text = box->text();
    const QString file = text.section(QLatin1Char('\n'), -1);
    QVERIFY2(file.startsWith(Q(w.work / ".kv-workspace/report_")), qPrintable(text));
    QVERIFY(testutil::Exists(file.toStdString()));
    QCOMPARE(box->buttons().size(), 1);
    QPointer<QMessageBox> gone(box);
    box->button(QMessageBox::Ok)->click();
    KV_TRY_VERIFY(gone.isNull());
  }

 private:
  std::unique_ptr<World> world_;
};

KV_GUI_TEST_MAIN(WindowTest)
#include "window_test.moc"
