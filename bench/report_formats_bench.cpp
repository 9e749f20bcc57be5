// What each report format of `kv-workspace check` costs for a pass of 10,000
// findings (the goal: under 100 ms each): the findings as a configurator
// prints them for a package of forms, with Cyrillic messages, files in
// Cyrillic directories with spaces, a JSON path each and, for most, a line
// and column; one in ten is a warning. Run in a Release build:
//   kv_bench_report_formats [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "cli/report_formats.h"

namespace {

constexpr int kFindings = 10'000;

cli::CheckReport TenThousandFindings() {
  cli::CheckReport r;
  r.toolVersion = "1.4.2";
  r.settings = {"packages/заказы", "dev", "10.0.0.1:26379,10.0.0.2:26379", "mymaster"};
  r.packageDir = "/home/ci/Мои проекты/packages/заказы";
  r.workPackageDir = "packages/заказы";
  r.outcome = cli::CheckOutcome::kErrors;
  r.exitStatus = 1;
  r.duration = std::chrono::milliseconds(4321);
  r.validation.State = ui::ValidationStateErrors;
  r.validation.ErrCount = kFindings - kFindings / 10;
  r.validation.WarnCount = kFindings / 10;
  r.findings.reserve(kFindings);
  for (int i = 0; i < kFindings; ++i) {
    cli::CheckFinding f;
    const std::string file = "src/формы/заказ " + std::to_string(i / 20) + ".json";
    f.error = {"form", file, "$.fields[" + std::to_string(i % 20) + "].validation['обязательное']",
               "Поле «" + std::to_string(i) + "» обязательно для заполнения на этапе согласования",
               i % 10 == 9 ? "warn" : "error"};
    f.packageFile = file;
    f.workFile = "packages/заказы/" + file;
    if (i % 7 != 0) {
      f.line = static_cast<std::uint32_t>(10 + i % 400);
      f.column = static_cast<std::uint32_t>(1 + i % 30);
    }
    r.findings.push_back(std::move(f));
  }
  return r;
}

const cli::CheckReport& Report() {
  static const cli::CheckReport report = TenThousandFindings();
  return report;
}

void Format(benchmark::State& state, cli::ReportFormat format, cli::TextOptions text) {
  const cli::CheckReport& report = Report();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = cli::WriteReport(report, format, text);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["findings"] = static_cast<double>(report.findings.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(Format, text, cli::ReportFormat::kText, cli::TextOptions{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Format, text_colour, cli::ReportFormat::kText, cli::TextOptions{true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Format, json, cli::ReportFormat::kJson, cli::TextOptions{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Format, sarif, cli::ReportFormat::kSarif, cli::TextOptions{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Format, codequality, cli::ReportFormat::kCodeQuality, cli::TextOptions{})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Format, junit, cli::ReportFormat::kJUnit, cli::TextOptions{})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
