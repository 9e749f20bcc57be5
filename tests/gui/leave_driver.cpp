// Linked into a test copy of kv-workspace (the tool's own main and "ui"
// wiring): plays the user who presses "Включить" and closes the window while
// a pass is under way. Test-only settings:
//   KV_LEAVE_MARKER  a file the package's configurator (or npm's install)
//                    writes when it starts the work still under way when the
//                    window closes; once closed, the driver writes the same
//                    path with ".closed" added. Without the marker two minutes
//                    after "Включить", the driver says so and closes.
//   KV_LEAVE_CHANGE  a file to write once sync is on, for a later pass
//   KV_LEAVE_STOP=1  press "Выключить" first, and close while the stop is
//                    under way
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "gui/main_window.h"

namespace {

namespace names = gui::names;

class Driver final : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (started_ || event->type() != QEvent::Show) return false;
    auto* window = qobject_cast<QWidget*>(object);
    if (window == nullptr || window->objectName() != QLatin1String(names::kWindow)) return false;
    started_ = true;
    window_ = window;
    QTimer::singleShot(0, this, [this] { step(); });
    return false;
  }

 private:
  // Polls every 20 ms: the buttons change on the GUI thread, the pass in
  // its own process.
  void step() {
    auto* enable = window_->findChild<QPushButton*>(QLatin1String(names::kEnable));
    auto* disable = window_->findChild<QPushButton*>(QLatin1String(names::kDisable));
    const bool canStop = disable->isVisible() && disable->isEnabled();
    if (!pressedEnable_) {
      if (enable->isVisible() && enable->isEnabled()) {
        std::fprintf(stderr, "driver: Включить\n");
        enable->click();
        pressedEnable_ = true;
        sincePressed_.start();
      }
    } else if (!QFile::exists(qEnvironmentVariable("KV_LEAVE_MARKER")) &&
               sincePressed_.elapsed() > kMarkerDeadlineMs) {
      std::fprintf(stderr, "driver: no marker two minutes after Включить, closing\n");
      window_->close();
      return;
    } else if (!QFile::exists(qEnvironmentVariable("KV_LEAVE_MARKER"))) {
      const QString change = qEnvironmentVariable("KV_LEAVE_CHANGE");
      if (!change.isEmpty() && !changed_ && canStop) {
        QFile file(change);
        changed_ = file.open(QIODevice::WriteOnly) && file.write("{}") == 2;
        std::fprintf(stderr, "driver: changed a file\n");
      }
    } else {
      const bool stop = qEnvironmentVariableIsSet("KV_LEAVE_STOP");
      if (!stop || canStop) {
        if (stop) {
          std::fprintf(stderr, "driver: Выключить\n");
          disable->click();
        }
        std::fprintf(stderr, "driver: closing the window\n");
        window_->close();
        // Whatever waits for the window to be gone may go on.
        QFile closed(qEnvironmentVariable("KV_LEAVE_MARKER") + QStringLiteral(".closed"));
        if (!closed.open(QIODevice::WriteOnly)) std::fprintf(stderr, "driver: cannot say closed\n");
        return;
      }
    }
    QTimer::singleShot(20, this, [this] { step(); });
  }

  static constexpr qint64 kMarkerDeadlineMs = 120000;
  QElapsedTimer sincePressed_;
  bool started_ = false;
  bool pressedEnable_ = false;
  bool changed_ = false;
  QWidget* window_ = nullptr;
};

void InstallDriver() { QCoreApplication::instance()->installEventFilter(new Driver); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)
