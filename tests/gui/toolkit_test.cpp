// The toolkit's own behaviour: the event thread, bindings, the splash, the
// GUI loop and its ways to end, dialogs, the application metadata, and the
// start-up gate of UIApp::Run on top of them.
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#ifdef _WIN32
#include <QSystemTrayIcon>
#endif
#include <atomic>
#include <future>
#include <thread>

#include "errors/errors.h"
#include "gui/binding.h"
#include "gui/event_thread.h"
#include "gui/notifier.h"
#include "gui_world.h"

using guitest::Find;
using guitest::World;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using guitest::InLoop;

bool Visible(const char* name) {
  QWidget* w = Find<QWidget>(name);
  return w != nullptr && w->isVisible();
}

}  // namespace

class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void eventThreadRunsTasksOneAtATimeInPostingOrder() {
    gui::EventThread events;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::mutex mu;
    std::vector<int> order[3];
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < 200; ++i) {
          events.Post([&, p, i] {
            if (active.fetch_add(1) != 0) overlapped = true;
            {
              std::lock_guard lock(mu);
              order[p].push_back(i);
            }
            active.fetch_sub(1);
          });
        }
      });
    }
    for (auto& t : posters) t.join();
    std::promise<void> done;
    events.Post([&] { done.set_value(); });
    done.get_future().wait();
    QVERIFY(!overlapped);
    for (const auto& seen : order) {
      QCOMPARE(seen.size(), std::size_t{200});
      QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }
  }

  void eventThreadStopWaitsForTheRunningTaskAndDropsTheRest() {
    gui::EventThread events;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstDone{false}, secondRan{false};
    events.Post([&] {
      started.set_value();
      released.wait();
      firstDone = true;
    });
    events.Post([&] { secondRan = true; });
    started.get_future().wait();
    std::thread stopper([&] { events.Stop(); });
    // Released once Stop has begun: a refused post says so.
    while (events.Post([] {})) std::this_thread::yield();
    release.set_value();
    stopper.join();
    QVERIFY(firstDone);
    QVERIFY(!secondRan);
  }

  // The current value is shown at once; a burst of changes costs one update
  // that shows the last; an update for a deleted widget does nothing.
  void bindingShowsTheLatestValueOnce() {
    common::Observable<std::string> source("first");
    auto* label = new QLabel;
    int applied = 0;
    gui::Bind(source, label, [&applied](QLabel* l, const std::string& v) {
      ++applied;
      l->setText(Q(v));
    });
    QCOMPARE(label->text(), QStringLiteral("first"));
    QCOMPARE(applied, 1);

    source.Set("a");
    source.Set("b");
    source.Set("c");
    QCoreApplication::processEvents();
    QCOMPARE(label->text(), QStringLiteral("c"));
    QCOMPARE(applied, 2);

    std::thread writer([&] {
      for (int i = 0; i <= 500; ++i) source.Set(std::to_string(i));
    });
    writer.join();
    KV_TRY_COMPARE(label->text(), QStringLiteral("500"));

    source.Set("after");
    delete label;
    QCoreApplication::processEvents();
    std::thread late([&] { source.Set("later"); });
    late.join();
    QCoreApplication::processEvents();
    QCOMPARE(applied, 3);  // only the "500" update beyond the burst
  }

  // The splash shows while the work runs; closing it neither ends the work
  // early nor quits the application, whose loop runs normally afterwards.
  void splashShowsWhileWorkRuns() {
    gui::QtToolkit toolkit;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> workDone{false};
    QString splashText;
    bool quitOnCloseWhileShown = true;
    bool splashShown = false;
    QTimer::singleShot(0, [&] {
      if (auto* splash = Find<QWidget>(gui::kSplashName); splash != nullptr) {
        splashShown = splash->isVisible();
        if (auto* text = Find<QLabel>("splashText", splash)) splashText = text->text();
        quitOnCloseWhileShown = QApplication::quitOnLastWindowClosed();
        splash->close();
      }
      release.set_value();
    });
    toolkit.RunWithSplash([&] {
      released.wait();
      workDone = true;
    });
    QVERIFY(workDone);
    QVERIFY(splashShown);
    QCOMPARE(splashText, QStringLiteral("Проверка окружения…"));
    QVERIFY(!quitOnCloseWhileShown);
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QVERIFY(!Visible(gui::kSplashName));

    bool loopRan = false;
    QVERIFY(InLoop([&] { toolkit.RunLoop(); },
                   [&] {
                     loopRan = true;
                     toolkit.Quit();
                     return true;
                   }));
    QVERIFY(loopRan);
  }

  // Quit from another thread ends the loop; asked before the loop starts, it
  // makes RunLoop return at once.
  void quitEndsTheLoopFromAnyThread() {
    gui::QtToolkit toolkit;
    std::thread([&] { toolkit.Quit(); }).join();
    QVERIFY(InLoop([&] { toolkit.RunLoop(); }, [] { return true; }));

    std::thread quitter;
    QVERIFY(InLoop([&] { toolkit.RunLoop(); },
                   [&] {
                     quitter = std::thread([&] { toolkit.Quit(); });
                     return true;
                   }));
    quitter.join();
  }

  // An error dialog asked for before the loop runs (from another thread)
  // opens once it runs; closing it ends the loop.
  void errorDialogThatQuitsEndsTheLoop() {
    gui::QtToolkit toolkit;
    std::thread([&] { toolkit.ShowError("Error", "Что-то сломалось", true); }).join();
    bool checked = false;
    QVERIFY(InLoop([&] { toolkit.RunLoop(); },
                   [&] {
                     auto* box = Find<QMessageBox>(gui::kErrorDialogName);
                     if (box == nullptr || !box->isVisible()) return false;
                     checked = box->windowTitle() == QStringLiteral("Error") &&
                               box->text() == QStringLiteral("Что-то сломалось") &&
                               box->icon() == QMessageBox::Critical && box->buttons().size() == 1;
                     box->button(QMessageBox::Ok)->click();
                     return true;
                   }));
    QVERIFY(checked);
  }

  // An information dialog, or an error dialog without quitOnClose, leaves
  // the loop running when closed.
  void dialogsThatDoNotQuit() {
    gui::QtToolkit toolkit;
    toolkit.ShowInfo("BugReport", "файл");
    toolkit.ShowError("BugReport", "не записан", false);
    QList<QMessageBox::Icon> closed;
    QVERIFY(InLoop([&] { toolkit.RunLoop(); },
                   [&] {
                     // Still looping after both were closed.
                     if (closed.size() == 2) {
                       toolkit.Quit();
                       return true;
                     }
                     for (const char* name : {gui::kInfoDialogName, gui::kErrorDialogName}) {
                       auto* box = Find<QMessageBox>(name);
                       if (box == nullptr || !box->isVisible()) continue;
                       closed.append(box->icon());
                       box->button(QMessageBox::Ok)->click();
                     }
                     return false;
                   }));
    QCOMPARE(closed.size(), 2);
    QVERIFY(closed.contains(QMessageBox::Information));
    QVERIFY(closed.contains(QMessageBox::Critical));
  }

#ifdef _WIN32
  // The tray icon that carries notifications on Windows is taken away when
  // the loop ends, before the process leaves without destructors.
  void trayIconIsWithdrawnWhenTheLoopEnds() {
    gui::QtToolkit toolkit;
    toolkit.Notify("Синхронизация включена", "Пакет валиден");
    QSystemTrayIcon* tray = nullptr;
    QVERIFY(InLoop([&] { toolkit.RunLoop(); },
                   [&] {
                     tray = qApp->findChild<QSystemTrayIcon*>(QLatin1String(gui::kTrayIconName));
                     if (tray == nullptr || !tray->isVisible()) return false;
                     toolkit.Quit();
                     return true;
                   }));
    QVERIFY(tray != nullptr);
    QVERIFY(!tray->isVisible());
  }
#endif

  void applicationMetadata() {
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("kv-workspace.exe"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("kv-workspace.exe"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("kv.workspace"));
    if (!QFile::exists(QStringLiteral(KV_SOURCE_DIR "/resources/Icon.png"))) {
      QSKIP("resources/Icon.png is not there yet");
    }
    QVERIFY(QFile::exists(QStringLiteral(":/Icon.png")));
    QVERIFY(!QApplication::windowIcon().isNull());
    World w;
    QVERIFY(!w.window()->windowIcon().isNull());
  }

  // UIApp::Run on the toolkit: the probe behind the splash, then the window;
  // closing the window ends the loop and Run returns.
  void runShowsTheWindowAndEndsWhenItCloses() {
    World w;
    QVERIFY(InLoop([&] { w.app->Run(); },
                   [&] {
                     if (!w.window()->isVisible()) return false;
                     w.window()->close();
                     return true;
                   }));
    QVERIFY(!Visible(gui::kSplashName));
    const auto logs = w.app->logs.Get();
    QVERIFY(!logs.empty());
    QCOMPARE(Q(logs.front().Title), QStringLiteral("Приложение запущено"));
    QCOMPARE(Q(w.app->appState().Deps.NodeVersion), QStringLiteral("v20.11.1"));
  }

  // A refused probe shows the reason over the window; closing it quits.
  void refusedProbeQuitsWhenTheDialogCloses() {
    World w;
    w.npm.SetNpmMissing(true);
    QString text;
    QWidget* parent = nullptr;
    QVERIFY(InLoop([&] { w.app->Run(); },
                   [&] {
                     auto* box = Find<QMessageBox>(gui::kErrorDialogName);
                     if (box == nullptr || !box->isVisible()) return false;
                     text = box->text();
                     parent = box->parentWidget();
                     box->button(QMessageBox::Ok)->click();
                     return true;
                   }));
    QCOMPARE(text, Q(errors::ErrNpmRequired().Text()));
    QCOMPARE(parent, w.window());
    QCOMPARE(Q(w.app->logs.Get().front().Title), QStringLiteral("Ошибка проверки окружения"));
  }
};

KV_GUI_TEST_MAIN(ToolkitTest)
#include "toolkit_test.moc"
