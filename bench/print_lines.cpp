// A stand-in configurator for the live-output benchmark: prints MIB
// mebibytes' worth of whole 100-byte lines, nine in ten of them JSON log
// lines with a Cyrillic message (what the rewrite turns into their message),
// one in ten a plain line (passed through), then exits 0. When KV_BENCH_PRINTED names a
// file, it writes there how many bytes and lines went out, once all did,
// and exits 0.3 s later.
//   kv_bench_print_lines MIB [apply-lowcode]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kLine = 100;

// Line `n`, exactly kLine bytes with its line feed.
void AppendLine(std::string& out, unsigned long long n) {
  char number[24];
  std::snprintf(number, sizeof number, "%012llu", n);
  std::string line;
  if (n % 10 == 9) {
    line = "    at step ";
    line += number;
    line += " (node_modules/@kv/factory/lib/apply.js:120:17)";
    line.resize(kLine - 1, ' ');
  } else {
    // Padded inside the message, so that the line is JSON to its end.
    line = R"({"level":"info","message":"Ресурс )";
    line += number;
    line += " применён";
    line.resize(kLine - 3, '.');
    line += R"("})";
  }
  out += line;
  out += '\n';
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kv_bench_print_lines MIB\n");
    return 2;
  }
  // Whole lines only: the last one ends with its line feed.
  const unsigned long long lines = (std::strtoull(argv[1], nullptr, 10) << 20) / kLine;
  unsigned long long written = 0;
  std::string block;
  block.reserve(64 * 1024);
  for (unsigned long long n = 0; n < lines;) {
    block.clear();
    while (n < lines && block.size() + kLine <= 64 * 1024) AppendLine(block, n++);
    if (!WriteAll(block)) return 1;
    written += block.size();
  }
  if (const char* report = std::getenv("KV_BENCH_PRINTED")) {
    if (FILE* f = std::fopen(report, "w")) {
      std::fprintf(f, "%llu %llu\n", written, lines);
      std::fclose(f);
    }
    // The tool's memory while it printed is read meanwhile, before the
    // pass's end is taken in.
    usleep(300 * 1000);
  }
  return 0;
}
