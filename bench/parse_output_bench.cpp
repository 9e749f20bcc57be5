// Throughput of the configurator-output rewriting.
//   kv_bench_parse generate FILE MB   writes a configurator-like output
//   kv_bench_parse run FILE           rewrites it; prints MB/s of the rewrite
//                                     and of merely splitting it into lines,
//                                     and the peak resident memory
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "usecase/sync/parse_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// Draws three numbers from rng, which the other two line makers don't use, so adding or dropping a
// draw here also changes which kinds of line Generate picks afterwards.
std::string MessageLine(std::mt19937& rng, int i) {
  char buf[512];
  std::snprintf(
      buf, sizeof buf,
      R"({"level":"info","time":"2026-12-16T01:%02d:%02d.%03dZ","message":"Ресурс src/forms/заявка-%d.json применён \"ok\"","context":{"resource":"form","id":%d,"tags":["a","b"]}})",
      static_cast<int>(rng() % 60), static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000), i,
      i);
  return buf;
}

std::string ValidationLine(int i) {
  std::string line =
      R"({"level":"error","message":"Ошибка валидации ресурсов","validationErrors":[)";
  for (int k = 0; k < 3; ++k) {
    if (k > 0) line += ',';
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        R"({"resourceType":"form","resourcePath":"src/forms/форма-%d.json","path":"$.fields[%d].title","message":"поле \"title\" обязательно\n\u0421м. документацию","level":"%s"})",
        i, k, k == 0 ? "error" : "warn");
    line += buf;
  }
  return line + "]}";
}

// Not JSON, unlike the other two kinds. The remainder keeps the number within 0..976: i = 1000
// gives apply.js:23:17.
std::string PlainLine(int i) {
  return "    at Object.<anonymous> "
         "(/home/dev/pkg/node_modules/@kv/configurator-cli/lib/apply.js:" +
         std::to_string(i % 977) + ":17)";
}

int Generate(const char* file, double mb) {
  // A fixed seed, so that runs of the same binary rewrite the same mix of lines.
  std::mt19937 rng(42);
  std::ofstream out(file, std::ios::binary);
  const std::size_t limit = static_cast<std::size_t>(mb * 1024 * 1024);
  std::size_t written = 0;
  // The size is checked before each line, so the file ends with a whole line and passes the limit
  // by less than that line.
  for (int i = 0; written < limit; ++i) {
    // Of 100 picks, 0..69 give a message, 70..79 a plain line and 80..99 a validation line: shares
    // of the lines, not of the bytes.
    const unsigned pick = rng() % 100;
    const std::string line = pick < 70   ? MessageLine(rng, i)
                             : pick < 80 ? PlainLine(i)
                                         : ValidationLine(i);
    out << line << '\n';
    written += line.size() + 1;
  }
  // The loop counts bytes without looking at the stream, so a file that could not be opened shows
  // only here, as status 1.
  return out ? 0 : 1;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Run(const char* file) {
  // Read straight into one string, so the peak memory is the rewrite's own.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  const double mb = static_cast<double>(data.size()) / (1024 * 1024);

  double best = 1e9;
  std::size_t outSize = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    // Freed at the end of its round, after the clock is read: the peak memory never holds two
    // rounds' results, and the freeing is not timed.
    const std::string out = usecase::sync::parseCommandOutput(data);
    best = std::min(best, Seconds(Clock::now() - start));
    outSize = out.size();
  }
  double split = 1e9;
  std::size_t lines = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    // Reset each round, or the printed count would be three times the real one.
    lines = 0;
    std::size_t pos = 0;
    while ((pos = data.find('\n', pos)) != std::string::npos) {
      ++lines;
      // Steps past the newline just found; otherwise find would return it again forever. "a\nb\n"
      // gives 2 lines, and text after the last newline is not counted.
      ++pos;
    }
    split = std::min(split, Seconds(Clock::now() - start));
  }
  rusage usage{};
  // Linux gives ru_maxrss in KiB and for the process's whole life, so the input string is part of
  // it: 307200 KiB for a 100 MB input prints 300.0 MB, 3.00 x.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("input: %.1f MB, %zu lines, output %.1f MB\n", mb, lines,
              static_cast<double>(outSize) / (1024 * 1024));
  std::printf("parseCommandOutput: %.3f s, %.1f MB/s (best of 3)\n", best, mb / best);
  std::printf("line split only:    %.4f s, %.0f MB/s\n", split, mb / split);
  std::printf("peak RSS: %.1f MB (%.2f x input)\n", usage.ru_maxrss / 1024.0,
              usage.ru_maxrss / 1024.0 / mb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 4) return Generate(argv[2], std::atof(argv[3]));
  if (mode == "run" && argc == 3) return Run(argv[2]);
  std::fprintf(stderr, "usage: %s generate FILE MB | run FILE\n", argv[0]);
  return 2;
}
