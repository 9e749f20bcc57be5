// The tray: a picture per state that tells the states apart by shape, the
// tooltip and the menu following the view model, the menu's entries reaching
// the handlers, the watch loop and the window, and on Windows the one icon
// that also shows the notifications.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "gui/main_window.h"
#include "gui/notifier.h"
#include "gui/tray_icon.h"
#include "gui_world.h"
#include "tray_badge_name.h"
#include "ui_app_test_access.h"
#include "watch_harness.h"
#include "watch_wiring.h"

using guitest::Find;
using guitest::World;
using ui::TrayBadge;
using namespace std::chrono_literals;
namespace names = gui::names;
namespace watch = usecase::watch;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr TrayBadge kBadges[] = {TrayBadge::kOff,      TrayBadge::kRunning, TrayBadge::kValid,
                                 TrayBadge::kWarnings, TrayBadge::kErrors,  TrayBadge::kPaused,
                                 TrayBadge::kNoResult};

using testutil::BadgeName;

// The icon's pixels at `side`, as the tray gets them.
QImage Picture(const QIcon& icon, int side) {
  return icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The badge's corner as it looks without colour: over a white taskbar, in
// grey, each pixel brighter or darker than the corner's mean. Badges of one
// outline and glyph in two dark colours give the same mask.
std::vector<bool> ShapeMask(const QImage& picture) {
  const int half = picture.width() / 2;
  QImage over(half, half, QImage::Format_ARGB32);
  over.fill(Qt::white);
  {
    QPainter p(&over);
    p.drawImage(0, 0, picture, half, half, half, half);
  }
  const QImage grey = over.convertToFormat(QImage::Format_Grayscale8);
  double sum = 0;
  for (int y = 0; y < half; ++y) {
    for (int x = 0; x < half; ++x) sum += qGray(grey.pixel(x, y));
  }
  const double mean = sum / (half * half);
  std::vector<bool> mask;
  for (int y = 0; y < half; ++y) {
    for (int x = 0; x < half; ++x) mask.push_back(qGray(grey.pixel(x, y)) > mean);
  }
  return mask;
}

int Differing(const std::vector<bool>& a, const std::vector<bool>& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

watch::PassStart Start(std::uint64_t id) {
  watch::PassStart s;
  s.id = id;
  s.reason = {watch::PassCause::kChange, "src/forms/main.json", 0};
  s.startedAt = std::chrono::system_clock::now();
  s.startedSteady = std::chrono::steady_clock::now();
  return s;
}

watch::PassEnd End(std::uint64_t id, watch::PassOutcome outcome, std::string output) {
  watch::PassEnd end;
  end.start = Start(id);
  end.outcome = outcome;
  end.duration = 1200ms;
  end.output = std::move(output);
  if (outcome == watch::PassOutcome::kFailed) end.err = common::Error::New("exit status 3");
  return end;
}

// The tray of a world: the toolkit's menu, and its icon where it made one
// (Windows, a desktop with a tray), in the tray as the GUI loop puts it;
// elsewhere an icon made here on the same view model and window, as on a
// desktop with a tray.
struct Tray {
  explicit Tray(World& w) : toolkit(w.toolkit->tray()) {
    if (toolkit->icon() == nullptr) {
      own = std::make_unique<gui::TrayIcon>(*w.app, w.toolkit->events(), w.window(), nullptr,
                                            /*withIcon=*/true);
      own->Show();
    } else {
      toolkit->Show();
    }
  }
  QSystemTrayIcon* icon() const { return (own ? own.get() : toolkit)->icon(); }
  QAction* action(const char* name) const {
    return toolkit->menu()->findChild<QAction*>(QString::fromUtf8(name));
  }

  gui::TrayIcon* toolkit;
  std::unique_ptr<gui::TrayIcon> own;
};

using guitest::InLoop;

// What the tray shows after `steps`: the badge, the toggle's text and state,
// whether apply-now and pause are enabled, the pause's text, and how the
// tooltip begins.
struct StateCase {
  const char* name;
  std::function<void(ui::UIApp&)> steps;
  TrayBadge badge;
  const char* toggle;
  bool toggleEnabled;
  bool passesEnabled;
  const char* pause;
  const char* tooltipStart;
};

constexpr char kWarningsOutput[] = "Ошибка валидации ресурсов:\n message: устарело level: warn\n";

const StateCase kStateCases[] = {
    {"waiting for settings", [](ui::UIApp&) {}, TrayBadge::kOff, "Включить", false, false, "Пауза",
     "Kovral.Workspace\nОжидание настроек"},
    {"start failed",
     [](ui::UIApp& a) { ui::UIAppTestAccess(a).changeState(ui::SyncState::kStartFailed); },
     TrayBadge::kErrors, "Включить", false, false, "Пауза",
     "Kovral.Workspace\nОшибка инициализации процесса"},
    {"running, no pass yet",
     [](ui::UIApp& a) { ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning); },
     TrayBadge::kNoResult, "Выключить", true, true, "Пауза",
     "Kovral.Workspace\nСинхронизация включена"},
    {"a pass running",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PassStarted(Start(1));
     },
     TrayBadge::kRunning, "Выключить", true, true, "Пауза",
     "Kovral.Workspace\nСинхронизация включена\n"},
    {"the last pass warned",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PassStarted(Start(1));
       a.history.PassEnded(End(1, watch::PassOutcome::kDone, kWarningsOutput));
     },
     TrayBadge::kWarnings, "Выключить", true, true, "Пауза",
     "Kovral.Workspace\nСинхронизация включена\n"},
    {"the last pass failed",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PassStarted(Start(1));
       a.history.PassEnded(End(1, watch::PassOutcome::kFailed, "plain line\n"));
     },
     TrayBadge::kErrors, "Выключить", true, true, "Пауза",
     "Kovral.Workspace\nСинхронизация включена\n"},
    {"errors, then a pass cut short",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PassStarted(Start(1));
       a.history.PassEnded(End(1, watch::PassOutcome::kFailed, "plain line\n"));
       a.history.PassStarted(Start(2));
       a.history.PassEnded(End(2, watch::PassOutcome::kAbandoned, ""));
     },
     TrayBadge::kErrors, "Выключить", true, true, "Пауза",
     "Kovral.Workspace\nСинхронизация включена\n"},
    {"paused",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PauseChanged(1, true, 2);
     },
     TrayBadge::kPaused, "Выключить", true, true, "Продолжить",
     "Kovral.Workspace\nСинхронизация включена\n"},
    {"stopped after running",
     [](ui::UIApp& a) {
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kRunning);
       a.history.PassStarted(Start(1));
       a.history.PassEnded(End(1, watch::PassOutcome::kDone, ""));
       ui::UIAppTestAccess(a).changeState(ui::SyncState::kStopped);
     },
     TrayBadge::kOff, "Включить", false, false, "Пауза",
     "Kovral.Workspace\nСинхронизация выключена"},
};

}  // namespace

class TrayTest : public QObject {
  Q_OBJECT

 private slots:
  void picturesTellTheStatesApartByShape_data() {
    QTest::addColumn<bool>("withAppIcon");
    QTest::newRow("application icon") << true;
    QTest::newRow("no icon") << false;
  }

  // At every size the tray may use, each state's picture differs from every
  // other one, and still does without colour. Above the badge the
  // application icon stays as it is.
  void picturesTellTheStatesApartByShape() {
    QFETCH(bool, withAppIcon);
    const QIcon base = withAppIcon ? QApplication::windowIcon() : QIcon();
    if (withAppIcon && base.isNull()) QSKIP("the build carries no application icon");
    for (const int side : gui::kTrayPictureSizes) {
      std::vector<QImage> pictures;
      std::vector<std::vector<bool>> shapes;
      for (const TrayBadge b : kBadges) {
        pictures.push_back(Picture(gui::TrayPicture(b, base), side));
        shapes.push_back(ShapeMask(pictures.back()));
        QCOMPARE(pictures.back().size(), QSize(side, side));
      }
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        for (std::size_t j = i + 1; j < pictures.size(); ++j) {
          const QByteArray pair = QByteArray::number(side) + " px: " + BadgeName(kBadges[i]) +
                                  " and " + BadgeName(kBadges[j]);
          QVERIFY2(pictures[i] != pictures[j], pair.constData());
          // A few pixels of anti-aliasing are not a shape one can tell apart.
          QVERIFY2(Differing(shapes[i], shapes[j]) >= side * side / 50,
                   (pair + " differ only in colour").constData());
        }
      }
      if (withAppIcon) {
        const QImage app = Picture(base, side);
        const int third = side / 3;
        QCOMPARE(pictures[0].copy(0, 0, third, third), app.copy(0, 0, third, third));
      }
    }
  }

  void trayFollowsTheViewModel_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kStateCases)); ++i) {
      QTest::newRow(kStateCases[i].name) << i;
    }
  }

  // The icon's picture and tooltip and the menu's entries as the view model
  // stands after a change of the state or a report of the watch loop.
  void trayFollowsTheViewModel() {
    QFETCH(int, index);
    const StateCase& c = kStateCases[index];
    World w;
    Tray tray(w);
    c.steps(*w.app);
    QCOMPARE(w.app->tray.Get().badge, c.badge);

    QSystemTrayIcon* icon = tray.icon();
    QVERIFY(icon != nullptr);
    QVERIFY(icon->isVisible());
    const QImage want = Picture(gui::TrayPicture(c.badge), 32);
    KV_TRY_VERIFY(Picture(icon->icon(), 32) == want);
    KV_TRY_COMPARE(icon->toolTip(), Q(w.app->tray.Get().tooltip));
    QVERIFY2(icon->toolTip().startsWith(QString::fromUtf8(c.tooltipStart)),
             qPrintable(icon->toolTip()));

    QAction* toggle = tray.action(names::kTrayToggle);
    QAction* applyNow = tray.action(names::kTrayApplyNow);
    QAction* pause = tray.action(names::kTrayPause);
    KV_TRY_COMPARE(toggle->text(), QString::fromUtf8(c.toggle));
    KV_TRY_COMPARE(pause->text(), QString::fromUtf8(c.pause));
    QCOMPARE(toggle->isEnabled(), c.toggleEnabled);
    QCOMPARE(applyNow->text(), QStringLiteral("Применить сейчас"));
    QCOMPARE(applyNow->isEnabled(), c.passesEnabled);
    QCOMPARE(pause->isEnabled(), c.passesEnabled);
    for (QAction* a : {toggle, applyNow, pause}) QVERIFY(a->isVisible());
  }

  // The menu in its order, each entry with its name and text.
  void menuEntries() {
    World w;
    QMenu* menu = w.toolkit->tray()->menu();
    QCOMPARE(Find<QMenu>(names::kTrayMenu), menu);
    QStringList entries;
    for (QAction* a : menu->actions()) {
      entries << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + "=" + a->text());
    }
    const QStringList want{QStringLiteral("trayOpenAction=Открыть окно"),
                           QStringLiteral("trayToggleAction=Включить"),
                           QStringLiteral("trayApplyNowAction=Применить сейчас"),
                           QStringLiteral("trayPauseAction=Пауза"),
                           QStringLiteral("-"),
                           QStringLiteral("trayExitAction=Выход")};
    QCOMPARE(entries, want);
    if (QSystemTrayIcon* icon = w.toolkit->tray()->icon()) {
      QCOMPARE(icon->objectName(), QStringLiteral("trayIcon"));
      QCOMPARE(icon->contextMenu(), menu);
    }
  }

  // "Включить" in the menu starts as the window's button does, once settings
  // are stored; then "Выключить" stops.
  void toggleStartsAndStops() {
    World w;
    Tray tray(w);
    QAction* toggle = tray.action(names::kTrayToggle);
    config::SyncConfiguration conf = w.app->formValues.Get();
    conf.Path = w.work.path();
    conf.EnvName = "dev-factory";
    w.toolkit->events().Post([&w, conf] { w.app->onFormSubmit(conf); });
    KV_TRY_VERIFY(toggle->isEnabled());
    KV_TRY_COMPARE(w.requests(), std::vector<std::string>{"stopSync"});

    toggle->trigger();
    KV_TRY_COMPARE(w.requests(), (std::vector<std::string>{"stopSync", "startSync"}));
    w.app->Apply(ui::SyncStarted{
        ui::UIAppTestAccess(*w.app).newLog(logs::UILogTypeInfo, "Синхронизация включена", "")});
    KV_TRY_COMPARE(toggle->text(), QStringLiteral("Выключить"));
    toggle->trigger();
    KV_TRY_COMPARE(w.requests(), (std::vector<std::string>{"stopSync", "startSync", "stopSync"}));
    KV_TRY_COMPARE(toggle->text(), QStringLiteral("Включить"));
  }

  // Without a watch loop behind them, apply-now and pause do nothing, and
  // nothing breaks.
  void passEntriesWithoutAWatchLoop() {
    World w;
    Tray tray(w);
    ui::UIAppTestAccess(*w.app).changeState(ui::SyncState::kRunning);
    KV_TRY_VERIFY(tray.action(names::kTrayPause)->isEnabled());
    tray.action(names::kTrayApplyNow)->trigger();
    tray.action(names::kTrayPause)->trigger();
    QVERIFY(w.settle());
    QCOMPARE(tray.action(names::kTrayPause)->text(), QStringLiteral("Пауза"));
    QVERIFY(w.app->history.view.Get().rows.empty());
  }

  // Apply-now and pause from the menu act on a real watch loop's run, and
  // the tray shows what the loop reports.
  void passEntriesActOnTheRun() {
    World w;
    testutil::WatchWiring loop{platform::Env::Default(), 40ms};
    w.app->UsePasses(loop.watch);
    Tray tray(w);
    testutil::Package pkg;
    testutil::Recorder rec(loop.watch.Start({pkg.path(), "dev", "h:26379", "m", "pw"}));
    KV_TRY_COMPARE(w.app->history.view.Get().rows.size(), std::size_t{1});
    ui::UIAppTestAccess(*w.app).changeState(ui::SyncState::kRunning);
    QSystemTrayIcon* icon = tray.icon();
    KV_TRY_VERIFY(Picture(icon->icon(), 32) == Picture(gui::TrayPicture(TrayBadge::kValid), 32));

    QAction* applyNow = tray.action(names::kTrayApplyNow);
    QAction* pause = tray.action(names::kTrayPause);
    KV_TRY_VERIFY(applyNow->isEnabled());
    applyNow->trigger();
    KV_TRY_VERIFY(w.app->history.view.Get().rows.size() == 2 &&
                  w.app->history.view.Get().rows[0]->reason == "Вручную");

    pause->trigger();
    KV_TRY_COMPARE(pause->text(), QStringLiteral("Продолжить"));
    KV_TRY_VERIFY(Picture(icon->icon(), 32) == Picture(gui::TrayPicture(TrayBadge::kPaused), 32));
    pause->trigger();
    KV_TRY_COMPARE(pause->text(), QStringLiteral("Пауза"));
    QVERIFY(!w.app->history.view.Get().pause.paused);

    loop.watch.Stop({});
    QVERIFY(rec.WaitClosed());
  }

  void openBringsTheWindowBack_data() {
    QTest::addColumn<bool>("byClick");
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<bool>("shown");
    for (const bool byClick : {false, true}) {
      const char* route = byClick ? "click: " : "menu: ";
      QTest::newRow(QByteArray(route) + "hidden") << byClick << Qt::WindowStates() << false;
      QTest::newRow(QByteArray(route) + "minimised")
          << byClick << Qt::WindowStates(Qt::WindowMinimized) << true;
      QTest::newRow(QByteArray(route) + "minimised while maximised")
          << byClick << (Qt::WindowMinimized | Qt::WindowMaximized) << true;
    }
  }

  // "Открыть окно", or a click on the icon, shows the window, out of the
  // taskbar as it was before (maximised stays maximised), in front.
  void openBringsTheWindowBack() {
    QFETCH(bool, byClick);
    QFETCH(Qt::WindowStates, before);
    QFETCH(bool, shown);
    World w;
    Tray tray(w);
    QWidget* window = w.window();
    if (shown) {
      w.show();
      window->setWindowState(before);
    }
    QVERIFY(!window->isVisible() || window->isMinimized());
    if (byClick) {
      emit tray.icon()->activated(QSystemTrayIcon::Trigger);
    } else {
      tray.action(names::kTrayOpen)->trigger();
    }
    KV_TRY_VERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QCOMPARE(window->isMaximized(), before.testFlag(Qt::WindowMaximized));
  }

  void exitEndsTheLoop_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("window shown") << QStringLiteral("shown");
    QTest::newRow("window hidden") << QStringLiteral("hidden");
    // The icon is there while the splash is up, before the loop runs.
    QTest::newRow("before the loop") << QStringLiteral("early");
  }

  // "Выход" closes the window and ends the GUI loop, as closing the window
  // does, also when the window is hidden or not shown yet; the tray is left
  // empty.
  void exitEndsTheLoop() {
    QFETCH(QString, when);
    World w;
    QWidget* window = w.window();
    gui::TrayIcon* tray = w.toolkit->tray();
    QAction* exit = tray->menu()->findChild<QAction*>(names::kTrayExit);
    if (when == "early") exit->trigger();
    bool looped = false;
    QVERIFY2(InLoop([&] { w.toolkit->RunLoop(); },
                    [&] {
                      looped = true;
                      if (when == "early") return true;
                      if (!window->isVisible()) return false;
                      if (when == "hidden") window->hide();
                      exit->trigger();
                      return true;
                    }),
             "the loop did not end");
    QCOMPARE(looped, when != "early");
    QVERIFY(!window->isVisible());
    if (tray->icon() != nullptr) QVERIFY(!tray->icon()->isVisible());
  }

#ifdef _WIN32
  // A notification is a message of the tray icon, the one icon there is,
  // even when it comes before the window was made; the loop's end withdraws
  // it.
  void notificationsGoThroughTheTrayIcon() {
    World w;
    QCOMPARE(Find<QMenu>(names::kTrayMenu), nullptr);  // the window is not made yet
    w.toolkit->Notify("Синхронизация включена", "Пакет валиден");
    KV_TRY_VERIFY(Find<QMenu>(names::kTrayMenu) != nullptr);
    QSystemTrayIcon* icon = w.toolkit->tray()->icon();
    QVERIFY(icon != nullptr);
    QVERIFY(qApp->findChildren<QSystemTrayIcon*>().isEmpty());

    // In the tray while the loop runs, not before (a click during the
    // splash would show the window while the start-up check runs).
    QVERIFY(!icon->isVisible());
    bool shown = false;
    QVERIFY(InLoop([&] { w.toolkit->RunLoop(); },
                   [&] {
                     if (!w.window()->isVisible()) return false;
                     shown = icon->isVisible();
                     w.toolkit->Notify("Ошибка валидации", "Детали в приложении");
                     w.toolkit->Quit();
                     return true;
                   }));
    QVERIFY(shown);
    QVERIFY(!icon->isVisible());
    QVERIFY(qApp->findChildren<QSystemTrayIcon*>().isEmpty());
  }

  // Before it is handed the tray icon the notifier shows its own; handed
  // one, it takes its own away and makes none again until that one is gone.
  void notifierHandsOverToTheTrayIcon() {
    const auto own = [] {
      return qApp->findChild<QSystemTrayIcon*>(QString::fromUtf8(gui::kTrayIconName));
    };
    gui::Notifier notifier;
    notifier.Notify("раз", "до окна");
    QPointer<QSystemTrayIcon> first = own();
    QVERIFY(first != nullptr);
    QVERIFY(first->isVisible());

    auto shared = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    shared->show();
    notifier.UseTrayIcon(shared.get());
    QVERIFY(first.isNull());
    notifier.Notify("два", "с окном");
    QCOMPARE(own(), nullptr);

    shared.reset();
    notifier.Notify("три", "без иконки окна");
    QVERIFY(own() != nullptr);
    QVERIFY(own()->isVisible());
    notifier.Withdraw();
    QVERIFY(!own()->isVisible());
  }
#endif
};

KV_GUI_TEST_MAIN(TrayTest)
#include "tray_badge_name.h"
#include "tray_test.moc"
