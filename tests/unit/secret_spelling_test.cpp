// A configurator that prints the password inside JSON strings, escaped: the
// real watch loop, the real runner and the history's view model never show
// it, not while a line is still being printed, not in what a pass cut short
// keeps, not in a finding's fields. The stand-in configurator is a shell
// script that prints files the test wrote.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/mask.h"
#include "platform/env.h"
#include "ui/pass_history.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/watch_usecase.h"
#include "watch_harness.h"

namespace {

#ifndef _WIN32

using namespace std::chrono_literals;
using testutil::Package;
using testutil::Recorder;
namespace watch = usecase::watch;

// A backslash, a quote, a slash, a character outside ASCII and one beyond
// U+FFFF: each has escapes of its own.
const std::string kPassword = "p\\s\"s/\xC3\xBC\xF0\x9F\x98\x80";

// Pieces of the password's spellings, and the password's own characters:
// none of them may show. The rest of the printed text holds none of these.
const char* const kFragments[] = {
    R"(p\\s)",   R"(p\u005)", R"(p\s)",   R"(\u00fc)",        R"(\u00FC)",
    R"(\ud83d)", R"(\uD83D)", "\xC3\xBC", "\xF0\x9F\x98\x80",
};

std::string ShownFragment(std::string_view text) {
  for (const char* f : kFragments) {
    if (text.find(f) != std::string_view::npos) return f;
  }
  return {};
}

// The lines every pass prints: the password written by JSON encoders in
// different ways, and once as itself.
const char kLines[] = R"({"message":"login p\\s\"s\/\u00fc\ud83d\ude00 rejected"})"
                      "\n"
                      R"({"message":"retry p\u005Cs\u0022s/)"
                      "\xC3\xBC\xF0\x9F\x98\x80"
                      R"( and p\\s\"s\u002F\u00FC\uD83D\uDE00"})"
                      "\n"
                      "raw p\\s\"s/\xC3\xBC\xF0\x9F\x98\x80 line\n";
const char kLinesShown[] =
    "login ******** rejected\nretry ******** and ********\nraw ******** line\n";

// The launcher prints .print-N-a, waits a little so the rest comes in
// another read, prints .print-N-b, then waits while the gate .gate-N exists
// (the harness's files: .runs, .gate-N, .ends).
constexpr char kLauncher[] = R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
cat "$dir/.print-$n-a" 2>/dev/null
sleep 0.05
cat "$dir/.print-$n-b" 2>/dev/null
i=0
while [ -f "$dir/.gate-$n" ]; do
  i=$((i + 1)); [ "$i" -gt 12000 ] && exit 97
  sleep 0.01
done
echo "$n" >> "$dir/.ends"
exit 0
)sh";

// Keeps everything the watch loop handed a listener as a running pass's
// output.
class Outputs : public watch::PassListener {
 public:
  void PassStarted(const watch::PassStart&) override {}
  void PassOutput(std::uint64_t id, std::string_view lines, std::string_view partial) override {
    std::lock_guard lock(mu_);
    shown_.push_back({id, std::string(lines), std::string(partial)});
  }
  void PassEnded(const watch::PassEnd&) override {}
  void PauseChanged(std::uint64_t, bool, std::int64_t) override {}

  struct Call {
    std::uint64_t id;
    std::string lines, partial;
  };
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> shown_;
};

class SecretSpellingTest : public ::testing::Test {
 protected:
  SecretSpellingTest() {
    testutil::WriteFile(pkg_ / "node_modules/.bin/kv-configurator", kLauncher);
    testutil::SetMode(pkg_ / "node_modules/.bin/kv-configurator", 0755);
  }

  void Print(int run, const std::string& first, const std::string& second) {
    testutil::WriteFile(pkg_ / (".print-" + std::to_string(run) + "-a"), first);
    testutil::WriteFile(pkg_ / (".print-" + std::to_string(run) + "-b"), second);
  }
  event::SyncEventParams Params() const {
    return {pkg_.path(), "dev-factory", "h:26379", "m", kPassword};
  }

  Package pkg_;
  platform::Env& env_ = platform::Env::Default();
};

// The history as the window has it: masked with the current password.
std::string MaskWithPassword(std::string_view text) { return common::MaskSecret(text, kPassword); }

TEST_F(SecretSpellingTest, NeverShowsInTheLiveOutputNorInWhatAPassCutShortKeeps) {
  // The first pass ends; the second stops in the middle of a line, the
  // password in it, cut across two reads, and its run is stopped.
  Print(1, kLines, "");
  const std::string unfinished = R"({"message":"still p\\s\"s\/\u00FC\uD83D\uDE00 waiting)";
  const std::size_t cut = unfinished.find(R"(\u00FC)") + 3;
  Print(2, std::string(kLines) + unfinished.substr(0, cut), unfinished.substr(cut));
  pkg_.Gate(2);

  usecase::sync::SyncUseCase sync(env_);
  usecase::deps::DepsUseCase deps(env_);
  Outputs outputs;
  ui::PassHistory history(MaskWithPassword);
  watch::WatchUseCase loop(sync, deps, env_, {40ms, 20s});
  loop.AddPassListener(&outputs);
  loop.AddPassListener(&history);

  Recorder rec(loop.Start(Params()));
  ASSERT_TRUE(rec.WaitFor([](const auto& rs) {
    return !rs.empty() && rs.back().Event == watch::kSyncStartWatch;
  })) << ::testing::PrintToString(rec.Records());
  pkg_.Touch("src/forms/main.json");
  ASSERT_TRUE(pkg_.WaitStarted(2));
  // The whole unfinished line has come: what follows the password shows.
  ASSERT_TRUE(testutil::PollUntil(
      [&] {
        const auto calls = outputs.Calls();
        return !calls.empty() && calls.back().partial.find(" waiting") != std::string::npos;
      },
      20s))
      << "the second pass's last line never showed";
  loop.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  pkg_.Release(2);
  ASSERT_TRUE(pkg_.WaitEnded(2));

  for (const Outputs::Call& c : outputs.Calls()) {
    EXPECT_EQ(ShownFragment(c.lines), "") << "pass " << c.id << " showed the lines " << c.lines;
    EXPECT_EQ(ShownFragment(c.partial), "") << "pass " << c.id << " showed " << c.partial;
  }

  const auto rows = history.view.Get().rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->state, ui::PassState::kAbandoned);
  history.Select(rows[1]->id);
  ASSERT_TRUE(history.output.Get().text);
  EXPECT_EQ(*history.output.Get().text, kLinesShown) << "the pass that ended";
  history.Select(rows[0]->id);
  ASSERT_TRUE(history.output.Get().text);
  EXPECT_EQ(*history.output.Get().text,
            std::string(kLinesShown) + R"({"message":"still ******** waiting)")
      << "the pass cut short";
}

// A finding whose message quotes JSON holds the password escaped once more:
// decoded, it still spells it.
TEST_F(SecretSpellingTest, NeverShowsInAFindingsFields) {
  const std::string report =
      R"({"message":"Ошибка валидации ресурсов","validationErrors":[{"resourceType":"form",)"
      R"("resourcePath":"src/a.json","path":"$.auth","message":"sent {\"password\":\"p\\\\s\\\"s)"
      R"(\\/\\u00fc\\ud83d\\ude00\"}","level":"error"}]})"
      "\n";
  Print(1, report, "");
  usecase::sync::SyncUseCase sync(env_);
  const usecase::sync::SyncUseCase::Result got = sync.Exec(Params());
  ASSERT_FALSE(got.err) << got.err.Text();
  ASSERT_TRUE(got.findings);
  ASSERT_EQ(got.findings->size(), 1u) << got.output;
  EXPECT_EQ(got.findings->front().Message, R"(sent {"password":"********"})");
  EXPECT_EQ(ShownFragment(got.output), "") << got.output;
}

#endif  // _WIN32

}  // namespace
