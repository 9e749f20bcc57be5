// What one pass costs on top of running the configurator itself: a pass
// (SyncUseCase::Exec on a package whose launcher prints one JSON line) against
// a bare posix_spawn + read + wait of the same launcher; and the same pass
// with its output shown while it runs, as the watch loop shows it: a
// LiveOutput sink handing the pieces to the history's view model
// (PassHistory: the pass started, its output, its end). That one runs with
// the history's kHistoryRows rows full, once with no row selected and once
// with the running pass's row selected (its output is published too), and
// with a fresh history holding the pass's row alone. The five are run in
// turns, each round in a new order. Last, the live view's own work is timed
// without the child (medians of 20 x RUNS).
//   kv_bench_pass [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/mask.h"
#include "ui/pass_history.h"
#include "usecase/sync/sync_usecase.h"

// Times a full sync pass against a bare spawn of the same launcher script and prints the
// difference of the two medians as the overhead. A throwaway package is built first, then each run
// does the direct spawn followed by the pass, so a change in machine load touches both.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace watch = usecase::watch;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Direct(const std::string& program) {
  int fds[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by dup2 as 1 and 2
  // stay open there.
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("apply-lowcode"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the read loop would never see end of file.
  close(fds[1]);
  char buf[4096];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count takes the upper middle value: 300 runs give index 150.
  return v[v.size() / 2];
}

using Result = usecase::sync::SyncUseCase::Result;

// A pass as the watch loop tells the history of it: started, the output
// that `run` gives its sink handed on as it comes, ended with its result.
template <typename Run>
Result Observed(ui::PassHistory& history, std::uint64_t id, bool select, Run run) {
  watch::PassStart start;
  start.id = id;
  start.reason = {watch::PassCause::kChange, "src/forms/main.json", 0};
  start.startedAt = std::chrono::system_clock::now();
  start.startedSteady = Clock::now();
  history.PassStarted(start);
  if (select) history.Select(id);
  Result r = run([&history, id](std::string_view done, std::string_view partial) {
    history.PassOutput(id, done, partial);
  });
  watch::PassEnd end;
  end.start = start;
  end.outcome = r.err ? watch::PassOutcome::kFailed : watch::PassOutcome::kDone;
  end.duration = Clock::now() - start.startedSteady;
  end.output = r.output;
  end.err = r.err;
  history.PassEnded(end);
  return r;
}

// The same work without the child, in microseconds: the pass's one line fed
// as the runner feeds it.
double ObserverMicros(ui::PassHistory& history, std::uint64_t id, bool select) {
  const auto begin = Clock::now();
  Observed(history, id, select, [](usecase::sync::LiveOutput::Sink sink) {
    usecase::sync::LiveOutput live(std::move(sink));
    live.Feed("{\"message\":\"Готово\"}\n");
    return Result{"Готово\n", {}, nullptr, 0};
  });
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::filesystem::path pkg = std::filesystem::temp_directory_path() / "kv-bench-pass";
  std::filesystem::create_directories(pkg / "node_modules/.bin");
  const std::string launcher = (pkg / "node_modules/.bin/kv-configurator").string();
  {
    std::ofstream out(launcher);
    out << "#!/bin/sh\necho '{\"message\":\"Готово\"}'\n";
  }
  chmod(launcher.c_str(), 0755);

  usecase::sync::SyncUseCase sync(platform::Env::Default());
  const event::SyncEventParams params{pkg.string(), "dev", "h:26379", "m", "pw"};
  // The history as the window has it: masking with the password, and
  // subscribers on what it publishes.
  std::atomic<long> published{0};
  const auto makeHistory = [&] {
    auto h = std::make_unique<ui::PassHistory>([&params](std::string_view text) {
      return common::MaskSecret(text, params.RedisPassword);
    });
    h->view.Subscribe([&](const ui::HistoryView&) { ++published; });
    h->output.Subscribe([&](const ui::OutputView&) { ++published; });
    return h;
  };
  const std::unique_ptr<ui::PassHistory> history = makeHistory();
  std::uint64_t id = 0;
  const auto check = [](const Result& r) {
    if (r.err || r.output != "Готово\n") {
      std::fprintf(stderr, "unexpected pass result: %s\n", r.err.Text().c_str());
      std::exit(1);
    }
  };

  const auto exec = [&](usecase::sync::LiveOutput::Sink sink) {
    return sync.Exec(params, nullptr, std::move(sink));
  };

  struct Kind {
    const char* name;
    std::function<void()> run;
    std::vector<double> ms;
  };
  Kind kinds[] = {
      {"direct spawn", [&] { Direct(launcher); }, {}},
      {"pass", [&] { check(sync.Exec(params)); }, {}},
      {"pass shown live, rows full, none selected",
       [&] { check(Observed(*history, ++id, false, exec)); },
       {}},
      {"pass shown live, rows full, its row selected",
       [&] { check(Observed(*history, ++id, true, exec)); },
       {}},
      {"pass shown live, its row alone",
       [&] { check(Observed(*makeHistory(), 1, false, exec)); },
       {}},
  };
  constexpr int kKinds = sizeof kinds / sizeof kinds[0];
  // In turns, each round in a new order (the same on every run of the
  // benchmark), so that no kind always follows the same one. The full
  // history's rows fill in the first rounds.
  int order[kKinds];
  std::iota(order, order + kKinds, 0);
  std::mt19937 shuffle(20270101);
  for (int i = 0; i < runs; ++i) {
    std::shuffle(order, order + kKinds, shuffle);
    for (const int k : order) {
      const auto start = Clock::now();
      kinds[k].run();
      kinds[k].ms.push_back(Millis(Clock::now() - start));
    }
  }
  // The selected pass's own output, as the view shows it at its end.
  const ui::OutputView shown = history->output.Get();
  if (!shown.text || *shown.text != "Готово\n") {
    std::fprintf(stderr, "the history does not show the pass's output\n");
    return 1;
  }

  std::vector<double> full, fullSelected, alone;
  for (int i = 0; i < 20 * runs; ++i) {
    full.push_back(ObserverMicros(*history, ++id, false));
    fullSelected.push_back(ObserverMicros(*history, ++id, true));
    alone.push_back(ObserverMicros(*makeHistory(), 1, false));
  }
  std::filesystem::remove_all(pkg);

  const double direct = Median(kinds[0].ms);
  std::printf("runs: %d (rows full: %zu)\n", runs, ui::kHistoryRows);
  for (const Kind& kind : kinds) {
    const double m = Median(kind.ms);
    std::printf("median %s: %.3f ms", kind.name, m);
    if (&kind != &kinds[0]) std::printf(", overhead %.3f ms", m - direct);
    std::printf("\n");
  }
  std::printf(
      "the live view's own work without the child: rows full %.1f us, its row selected %.1f us, "
      "its row alone %.1f us\nupdates published: %ld\n",
      Median(full), Median(fullSelected), Median(alone), published.load());
  return 0;
}
