// The rules of when a pass begins, as scripts of inputs and what each gives.
// A script is a line of letter-coded inputs:
//   F  the first pass begins        W  the run watches
//   C:a  a change of entry a        C:a*3  a cycle that changed a and 2 more
//   N  "apply now"                  P / R  pause / resume
//   E  the pass under way ended     X  the pass loop's turn after its record
//   S  stop
// and what each input gives is written as "start change a+2" (a pass begins
// for a change of a and 2 more entries), "pause on 3", "end" (the pass's end
// is told with its record), "abandon", "stop", or "-" for nothing.
#include "usecase/watch/pass_scheduler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace watch = usecase::watch;
using watch::PassActions;
using watch::PassCause;
using watch::PassReason;
using watch::PassScheduler;

std::string ReasonText(const PassReason& r) {
  switch (r.cause) {
    case PassCause::kFirst:
      return "first";
    case PassCause::kManual:
      return "manual";
    case PassCause::kChange:
      return "change " + r.firstPath + "+" + std::to_string(r.further);
    case PassCause::kAfterPause:
      return "after-pause " + r.firstPath + "+" + std::to_string(r.further);
  }
  return "?";
}

std::string ActionsText(const PassActions& a) {
  std::vector<std::string> parts;
  if (a.pause) {
    parts.push_back(a.pause->paused ? "pause on " + std::to_string(a.pause->pending) : "pause off");
  }
  if (a.abandonPass) parts.push_back("abandon");
  if (a.endRun) parts.push_back("stop");
  if (a.reportEnd) parts.push_back("end");
  if (a.startPass) parts.push_back("start " + ReasonText(*a.startPass));
  if (parts.empty()) return "-";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " + " + parts[i];
  return out;
}

PassActions Feed(PassScheduler& s, const std::string& input) {
  if (input == "F") return s.FirstPass();
  if (input == "W") return s.Watching();
  if (input == "N") return s.ApplyNow();
  if (input == "P") return s.Pause();
  if (input == "R") return s.Resume();
  if (input == "E") return s.PassEnded();
  if (input == "X") return s.NextPass();
  if (input == "S") return s.Stop();
  if (input.rfind("C:", 0) == 0) {
    std::string path = input.substr(2);
    std::int64_t entries = 1;
    if (const auto star = path.find('*'); star != std::string::npos) {
      entries = std::stoll(path.substr(star + 1));
      path.resize(star);
    }
    return s.Change({PassCause::kChange, path, entries - 1});
  }
  ADD_FAILURE() << "unknown input " << input;
  return {};
}

// What each input of `script` gives, joined by " | ".
std::string Play(PassScheduler& s, const std::string& script) {
  std::istringstream in(script);
  std::string input, out;
  while (in >> input) {
    if (!out.empty()) out += " | ";
    out += ActionsText(Feed(s, input));
  }
  return out;
}

struct Case {
  const char* name;
  const char* script;
  const char* gives;
};

const Case kCases[] = {
    // The watch loop.
    {"a change starts a pass, which ends its loop", "F E W C:a E X",
     "start first | end | - | start change a+0 | end | -"},
    {"the first pass waits for nothing", "F E", "start first | end"},
    {"changes during a pass fold into exactly one more, with their entries",
     "F E W C:a C:b C:c*3 C:d E X E X",
     "start first | end | - | start change a+0 | - | - | - | end | start change b+4 | end | -"},
    {"a cycle's entries count in its own pass", "F E W C:a*40 E X",
     "start first | end | - | start change a+39 | end | -"},
    {"a change while the record is taken is the loop's next pass", "F E W C:a E C:b X E X",
     "start first | end | - | start change a+0 | end | - | start change b+0 | end | -"},
    {"a change during the first pass follows it on a loop of its own", "F C:a E",
     "start first | - | end + start change a+0"},

    // Apply now.
    {"apply now before the run watches does nothing", "F N E N W N E X",
     "start first | - | end | - | - | start manual | end | -"},
    {"apply now during a pass is exactly one more, however often", "F E W N N N C:a E X E X",
     "start first | end | - | start manual | - | - | - | end | start manual | end | -"},
    {"apply now takes the place of changes owed", "F E W C:a C:b N E X E X",
     "start first | end | - | start change a+0 | - | - | end | start manual | end | -"},
    {"changes after an owed apply now do not count", "F E W C:a N C:b*5 E X E X",
     "start first | end | - | start change a+0 | - | - | end | start manual | end | -"},

    // The pause.
    {"a pause without changes ends with no pass", "F E W P R",
     "start first | end | - | pause on 0 | pause off"},
    {"changes while paused are counted by entry and applied in one pass", "F E W P C:a C:b*2 R E X",
     "start first | end | - | pause on 0 | pause on 1 | pause on 3 | "
     "pause off + start after-pause a+2 | end | -"},
    {"a pass owed for changes waits with them", "F E W C:a C:b P E X R E X",
     "start first | end | - | start change a+0 | - | pause on 1 | end | - | "
     "pause off + start after-pause b+0 | end | -"},
    {"a pass asked for still runs after the pause", "F E W C:a N P E X E X R",
     "start first | end | - | start change a+0 | - | pause on 0 | end | start manual | end | - | "
     "pause off"},
    {"apply now while paused applies what was held and stays paused", "F E W P C:a N C:b E X R",
     "start first | end | - | pause on 0 | pause on 1 | pause on 0 + start manual | pause on 1 | "
     "end | - | pause off + start after-pause b+0"},
    {"a resume during a pass owes the pass after the pause", "F E W N P C:a R E X E X",
     "start first | end | - | start manual | pause on 0 | pause on 1 | pause off | end | "
     "start after-pause a+0 | end | -"},
    {"a pause during the first pass holds the first change", "F P E W C:a R E X",
     "start first | pause on 0 | end | - | pause on 1 | pause off + start after-pause a+0 | "
     "end | -"},
    {"pausing twice or resuming twice changes nothing", "F E W P P R R",
     "start first | end | - | pause on 0 | - | pause off | -"},

    // The stop, at every stage.
    {"a stop before the first pass begins", "S F E W C:a N P", "stop | - | - | - | - | - | -"},
    {"a stop during the first pass abandons it", "F S E", "start first | abandon + stop | -"},
    {"a stop while watching idle", "F E W S C:a", "start first | end | - | stop | -"},
    {"a stop during a pass drops what it owed", "F E W C:a C:b S E X C:c N R",
     "start first | end | - | start change a+0 | - | abandon + stop | - | - | - | - | -"},
    {"a stop while the record is taken ends the loop", "F E W C:a E C:b S X",
     "start first | end | - | start change a+0 | end | - | stop | -"},
    {"a stop while paused ends the pause", "F E W P C:a S R",
     "start first | end | - | pause on 0 | pause on 1 | pause off + stop | -"},
    {"a second stop does nothing", "F E W S S", "start first | end | - | stop | -"},
};

TEST(PassScheduler, Rules) {
  for (const Case& c : kCases) {
    PassScheduler s;
    EXPECT_EQ(Play(s, c.script), c.gives) << c.name << "\n  script: " << c.script;
  }
}

// Every sequence of up to seven inputs, as the use case could feed them (an
// end only for a pass under way, the loop's turn only after a loop's pass
// ended), against what must always hold: passes never overlap, a change or
// an apply now seen while not paused is applied by a pass that begins at or
// after it, one held back by the pause is applied once resumed, and nothing
// happens after the stop.
class Model {
 public:
  enum class Input { kChange, kApplyNow, kPause, kResume, kEnded, kNext, kStop };

  Model() {
    const PassActions first = s_.FirstPass();
    underWay_ = first.startPass.has_value();
    lastStart_ = step_++;
    std::string fault;
    Feed(Input::kEnded, fault);
    s_.Watching();
  }

  // Feeds the input if the use case could; false otherwise.
  bool Feed(Input in, std::string& fault) {
    PassActions a;
    switch (in) {
      case Input::kChange:
        if (!s_.stopped()) {
          if (!s_.paused()) {
            change_ = step_;
          } else if (held_ < 0) {
            held_ = step_;
          }
        }
        a = s_.Change({PassCause::kChange, "a", 0});
        break;
      case Input::kApplyNow:
        if (!s_.stopped()) {
          manual_ = step_;
          held_ = -1;
        }
        a = s_.ApplyNow();
        break;
      case Input::kPause:
        // A pass owed for changes is held back with them; one asked for
        // is not.
        if (!s_.stopped() && !s_.paused() && manual_ <= lastStart_ && change_ > lastStart_) {
          held_ = change_;
          change_ = -1;
        }
        a = s_.Pause();
        break;
      case Input::kResume:
        if (!s_.stopped() && s_.paused() && held_ >= 0) {
          change_ = step_;
          held_ = -1;
        }
        a = s_.Resume();
        break;
      case Input::kEnded:
        if (!underWay_) return false;
        a = s_.PassEnded();
        underWay_ = false;
        awaitingTurn_ = !s_.stopped() && loop_;
        break;
      case Input::kNext:
        if (!awaitingTurn_) return false;
        awaitingTurn_ = false;
        a = s_.NextPass();
        if (!a.startPass) loop_ = false;
        break;
      case Input::kStop: {
        const bool wasUnderWay = underWay_;
        a = s_.Stop();
        if (a.endRun) {
          if (a.abandonPass != wasUnderWay)
            fault = "the stop did not abandon exactly the pass under way";
          underWay_ = awaitingTurn_ = loop_ = false;
        }
        break;
      }
    }
    if (stoppedBefore_ && a != PassActions{}) fault = "an action after the stop";
    stoppedBefore_ = s_.stopped();
    if (a.startPass) {
      if (underWay_ || awaitingTurn_) fault = "two passes of one run at once";
      underWay_ = true;
      loop_ = true;
      lastStart_ = step_;
    }
    ++step_;
    return true;
  }

  // Lets the loop run out: every owed pass begins and ends; then says what
  // was not applied.
  std::string DrainAndLost() {
    std::string fault;
    for (int guard = 0; guard < 10 && (underWay_ || awaitingTurn_); ++guard) {
      Feed(underWay_ ? Input::kEnded : Input::kNext, fault);
    }
    if (!fault.empty() || s_.stopped()) return fault;
    if (change_ > lastStart_) return "a change never applied";
    if (manual_ > lastStart_) return "an apply now never applied";
    if (!s_.paused() && held_ >= 0) return "a held change lost at the resume";
    return "";
  }

 private:
  PassScheduler s_;
  int step_ = 0;
  bool underWay_ = false;
  bool awaitingTurn_ = false;  // a loop's pass ended; its turn comes
  bool loop_ = false;
  bool stoppedBefore_ = false;
  int lastStart_ = -1;
  // The latest change and apply now seen while not paused (a pass that
  // begins at or after them applies them), and the first change held back.
  int change_ = -1;
  int manual_ = -1;
  int held_ = -1;
};

TEST(PassScheduler, NoSequenceOverlapsPassesOrLosesAChange) {
  constexpr int kInputs = 7;
  constexpr int kLength = 7;
  std::vector<int> seq(kLength, 0);
  int checked = 0;
  for (;;) {
    Model m;
    std::string fault, script;
    bool valid = true;
    for (int i = 0; i < kLength && valid && fault.empty(); ++i) {
      valid = m.Feed(static_cast<Model::Input>(seq[i]), fault);
      script += "CNPRExS"[seq[i]];
    }
    if (valid) {
      ++checked;
      if (fault.empty()) fault = m.DrainAndLost();
      ASSERT_EQ(fault, "") << "after F E W " << script;
    }
    int i = 0;
    while (i < kLength && ++seq[i] == kInputs) seq[i++] = 0;
    if (i == kLength) break;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
