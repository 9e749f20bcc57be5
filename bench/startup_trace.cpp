/*
 * Prints one line of start-up figures once a window whose title has the given prefix is exposed,
 * then ends the process. An event filter on the application object watches for that window and
 * queues the report, which combines the clock, the child times from the spawn wrappers and the
 * peak memory. Times are CLOCK_MONOTONIC, so a parent process can subtract its own start time from
 * them.
 */
#include "startup_trace.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWindow>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "peak_rss.h"
#include "spawn_timing.h"

namespace bench {

namespace {

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t appMade = 0;
// 0 until a window is exposed; set by whichever comes first, whatever its title.
std::int64_t firstExposed = 0;

using bench::PeakRssKiB;

class ShownFilter final : public QObject {
 public:
  explicit ShownFilter(QString prefix) : prefix_(std::move(prefix)) {}

  bool eventFilter(QObject* object, QEvent* event) override {
    // Installed on the application, the filter sees other objects' events too, so the cheap test
    // comes first. Each path returns false, which lets the event go on to its receiver.
    if (event->type() != QEvent::Expose || reported_) return false;
    auto* window = qobject_cast<QWindow*>(object);
    if (window != nullptr && firstExposed == 0) firstExposed = MonotonicNs();
    if (window == nullptr || !window->title().startsWith(prefix_)) return false;
    reported_ = true;
    // Queued: the expose event is handled first, and with it the window's
    // first paint.
    QMetaObject::invokeMethod(
        this,
        [] {
          // Read before the rest, so that gathering and printing the figures don't count towards
          // the start-up time.
          const std::int64_t shown = MonotonicNs();
          const ChildTime children = ChildProcessTime();
          const std::string each = EachChild(children);
          // The "-" keeps the last field filled when no child was reaped, so a reader that splits
          // at spaces still finds all five values.
          std::printf("shown %lld children %lld %d hwm %lld each %s\n",
                      static_cast<long long>(shown), static_cast<long long>(children.ns),
                      children.count, PeakRssKiB(), each.empty() ? "-" : each.c_str());
          // Needed before _Exit, which need not flush stdio buffers; on a pipe the line would
          // otherwise still be sitting there.
          std::fflush(stdout);
          // KV_BENCH_PHASES=1: when the application object was made, when
          // the first window was exposed and when the children ran, in ms
          // since the application object.
          if (qEnvironmentVariableIsSet("KV_BENCH_PHASES")) {
            auto ms = [](std::int64_t t) { return static_cast<double>(t - appMade) / 1e6; };
            std::fprintf(stderr,
                         "phases: first window exposed %.1f, children %.1f..%.1f, shown %.1f\n",
                         ms(firstExposed), children.firstStart ? ms(children.firstStart) : 0.0,
                         children.lastEnd ? ms(children.lastEnd) : 0.0, ms(shown));
          }
          // KV_BENCH_SMAPS=1: where the memory is, for finding what to trim.
          if (qEnvironmentVariableIsSet("KV_BENCH_SMAPS")) {
            // Sums Rss by the sixth field of each mapping's header line, its path, and prints the
            // 40 largest to stderr, leaving stdout to the report.
            std::system(("awk '/^[0-9a-f]+-/{name=$6} /^Rss:/{rss[name]+=$2} "
                         "END{for(n in rss) print rss[n], n}' /proc/" +
                         std::to_string(getpid()) + "/smaps | sort -n -r | head -40 >&2")
                            .c_str());
          }
          std::_Exit(0);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  QString prefix_;
  bool reported_ = false;
};

}  // namespace

// Needs the application object to exist already. Call it right after making that object, as the
// phases are measured from here.
void ReportWhenShown(const QString& titlePrefix) {
  appMade = MonotonicNs();
  QCoreApplication::instance()->installEventFilter(new ShownFilter(titlePrefix));
}

}  // namespace bench
