// The tab "Находки" with a pass of 100,000 findings: the rewrite that
// decodes them (parseCommandOutputWithFindings, the yardstick: every pass
// pays for it already), the view model's rows built from the pass's end
// (Findings::PassEnded, for a first pass and for one compared with a pass
// before it, a tenth of its findings changed), then the Qt table's reset over
// those rows and the drawing of what is visible (offscreen), and the work a
// choice costs: a search, a sort, copying every row. Then Ctrl+C of 1,000
// findings in one form of 2 MiB on disk: their places found in one reading of
// the file (OpenFindingUseCase::LocateAll), the whole copy on the model's
// thread (Findings::Copy), against reading and parsing the file once per
// finding (common::LocateJsonValue for each path, ten of them timed). Best of
// ROUNDS each; the process's peak resident memory after each stage.
//   kv_bench_findings [FINDINGS] [ROUNDS]
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_locate.h"
#include "gui/findings_tab.h"
#include "peak_rss.h"
#include "platform/env.h"
#include "ui/findings.h"
#include "usecase/findings/open_finding_usecase.h"
#include "usecase/sync/parse_output.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace watch = usecase::watch;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The best time of `rounds` runs of `run`; `before` prepares each run
// untimed.
double Best(int rounds, const std::function<void()>& before, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    if (before) before();
    const auto begin = Clock::now();
    run();
    best = std::min(best, Millis(Clock::now() - begin));
  }
  return best;
}

// A configurator's output: lines of ten findings each, every fourth line a
// plain one between them. `changed` alters every tenth finding's message, as a
// later pass that fixed some and found others would print it.
std::string Output(int findings, bool changed) {
  static const char* const kLevels[] = {"error", "warn", "warn", "info"};
  std::string out;
  out.reserve(static_cast<std::size_t>(findings) * 230);
  char buf[512];
  for (int i = 0; i < findings;) {
    if ((i / 10) % 4 == 3) {
      std::snprintf(buf, sizeof buf, "    at apply (/home/dev/pkg/lib/apply.js:%d:17)\n", i % 977);
      out += buf;
    }
    out += R"({"level":"error","message":"Ошибка валидации ресурсов","validationErrors":[)";
    for (int k = 0; k < 10 && i < findings; ++k, ++i) {
      if (k > 0) out += ',';
      std::snprintf(
          buf, sizeof buf,
          R"j({"resourceType":"%s","resourcePath":"src/forms/форма-%d.json","path":"$.fields[%d].title","message":"Поле \"title\" обязательно (%d%s)","level":"%s"})j",
          i % 7 == 0 ? "script" : "form", i / 10, k, i, changed && i % 10 == 0 ? ", снова" : "",
          kLevels[i % 4]);
      out += buf;
    }
    out += "]}\n";
  }
  return out;
}

// The pass's end as the watch loop hands it on: the findings moved, as
// SyncUseCase moves them, not copied.
watch::PassEnd End(std::uint64_t id, usecase::sync::ParsedOutput parsed) {
  watch::PassEnd end;
  end.start.id = id;
  end.outcome = watch::PassOutcome::kDone;
  end.output = std::move(parsed.text);
  end.findings = std::make_shared<const std::vector<usecase::sync::ValidationError>>(
      std::move(parsed.findings));
  end.findingsLeftOut = parsed.findingsLeftOut;
  return end;
}

// A form of `entries` fields, as a big package holds one: each with an id, a
// Cyrillic title, rules and a nested object, one a line, CRLF line ends.
std::string Form(int entries) {
  std::string text = "{\r\n  \"title\": \"Заказ\",\r\n  \"fields\": [\r\n";
  char buf[512];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(
        buf, sizeof buf,
        R"(    {"id": "field-%d", "title": "Поле номер %d", "rules": [%d, {"min": 1, "max": 80}], "meta": {"group": "g%d", "hidden": false}}%s)",
        i, i, i % 97, i % 13, i + 1 < entries ? ",\r\n" : "\r\n");
    text += buf;
  }
  text += "  ]\r\n}\r\n";
  return text;
}

double MiB(long long kib) { return static_cast<double>(kib) / 1024.0; }

// Bytes of the heap in use now.
double HeapMiB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const long long rssStart = bench::PeakRssKiB();

  const std::string first = Output(count, false);
  const std::string second = Output(count, true);
  const long long rssInputs = bench::PeakRssKiB();

  usecase::sync::ParsedOutput parsed;
  const double parseMs =
      Best(rounds, nullptr, [&] { parsed = usecase::sync::parseCommandOutputWithFindings(first); });
  if (parsed.findings.size() != static_cast<std::size_t>(count) || parsed.findingsLeftOut != 0) {
    std::fprintf(stderr, "decoded %zu findings, %zu left out\n", parsed.findings.size(),
                 parsed.findingsLeftOut);
    return 1;
  }
  const double rewrittenMiB = static_cast<double>(parsed.text.size()) / (1 << 20);
  const watch::PassEnd end1 = End(1, std::move(parsed));
  const watch::PassEnd end2 = End(2, usecase::sync::parseCommandOutputWithFindings(second));
  const long long rssParsed = bench::PeakRssKiB();

  std::unique_ptr<ui::Findings> model;
  const double firstMs = Best(
      rounds, [&] { model = std::make_unique<ui::Findings>(); }, [&] { model->PassEnded(end1); });
  const double nextMs = Best(
      rounds,
      [&] {
        model = std::make_unique<ui::Findings>();
        model->PassEnded(end1);
      },
      [&] { model->PassEnded(end2); });
  // What the model keeps of a pass compared with the one before: its rows,
  // the order shown and the fixed ones (the findings are the pass's own).
  model.reset();
  const double heapBefore = HeapMiB();
  model = std::make_unique<ui::Findings>();
  model->PassEnded(end1);
  model->PassEnded(end2);
  const double modelHeap = HeapMiB() - heapBefore;
  const ui::FindingsView view = model->view.Get();
  std::size_t fresh = 0;
  for (const ui::FindingRow& r : view.table->rows) fresh += r.isNew;
  const long long rssModel = bench::PeakRssKiB();

  // The table as the tab has it, shown offscreen at the size of the README's
  // picture.
  gui::FindingsTableModel tableModel;
  gui::FindingsTableView table(&tableModel);
  table.resize(960, 300);
  table.show();
  QCoreApplication::processEvents();
  ui::FindingsView emptied;
  const double resetMs = Best(
      rounds,
      [&] {
        tableModel.setView(emptied);
        table.viewport()->repaint();
      },
      [&] {
        tableModel.setView(view);
        table.viewport()->repaint();
      });
  const double bottomMs = Best(
      rounds, [&] { table.verticalScrollBar()->setValue(0); },
      [&] {
        table.scrollToBottom();
        table.viewport()->repaint();
      });
  const long long rssTable = bench::PeakRssKiB();

  const double searchMs = Best(
      rounds, [&] { model->SetSearch(""); }, [&] { model->SetSearch("СНОВА"); });
  const std::size_t found = model->view.Get().shown->size();
  model->SetSearch("");
  const double sortMs = Best(
      rounds, [&] { model->SetSort(-1, false); }, [&] { model->SetSort(ui::kFileColumn, true); });
  std::vector<std::uint32_t> all(view.table->rows.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  std::string copied;
  const double copyMs =
      Best(rounds, nullptr, [&] { copied = ui::FindingsCopyText(*view.table, all); });

  // Ctrl+C of 1,000 findings, all in one form of 2 MiB in a package on disk.
  constexpr int kLocated = 1000;
  char dirTemplate[] = "/tmp/kv-bench-findings-XXXXXX";
  const std::string pkg = mkdtemp(dirTemplate);
  std::filesystem::create_directories(pkg + "/src/forms");
  const std::string formText = Form(15000);
  std::ofstream(pkg + "/src/forms/big.json", std::ios::binary) << formText;
  std::vector<usecase::sync::ValidationError> located;
  for (int i = 0; i < kLocated; ++i) {
    const int field = i * 15;  // spread over the whole form
    located.push_back({"form", "src/forms/big.json",
                       "$.fields[" + std::to_string(field) + (i % 2 ? "].meta.group" : "].title"),
                       "обязательное поле", "error"});
  }
  std::vector<const usecase::sync::ValidationError*> locatedPtrs;
  for (const auto& f : located) locatedPtrs.push_back(&f);
  usecase::findings::OpenFindingUseCase opener(platform::Env::Default());
  const ui::FindingsLocator locate = ui::LocatorOf(opener);
  std::vector<ui::FindingPlace> places;
  const double locateAllMs = Best(rounds, nullptr, [&] { places = locate(pkg, locatedPtrs); });
  std::size_t placed = 0;
  for (const auto& p : places) placed += p.has_value();
  // The yardstick: the file read and parsed once per finding. Ten are timed.
  constexpr int kPerPathTimed = 10;
  const auto perPathBegin = Clock::now();
  for (int i = 0; i < kPerPathTimed; ++i) {
    const int f = i * (kLocated / kPerPathTimed);
    std::ifstream in(pkg + "/src/forms/big.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = common::LocateJsonValue(text, located[f].Path);
    if (!at || !places[f] || at->line != static_cast<int>(places[f]->first) ||
        at->column != static_cast<int>(places[f]->second)) {
      std::fprintf(stderr, "finding %d placed differently\n", f);
      return 1;
    }
  }
  const double perPathMs = Millis(Clock::now() - perPathBegin) / kPerPathTimed;
  // The whole copy as Ctrl+C makes it: on the model's thread, until the text
  // is handed over.
  ui::Findings copyModel;
  watch::PassEnd locatedEnd;
  locatedEnd.start.id = 1;
  locatedEnd.start.packageRoot = pkg;
  locatedEnd.findings =
      std::make_shared<const std::vector<usecase::sync::ValidationError>>(located);
  locatedEnd.reported = true;
  copyModel.PassEnded(locatedEnd);
  std::vector<std::uint32_t> locatedRows(kLocated);
  for (std::uint32_t i = 0; i < locatedRows.size(); ++i) locatedRows[i] = i;
  std::mutex copyMu;
  std::condition_variable copyDone;
  std::string copiedLocated;
  const double copyLocatedMs = Best(
      rounds,
      [&] {
        std::lock_guard lock(copyMu);
        copiedLocated.clear();
      },
      [&] {
        copyModel.Copy(copyModel.view.Get().table, locatedRows, locate,
                       [&](const std::string& text) {
                         std::lock_guard lock(copyMu);
                         copiedLocated = text;
                         copyDone.notify_all();
                       });
        std::unique_lock lock(copyMu);
        copyDone.wait(lock, [&] { return !copiedLocated.empty(); });
      });
  std::filesystem::remove_all(pkg);
  const long long rssEnd = bench::PeakRssKiB();

  std::printf("findings: %d; output %.1f MiB, rewritten %.1f MiB; best of %d\n", count,
              static_cast<double>(first.size()) / (1 << 20), rewrittenMiB, rounds);
  const auto row = [](const std::string& what, double value, const char* unit) {
    std::printf("  %-58s %8.1f %s\n", what.c_str(), value, unit);
  };
  char buf[160];
  row("rewrite with findings (parseCommandOutputWithFindings)", parseMs, "ms");
  row("view model rows, first pass (Findings::PassEnded)", firstMs, "ms");
  std::snprintf(buf, sizeof buf, "view model rows, next pass (%zu new, %zu fixed)", fresh,
                view.table->fixed.size());
  row(buf, nextMs, "ms");
  row("Qt table model reset and drawing of the visible rows", resetMs, "ms");
  row("scroll to the last row and draw", bottomMs, "ms");
  std::snprintf(buf, sizeof buf, "search (%zu rows found)", found);
  row(buf, searchMs, "ms");
  row("sort by file, descending", sortMs, "ms");
  std::snprintf(buf, sizeof buf, "copied text of every row (%.1f MiB)",
                static_cast<double>(copied.size()) / (1 << 20));
  row(buf, copyMs, "ms");
  std::printf("Ctrl+C of %d findings in one form of %.1f MiB on disk (%zu placed):\n", kLocated,
              static_cast<double>(formText.size()) / (1 << 20), placed);
  row("their places, one reading of the file (LocateAll)", locateAllMs, "ms");
  row("the copy until its text is handed over (Findings::Copy)", copyLocatedMs, "ms");
  std::snprintf(buf, sizeof buf, "a reading per finding (%d timed, x%d)", kPerPathTimed, kLocated);
  row(buf, perPathMs * kLocated, "ms");
  row("heap the view model keeps for two passes", modelHeap, "MiB");
  std::printf(
      "  peak RSS (MiB): start %.1f, inputs %.1f, decoded %.1f, model %.1f, table %.1f, "
      "end %.1f\n",
      MiB(rssStart), MiB(rssInputs), MiB(rssParsed), MiB(rssModel), MiB(rssTable), MiB(rssEnd));
  return 0;
}
