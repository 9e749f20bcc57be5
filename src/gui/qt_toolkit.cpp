#include "gui/qt_toolkit.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>
#include <utility>

#include "gui/main_window.h"
#include "gui/tray_icon.h"

namespace gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A small frameless window with one line of text.
std::unique_ptr<QWidget> MakeSplash() {
  auto splash = std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
  splash->setObjectName(kSplashName);
  splash->setWindowTitle(QString::fromUtf8(kSplashText));
  auto* text = new QLabel(QString::fromUtf8(kSplashText));
  text->setObjectName(QStringLiteral("splashText"));
  text->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(splash.get());
  layout->setContentsMargins(32, 24, 32, 24);
  layout->addWidget(text);
  return splash;
}

// Calls `fn` once, soon after `watched` has first painted (queued, so the
// paint reaches the screen first). A child of `watched`: dropped with it when
// it has not run by then.
class AfterFirstPaint final : public QObject {
 public:
  AfterFirstPaint(QWidget* watched, std::function<void()> fn)
      : QObject(watched), fn_(std::move(fn)) {
    watched->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && fn_) {
      watched->removeEventFilter(this);
      QMetaObject::invokeMethod(this, std::exchange(fn_, nullptr), Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

QtToolkit::QtToolkit(std::unique_ptr<QApplication> app)
    : app_(std::move(app)), context_(std::make_unique<QObject>()) {}

QtToolkit::~QtToolkit() {
  events_.Stop();
  tray_.reset();
  delete window_.data();
}

void QtToolkit::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

void QtToolkit::BuildWindow(ui::UIApp& app) { windowApp_ = &app; }

QMainWindow* QtToolkit::window() {
  makeWindow();
  return window_;
}

TrayIcon* QtToolkit::tray() {
  makeWindow();
  return tray_.get();
}

void QtToolkit::makeWindow() {
  if (window_ || windowApp_ == nullptr) return;
  auto* window = new MainWindow(*windowApp_, events_);
  if (!QApplication::windowIcon().isNull()) window->setWindowIcon(QApplication::windowIcon());
  window_ = window;
  // Where notifications are the tray's messages, the icon stays even when
  // the desktop does not report a tray (yet).
  const bool withIcon = Notifier::ShowsThroughTray() || QSystemTrayIcon::isSystemTrayAvailable();
  tray_ = std::make_unique<TrayIcon>(
      *windowApp_, events_, window, [this] { Quit(); }, withIcon);
  notifier_.UseTrayIcon(tray_->icon());
}

void QtToolkit::RunWithSplash(const std::function<void()>& work) {
  // The work starts first: the splash and the window are made while it runs.
  QEventLoop loop;
  bool done = false;
  std::thread worker([&] {
    work();
    // Queued to the loop object: also fine when the loop has not started yet.
    QMetaObject::invokeMethod(
        &loop,
        [&] {
          done = true;
          loop.quit();
        },
        Qt::QueuedConnection);
  });

  std::unique_ptr<QWidget> splash = MakeSplash();
  // Closing the splash is not closing the application.
  const bool quitOnLastClosed = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  // The GUI thread has nothing else to do while the probe runs: once the
  // splash has painted, it makes the main window, so that the window shows
  // sooner when the probe ends.
  new AfterFirstPaint(splash.get(), [this] { makeWindow(); });
  splash->show();

  while (!done) {
    // exec returns at once while the application is quitting; then wait for
    // events by hand until the worker's call arrives.
    if (loop.exec() != 0 && !done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();  // posting the call that set `done` was its last act

  splash->hide();
  QApplication::setQuitOnLastWindowClosed(quitOnLastClosed);
}

void QtToolkit::RunLoop() {
  if (!quitRequested_.exchange(false)) {
    makeWindow();
    if (window_) window_->show();
    // Not before: a click on it during the splash would show the window
    // while the start-up check still runs.
    if (tray_) tray_->Show();
    looping_ = true;
    QApplication::exec();
    looping_ = false;
  }
  quitRequested_ = false;
  if (tray_) tray_->Withdraw();
  notifier_.Withdraw();
}

void QtToolkit::Quit() {
  // Remembered for a loop that has not started yet; a quit outside RunLoop's
  // loop (the splash's, say) would otherwise be lost. A request that RunLoop
  // has consumed leaves its posted call with nothing to do, so it cannot end
  // a later loop.
  quitRequested_ = true;
  post([this] {
    if (looping_ && quitRequested_) QCoreApplication::quit();
  });
}

void QtToolkit::showDialog(QMessageBox::Icon icon, const char* name, const std::string& title,
                           const std::string& message, bool quitOnClose) {
  post([this, icon, name, title = Q(title), message = Q(message), quitOnClose] {
    makeWindow();
    auto* box = new QMessageBox(icon, title, message, QMessageBox::Ok, window_.data());
    box->setObjectName(name);
    // Messages carry outside text (npm's output, paths): never markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (quitOnClose) QObject::connect(box, &QDialog::finished, context_.get(), [this] { Quit(); });
    // Never exec(): the caller, and the GUI loop, go on.
    box->open();
  });
}

void QtToolkit::ShowError(const std::string& title, const std::string& message, bool quitOnClose) {
  showDialog(QMessageBox::Critical, kErrorDialogName, title, message, quitOnClose);
}

void QtToolkit::ShowInfo(const std::string& title, const std::string& message) {
  showDialog(QMessageBox::Information, kInfoDialogName, title, message, false);
}

void QtToolkit::Notify(const std::string& title, const std::string& content) {
  post([this, title = Q(title), content = Q(content)] {
    // The tray icon that shows it comes with the window: made now, a second
    // icon of the notifier's own is never needed.
    if (Notifier::ShowsThroughTray()) makeWindow();
    notifier_.Notify(title, content);
  });
}

void QtToolkit::OpenFile(const std::string& path,
                         std::function<void(const std::string& failure)> failed) {
  post([path, failed = std::move(failed)] {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))) && failed) {
      failed("Не удалось открыть файл: " + path);
    }
  });
}

void QtToolkit::SetClipboard(const std::string& text) {
  post([text = Q(text)] { QGuiApplication::clipboard()->setText(text); });
}

}  // namespace gui
