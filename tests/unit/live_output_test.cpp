// A pass's output as shown while it runs: complete lines rewritten as the
// finished text has them, the incomplete last line as it stands, the password
// never shown, however the reads cut the output. The view is fed as in a pass:
// the runner's output (platform::RunOutput) masks the pieces it hands on.
#include "usecase/sync/live_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mask.h"
#include "platform/process.h"
#include "usecase/sync/parse_output.h"

namespace {

using usecase::sync::LiveOutput;

// What a view that appends `done` and shows `partial` last holds after the
// pieces.
struct View {
  std::string done;
  std::string partial;
  std::vector<std::string> partials;  // every partial the sink was given

  LiveOutput::Sink Sink() {
    return [this](std::string_view d, std::string_view p) {
      done.append(d);
      partial.assign(p);
      partials.emplace_back(p);
    };
  }
  std::string Shown() const { return done + partial; }
};

// The live view of a pass whose child writes the given reads.
class Pass {
 public:
  Pass(const std::string& pw, View& view)
      : live_(pw, view.Sink()), spec_(Spec(pw, live_)), output_(spec_) {}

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

std::string Finished(const std::string& raw, const std::string& pw) {
  return common::MaskSecret(usecase::sync::parseCommandOutput(common::MaskSecret(raw, pw)), pw);
}

constexpr char kOutput[] =
    "plain line\r\n"
    R"({"message":"Ошибка валидации ресурсов","validationErrors":[{"resourceType":"form","resourcePath":"src/a.json","path":"$.x","message":"нет","level":"error"}]})"
    "\n"
    R"({"message":"пароль s3cr\u0065t-pw в escape"})"
    "\n"
    "Redis password s3cret-pw rejected\n"
    "tail without line feed";

TEST(LiveOutput, EveryCutShowsTheFinishedLines) {
  const std::string raw = kOutput;
  const std::string pw = "s3cret-pw";
  const std::string finished = Finished(raw, pw);
  const std::size_t lastLine = raw.rfind('\n') + 1;
  for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
    View view;
    Pass pass(pw, view);
    pass.Read(std::string_view(raw).substr(0, cut));
    pass.Read(std::string_view(raw).substr(cut));
    // The lines done are the finished text's; the last is shown as it stands
    // (it holds no password, so nothing of it is held back at the end).
    ASSERT_EQ(view.done, finished.substr(0, finished.rfind('\n') + 1)) << "cut at " << cut;
    ASSERT_EQ(view.partial, raw.substr(lastLine)) << "cut at " << cut;
    for (const std::string& p : view.partials) {
      // Not even its start: what could begin it waits for the next read.
      ASSERT_EQ(p.find("s3cre"), std::string::npos) << "cut at " << cut << ": " << p;
    }
    ASSERT_EQ(view.done.find(pw), std::string::npos);
  }
}

TEST(LiveOutput, APasswordAcrossTwoReadsIsNeverShownInHalves) {
  View view;
  Pass pass("Hunter2!", view);
  pass.Read("aaaaHunt");
  EXPECT_EQ(view.Shown(), "aaaa");
  pass.Read("er2!cccc\nnext");
  EXPECT_EQ(view.done, "aaaa********cccc\n");
  EXPECT_EQ(view.partial, "next");
}

TEST(LiveOutput, AJsonLineIsRewrittenOnceItEnds) {
  View view;
  LiveOutput live("", view.Sink());
  live.Feed(R"({"message":"Гот)");
  EXPECT_EQ(view.done, "");
  EXPECT_EQ(view.partial, R"({"message":"Гот)");
  live.Feed("ово\"}\n");
  EXPECT_EQ(view.done, "Готово\n");
  EXPECT_EQ(view.partial, "");
}

TEST(LiveOutput, ALineBeyondTheLimitIsShownAsItStands) {
  View view;
  LiveOutput live("", view.Sink());
  const std::string json =
      R"({"message":")" + std::string(usecase::sync::kLiveLineLimit, 'x') + R"("})";
  live.Feed(json);
  EXPECT_EQ(view.partial.size(), usecase::sync::kLiveLineLimit);
  live.Feed("\n{\"message\":\"short\"}\n");
  // Its start is gone, so it cannot be decoded: its kept tail as it is, and
  // the lines after it rewritten as usual.
  EXPECT_EQ(view.done, json.substr(json.size() - usecase::sync::kLiveLineLimit) + "\nshort\n");
}

}  // namespace
