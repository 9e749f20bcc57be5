// What masking the password costs the runner per byte: common::MaskStream fed
// MIB mebibytes in 64 KiB pieces (the runner's reads), in memory, for a few
// kinds of output and passwords, against a plain copy of the same pieces.
//   kv_bench_mask [MIB]     MIB defaults to 1024
// The outputs: lowercase letters in 64-byte lines (what kv_bench_process_output's
// child prints), and JSON log lines with escaped Windows paths and quotes,
// their Cyrillic as it is or \u-escaped: every backslash is a place a
// spelling of the password could begin.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/mask.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 65536;

// Keeps the compiler from leaving out a copy whose bytes nobody reads.
void Escape(const std::string& s) { asm volatile("" : : "r"(s.data()) : "memory"); }

std::string Letters() {
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<char>(i % 64 == 63 ? '\n' : 'a' + i % 26);
  }
  return chunk;
}

// 1 MiB of `line` over and over.
std::string Lines(const std::string& line) {
  std::string chunk;
  while (chunk.size() + line.size() <= (1 << 20)) chunk += line;
  chunk.append((1 << 20) - chunk.size(), ' ');
  return chunk;
}

// Seconds to feed `mib` copies of `chunk` through `feed`, and the bytes it gave.
template <typename Feed>
std::pair<double, unsigned long long> Time(const std::string& chunk, long mib, Feed feed) {
  unsigned long long given = 0;
  const Clock::time_point start = Clock::now();
  for (long m = 0; m < mib; ++m) {
    for (std::size_t at = 0; at < chunk.size(); at += kPiece) {
      const std::string out = feed(std::string_view(chunk).substr(at, kPiece));
      Escape(out);
      given += out.size();
    }
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), given};
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  struct Output {
    const char* name;
    std::string chunk;
  };
  // As Node.js writes them (Cyrillic as it is), and as an encoder that
  // escapes everything beyond ASCII does: a backslash every seven bytes.
  const Output outputs[] = {
      {"letters", Letters()},
      {"JSON",
       Lines(R"({"level":"info","message":"Загрузка C:\\Users\\dev\\pkg\\src\\forms\\main.json: )"
             R"(\"ok\"","at":"2026-12-16T10:00:00Z"})"
             "\n")},
      {"JSON \\u",
       Lines(R"({"level":"info","message":"\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0430 )"
             R"(C:\\Users\\dev\\pkg\\src\\forms\\main.json: \"ok\"","at":"2026-12-16T10:00:00Z"})"
             "\n")},
  };
  const char* const secrets[] = {"Hunter2!", "p\\ss",
                                 "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"};
  const char* const secretNames[] = {"\"Hunter2!\"", "\"p\\ss\"", "\"пароль\""};
  std::printf("%ld MiB in pieces of %zu bytes\n", mib, kPiece);
  for (const Output& o : outputs) {
    const auto copy = Time(o.chunk, mib, [](std::string_view p) { return std::string(p); });
    std::printf("%-10s  %.2f s (%5.0f MiB/s)  copy only\n", o.name, copy.first,
                static_cast<double>(mib) / copy.first);
    for (std::size_t i = 0; i < std::size(secrets); ++i) {
      common::MaskStream stream(secrets[i]);
      const auto masked = Time(o.chunk, mib, [&](std::string_view p) { return stream.Feed(p); });
      std::printf("%-10s  %.2f s (%5.0f MiB/s)  masking %s\n", o.name, masked.first,
                  static_cast<double>(mib) / masked.first, secretNames[i]);
    }
  }
  return 0;
}
