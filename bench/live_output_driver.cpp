// Linked into the live-output benchmark's copy of kv-workspace (the tool's
// own main and "ui" wiring): plays the user who presses "Включить", opens the
// tab "История" and selects the newest pass as soon as its row comes, so that
// its output is shown while the configurator prints. Once the pass has ended
// (its entry is in the log list) and a second has passed for the window to
// take in its end, it prints one line and ends the process:
//   "live hwm <KiB> start-hwm <KiB> printing-hwm <KiB> pass <s> printed-at <s>
//    outcome ok|failed history running-selected|ended-selected|no-row|no-tab
//    shown <chars> passes <n> hwm-each <KiB>,..."
// the peak resident memory (VmHWM) at the end, when "Включить" was pressed,
// and when the first pass's configurator said it had printed everything
// (KV_BENCH_PRINTED, a file it writes then; it waits a little before it
// exits, so that this is the peak while it printed); the time from the press
// to the first pass's end seen, and to that file seen (within the 20 ms the
// driver polls at); whether the newest row was selected while its
// pass ran (a short pass may end first; "no-tab": this window has no tab
// "История"); how many characters the history's output view held at the end
// (-1 without one); and the peak after each pass.
//   KV_BENCH_PASSES  how many passes to wait for (1 unless set, at most 12);
//                    after each but the last the driver writes
//                    KV_BENCH_CHANGE, a file the watch loop sees, for the next
// Without the last pass's end ten minutes after the press, it prints "live
// timeout" and ends with status 1.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/main_window.h"
#include "peak_rss.h"

namespace {

namespace names = gui::names;

using bench::PeakRssKiB;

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
  enum class History { kNoTab, kNoRow, kRunning, kEnded };

  // Polls every 20 ms: the buttons and rows change on the GUI thread.
  void step() {
    if (!pressed_) {
      auto* enable = window_->findChild<QPushButton*>(QLatin1String(names::kEnable));
      if (enable != nullptr && enable->isVisible() && enable->isEnabled()) {
        startHwm_ = PeakRssKiB();
        enable->click();
        pressed_ = true;
        sincePressed_.start();
        openHistory();
      }
    } else {
      if (history_ != History::kNoTab) selectNewestRow();
      if (printingHwm_ < 0 && QFile::exists(qEnvironmentVariable("KV_BENCH_PRINTED"))) {
        printingHwm_ = PeakRssKiB();
        printedSeconds_ = static_cast<double>(sincePressed_.elapsed()) / 1000;
      }
      const Ends ends = passEnds();
      if (ends.count > ended_) {
        ended_ = ends.count;
        failed_ = failed_ || ends.failed;
        if (passSeconds_ == 0) passSeconds_ = static_cast<double>(sincePressed_.elapsed()) / 1000;
        if (!hwmEach_.empty()) hwmEach_ += ',';
        hwmEach_ += std::to_string(PeakRssKiB());
        if (ended_ >= passes_) {
          // The end's updates reach the widgets through the GUI thread's queue.
          QTimer::singleShot(1000, this, [this] { report(); });
          return;
        }
        // The watch loop sees it with its next poll.
        QFile change(qEnvironmentVariable("KV_BENCH_CHANGE"));
        if (!change.open(QIODevice::WriteOnly) || change.write(QByteArray::number(ended_)) <= 0) {
          std::printf("live cannot change a file for the next pass\n");
          std::fflush(stdout);
          std::_Exit(1);
        }
      }
      if (sincePressed_.elapsed() > kDeadlineMs) {
        std::printf("live timeout\n");
        std::fflush(stdout);
        std::_Exit(1);
      }
    }
    QTimer::singleShot(20, this, [this] { step(); });
  }

  void openHistory() {
    auto* tabs = window_->findChild<QTabWidget*>(QLatin1String(names::kTabs));
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) {
      if (tabs->tabText(i) == QStringLiteral("История")) {
        tabs->setCurrentIndex(i);
        history_ = History::kNoRow;
        return;
      }
    }
  }

  // Selects row 0, the newest pass, whenever a row has come; a short pass
  // may have ended by then.
  void selectNewestRow() {
    auto* table = window_->findChild<QAbstractItemView*>(QLatin1String(names::kHistoryTable));
    if (table == nullptr || table->model() == nullptr) return;
    QAbstractItemModel& model = *table->model();
    if (model.rowCount() <= rowsSeen_) return;
    rowsSeen_ = model.rowCount();
    bool running = false;
    for (int c = 0; c < model.columnCount(); ++c) {
      running = running || model.index(0, c).data().toString() == QStringLiteral("Выполняется");
    }
    table->setFocus();
    table->selectionModel()->setCurrentIndex(
        model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    history_ = running ? History::kRunning : History::kEnded;
  }

  // The passes' ends in the log list. The list keeps its newest 31 entries,
  // two a pass, so a dozen passes are all counted.
  struct Ends {
    int count = 0;
    bool failed = false;
  };
  Ends passEnds() const {
    Ends ends;
    auto* list = window_->findChild<QListWidget*>(QLatin1String(names::kLogList));
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
      const QString text = list->item(i)->text();
      const bool failed = text.contains(QStringLiteral("Ошибка итерации синхронизации"));
      if (failed || text.contains(QStringLiteral("Завершение итерации синхронизации"))) {
        ++ends.count;
        ends.failed = ends.failed || failed;
      }
    }
    return ends;
  }

  // The characters the history's output view holds, or -1 without one.
  long long shownChars() const {
    QWidget* view = window_->findChild<QWidget*>(QLatin1String(names::kHistoryOutput));
    if (auto* plain = qobject_cast<QPlainTextEdit*>(view)) return plain->toPlainText().size();
    if (auto* text = qobject_cast<QTextEdit*>(view)) return text->toPlainText().size();
    return -1;
  }

  void report() {
    const char* history = history_ == History::kRunning ? "running-selected"
                          : history_ == History::kEnded ? "ended-selected"
                          : history_ == History::kNoRow ? "no-row"
                                                        : "no-tab";
    std::printf(
        "live hwm %lld start-hwm %lld printing-hwm %lld pass %.2f printed-at %.2f outcome %s "
        "history %s shown %lld passes %d hwm-each %s\n",
        PeakRssKiB(), startHwm_, printingHwm_, passSeconds_, printedSeconds_,
        failed_ ? "failed" : "ok", history, shownChars(), ended_, hwmEach_.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }

  static constexpr qint64 kDeadlineMs = 600000;
  QWidget* window_ = nullptr;
  QElapsedTimer sincePressed_;
  bool started_ = false;
  bool pressed_ = false;
  const int passes_ = std::max(1, qEnvironmentVariableIntValue("KV_BENCH_PASSES"));
  int ended_ = 0;
  int rowsSeen_ = 0;
  bool failed_ = false;
  std::string hwmEach_;
  History history_ = History::kNoTab;
  long long startHwm_ = -1;
  long long printingHwm_ = -1;
  double printedSeconds_ = 0;
  double passSeconds_ = 0;
};

void InstallDriver() { QCoreApplication::instance()->installEventFilter(new Driver); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)
