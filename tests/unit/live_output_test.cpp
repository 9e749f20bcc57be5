// A pass's output as shown while it runs: the stream cut into complete lines
// and the incomplete last one, however the reads cut it, the password never
// shown; and the view's tail, which rewrites the lines as the finished text
// has them, only when asked, and only what it can still show. The stream is
// fed as in a pass: the runner's output (platform::RunOutput) masks the
// pieces it hands on.
#include "usecase/sync/live_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/mask.h"
#include "platform/process.h"
#include "usecase/sync/parse_output.h"

namespace {

using usecase::sync::LiveOutput;
using usecase::sync::LiveTail;

// What LiveOutput's sink was told.
struct Lines {
  std::string lines;                  // every complete line, joined
  std::string partial;                // the last partial
  std::vector<std::string> partials;  // every partial given
  int calls = 0;

  LiveOutput::Sink Sink() {
    return [this](std::string_view l, std::string_view p) {
      lines.append(l);
      partial.assign(p);
      partials.emplace_back(p);
      ++calls;
    };
  }
};

// The live view of a pass whose child writes the given reads.
class Pass {
 public:
  Pass(const std::string& pw, LiveOutput::Sink sink)
      : live_(std::move(sink)), spec_(Spec(pw, live_)), output_(spec_) {}

  void Read(std::string_view bytes) { output_.Add(bytes, false); }

 private:
  static platform::ProcessSpec Spec(const std::string& pw, LiveOutput& live) {
    platform::ProcessSpec spec;
    spec.maskSecret = pw;
    spec.onOutput = [&live](std::string_view piece) { live.Feed(piece); };
    return spec;
  }

  LiveOutput live_;
  platform::ProcessSpec spec_;
  platform::RunOutput output_;
};

// The finished text of `raw`, as a pass makes it.
std::string Finished(const std::string& raw, const std::string& pw) {
  return common::MaskSecret(usecase::sync::parseCommandOutput(common::MaskSecret(raw, pw)), pw);
}

LiveTail::Mask MaskFor(const std::string& pw) {
  return [pw](std::string_view text) { return common::MaskSecret(text, pw); };
}

constexpr char kPw[] = "s3cret-pw";
constexpr char kOutput[] =
    "plain line\r\n"
    R"({"message":"Ошибка валидации ресурсов","validationErrors":[{"resourceType":"form","resourcePath":"src/a.json","path":"$.x","message":"нет","level":"error"}]})"
    "\n"
    R"({"message":"пароль s3cr\u0065t-pw в escape"})"
    "\n"
    "Redis password s3cret-pw rejected\n"
    "tail without line feed";

TEST(LiveOutput, EveryCutGivesTheLinesAsPrinted) {
  const std::string raw = kOutput;
  const std::string masked = common::MaskSecret(raw, kPw);
  const std::size_t lastLine = masked.rfind('\n') + 1;
  for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
    Lines seen;
    Pass pass(kPw, seen.Sink());
    pass.Read(std::string_view(raw).substr(0, cut));
    pass.Read(std::string_view(raw).substr(cut));
    ASSERT_EQ(seen.lines, masked.substr(0, lastLine)) << "cut at " << cut;
    ASSERT_EQ(seen.partial, masked.substr(lastLine)) << "cut at " << cut;
    for (const std::string& p : seen.partials) {
      // Not even its start: what could begin it waits for the next read.
      ASSERT_EQ(p.find("s3cre"), std::string::npos) << "cut at " << cut << ": " << p;
    }
  }
}

TEST(LiveOutput, APasswordAcrossTwoReadsIsNeverShownInHalves) {
  Lines seen;
  Pass pass("Hunter2!", seen.Sink());
  pass.Read("aaaaHunt");
  EXPECT_EQ(seen.lines + seen.partial, "aaaa");
  pass.Read("er2!cccc\nnext");
  EXPECT_EQ(seen.lines, "aaaa********cccc\n");
  EXPECT_EQ(seen.partial, "next");
}

// Each read tells the sink once, or twice when it ends a line begun before
// it and holds more lines: first that line alone, with no partial, which is
// the output as it stood had the read ended there.
TEST(LiveOutput, EachReadTellsTheSinkAtMostTwice) {
  struct Case {
    const char* name;
    std::vector<const char*> reads;
    std::vector<std::pair<std::string, std::string>> calls;  // lines, partial
  };
  const Case cases[] = {
      {"lines only", {"a\nb\n"}, {{"a\nb\n", ""}}},
      {"a partial grows", {"ab", "cd"}, {{"", "ab"}, {"", "abcd"}}},
      {"a partial ends", {"ab", "c\nde"}, {{"", "ab"}, {"abc\n", "de"}}},
      {"a partial ends, more lines follow",
       {"ab", "c\nd\ne\nf"},
       {{"", "ab"}, {"abc\n", ""}, {"d\ne\n", "f"}}},
      {"an empty read", {"ab", ""}, {{"", "ab"}}},
      {"a lone line feed", {"ab", "\n"}, {{"", "ab"}, {"ab\n", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> calls;
    LiveOutput live([&](std::string_view l, std::string_view p) {
      calls.emplace_back(std::string(l), std::string(p));
    });
    for (const char* read : c.reads) live.Feed(read);
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(LiveOutput, ALineBeyondTheLimitKeepsItsTail) {
  Lines seen;
  LiveOutput live(seen.Sink());
  const std::string line = "{" + std::string(usecase::sync::kLiveLineLimit, 'x') + "ÿ";
  live.Feed(line);
  EXPECT_EQ(seen.partial, line.substr(line.size() - usecase::sync::kLiveLineLimit));
  live.Feed("y");
  EXPECT_EQ(seen.partial.size(), usecase::sync::kLiveLineLimit);
  EXPECT_TRUE(seen.partial.ends_with("ÿy"));
  // In one read too.
  live.Feed("\n" + line);
  EXPECT_EQ(seen.partial, line.substr(line.size() - usecase::sync::kLiveLineLimit));
  EXPECT_EQ(seen.lines.size(), usecase::sync::kLiveLineLimit + 1);
}

// Every cut of the output into two reads, and the view caught up after the
// first read, after the second, or only at the end: it shows the finished
// text's lines, masked, and the last line as it stands.
TEST(LiveTail, ShowsTheFinishedLinesHoweverTheReadsCutThem) {
  const std::string raw = kOutput;
  const std::string finished = Finished(raw, kPw);
  const std::string finishedLines = finished.substr(0, finished.rfind('\n') + 1);
  const std::string lastLine = raw.substr(raw.rfind('\n') + 1);
  for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
    for (const bool catchUpBetween : {false, true}) {
      LiveTail tail(1 << 20, MaskFor(kPw));
      Pass pass(kPw, [&tail](std::string_view l, std::string_view p) { tail.Add(l, p); });
      pass.Read(std::string_view(raw).substr(0, cut));
      if (catchUpBetween) tail.CatchUp();
      pass.Read(std::string_view(raw).substr(cut));
      tail.CatchUp();
      ASSERT_EQ(tail.text(), finishedLines) << "cut at " << cut << ", " << catchUpBetween;
      ASSERT_EQ(tail.partial(), lastLine) << "cut at " << cut;
      ASSERT_EQ(tail.leftOut(), 0u);
      ASSERT_EQ(tail.text().find(kPw), std::string::npos);
    }
  }
}

TEST(LiveTail, RewritesOnlyWhenAskedAndThenOnce) {
  std::string masked;  // what the mask was handed: every rewritten piece
  LiveTail tail(1 << 20, [&](std::string_view text) {
    masked.append(text);
    return std::string(text);
  });
  tail.Add("", R"({"message":"Гот)");
  tail.Add("", R"({"message":"Готово"})");
  tail.CatchUp();
  EXPECT_EQ(tail.text(), "");
  EXPECT_EQ(tail.partial(), R"({"message":"Готово"})");
  tail.Add("{\"message\":\"Готово\"}\n", "");
  EXPECT_EQ(tail.text(), "");
  EXPECT_EQ(masked, "");
  tail.CatchUp();
  EXPECT_EQ(tail.text(), "Готово\n");
  tail.CatchUp();
  EXPECT_EQ(masked, "Готово\n");
}

// A line of `n`: its number in Cyrillic digits' company, so that a cut
// inside a character would show.
std::string Line(int n) { return "строка " + std::to_string(n) + " ж\n"; }
std::string JsonLine(int n) { return R"({"message":"сообщение )" + std::to_string(n) + "\"}\n"; }

// Bursts of lines as the runner hands them, the view catching up now and
// then: whatever it shows is the end of the finished text with nothing left
// out in between, no less than the rewrite of the lines of the last `keep`
// bytes printed (or `keep` bytes of it), and the count of what went before
// adds up.
TEST(LiveTail, ShowsAnUnbrokenEndOfTheOutput) {
  struct Case {
    const char* name;
    std::string (*line)(int);
    int lines;
    int catchUpEvery;  // pieces between two catch-ups; 0: only at the end
  };
  const Case cases[] = {
      {"plain lines, caught up at the end only", Line, 5000, 0},
      {"plain lines, caught up after every piece", Line, 5000, 1},
      {"plain lines, caught up now and then", Line, 5000, 7},
      {"JSON lines, caught up at the end only", JsonLine, 5000, 0},
      {"JSON lines, caught up now and then", JsonLine, 5000, 5},
      {"fewer bytes than kept", Line, 30, 2},
  };
  constexpr std::size_t kKeep = 4096;
  for (const Case& c : cases) {
    // The output, and the finished text of its first n lines.
    std::string raw;
    std::string finished;
    std::vector<std::size_t> rawEnd{0};
    std::vector<std::size_t> finishedEnd{0};
    for (int n = 0; n < c.lines; ++n) {
      raw += c.line(n);
      finished += usecase::sync::RewriteLines(c.line(n));
      rawEnd.push_back(raw.size());
      finishedEnd.push_back(finished.size());
    }
    ASSERT_EQ(finished, usecase::sync::parseCommandOutput(raw)) << c.name;
    LiveTail tail(kKeep, nullptr);
    LiveOutput live([&tail](std::string_view l, std::string_view p) { tail.Add(l, p); });
    // What the view must show once `lines` lines are complete: the rewrite
    // of those that hold their last kKeep bytes, or kKeep bytes of it.
    const auto least = [&](std::size_t lines) {
      const std::size_t keepFrom = rawEnd[lines] > kKeep ? rawEnd[lines] - kKeep : 0;
      const auto first =
          std::upper_bound(rawEnd.begin(), rawEnd.begin() + static_cast<std::ptrdiff_t>(lines) + 1,
                           keepFrom) -
          rawEnd.begin() - 1;
      return finishedEnd[lines] - finishedEnd[static_cast<std::size_t>(first)];
    };
    std::mt19937 random(7);
    std::size_t at = 0;
    std::size_t complete = 0;  // lines
    for (int piece = 1; at < raw.size(); ++piece) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 700)(random);
      live.Feed(std::string_view(raw).substr(at, size));
      at = std::min(raw.size(), at + size);
      while (complete < static_cast<std::size_t>(c.lines) && rawEnd[complete + 1] <= at) {
        ++complete;
      }
      if (c.catchUpEvery > 0 && piece % c.catchUpEvery == 0) {
        tail.CatchUp();
        const std::string_view printed =
            std::string_view(finished).substr(0, finishedEnd[complete]);
        ASSERT_TRUE(printed.ends_with(tail.text())) << c.name << " at " << at;
        ASSERT_GE(tail.text().size(), std::min(least(complete), kKeep)) << c.name << " at " << at;
        ASSERT_EQ(tail.partial(), raw.substr(rawEnd[complete], at - rawEnd[complete])) << c.name;
      }
    }
    tail.CatchUp();
    ASSERT_TRUE(finished.ends_with(tail.text())) << c.name;
    EXPECT_EQ(tail.partial(), "") << c.name;
    EXPECT_GE(tail.text().size(), std::min(least(complete), kKeep)) << c.name;
    EXPECT_LE(tail.text().size(), kKeep + 3) << c.name;  // back to a character's start
    if (c.line == Line) {
      // A rewrite that changes nothing: every byte is shown or counted.
      EXPECT_EQ(tail.leftOut() + tail.text().size(), raw.size()) << c.name;
    }
    EXPECT_EQ(tail.leftOut() == 0, tail.text() == finished) << c.name;
  }
}

// A burst of megabytes costs one rewrite of what can still be shown.
TEST(LiveTail, ABurstIsRewrittenOnlyWhereItCanBeShown) {
  constexpr std::size_t kKeep = 64 * 1024;
  std::size_t rewritten = 0;
  LiveTail tail(kKeep, [&](std::string_view text) {
    rewritten += text.size();
    return std::string(text);
  });
  std::string piece;
  for (int n = 0; piece.size() < 60000; ++n) piece += JsonLine(n);
  for (int i = 0; i < 300; ++i) tail.Add(piece, "");
  tail.CatchUp();
  EXPECT_GT(rewritten, 0u);
  // No more than the kept lines rewrite to (a JSON line's message is
  // shorter than its line).
  EXPECT_LE(rewritten, kKeep + 100);
  EXPECT_GT(tail.leftOut(), 299 * piece.size() - kKeep);
}

}  // namespace
