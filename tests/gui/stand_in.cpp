// Stands in for node, npm or a package's configurator, chosen by the name it
// is copied under, where the window's tests cannot use shell scripts
// (Windows). Files beside it script the configurator:
//   node                  prints "v20.11.1"
//   npm ARG...            "--version": "10.2.4"; "ping": nothing; "outdated":
//                         "{}"; "install": makes node_modules, writes its
//                         process id to $KV_LEAVE_MARKER (whole, by a rename),
//                         waits for $KV_LEAVE_MARKER.closed, prints a line
//                         every 10 ms for a second (failing with exit code 1
//                         when its output is gone, as npm does), then copies
//                         $KV_LEAVE_MODULES into node_modules; anything else
//                         fails with exit code 1
//   any other name        a configurator run: counts itself in "runs", prints
//                         the bytes of "out", then
//                           with "quick" (a number N): runs after the N-th
//                           write their process id to $KV_LEAVE_MARKER
//                           (whole, by a rename) and stay under way until
//                           ended or until $KV_LEAVE_MARKER.release exists;
//                           otherwise exits with the code for its run from
//                           "exits" (codes by run, the last one repeated;
//                           0 without the file)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Writes the process id to the marker file, whole, by a rename.
bool WriteMarker(const fs::path& marker) {
#ifdef _WIN32
  const int pid = _getpid();
#else
  const int pid = getpid();
#endif
  fs::path temp = marker;
  temp += ".tmp";
  std::ofstream(temp, std::ios::trunc) << pid;
  std::error_code ec;
  fs::rename(temp, marker, ec);
  return !ec;
}

int Install() {
  const char* marker = std::getenv("KV_LEAVE_MARKER");
  const char* modules = std::getenv("KV_LEAVE_MODULES");
  if (marker == nullptr || modules == nullptr) return 2;
  std::error_code ec;
  if (!fs::create_directory("node_modules", ec) || !WriteMarker(fs::u8path(marker))) return 1;
  fs::path closed = fs::u8path(marker);
  closed += ".closed";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!fs::exists(closed)) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 1; i <= 100; ++i) {
    const std::string line = "fetched package " + std::to_string(i) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Entry by entry: MinGW's recursive fs::copy leaves a directory empty.
  const fs::path from = fs::u8path(modules);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path to = fs::path("node_modules") / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(to, ec);
    } else {
      fs::copy_file(it->path(), to, ec);
    }
  }
  if (ec) std::fprintf(stderr, "npm install: %s\n", ec.message().c_str());
  return ec ? 1 : 0;
}

int Configurator(const fs::path& dir) {
  int run = 1;
  std::istringstream(Read(dir / "runs")) >> run;
  run = fs::exists(dir / "runs") ? run + 1 : 1;
  std::ofstream(dir / "runs", std::ios::trunc) << run;
  Print(Read(dir / "out"));

  if (fs::exists(dir / "quick")) {
    int quick = 0;
    std::istringstream(Read(dir / "quick")) >> quick;
    if (run <= quick) return 0;
    const char* marker = std::getenv("KV_LEAVE_MARKER");
    if (marker == nullptr) return 2;
    const fs::path target = fs::u8path(marker);
    if (!WriteMarker(target)) return 2;
    // Under way until the test ends this process or releases it; the deadline
    // only keeps a broken test from leaving it behind for good.
    fs::path release = target;
    release += ".release";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!fs::exists(release) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  std::vector<int> codes;
  std::istringstream list(Read(dir / "exits"));
  for (int code = 0; list >> code;) codes.push_back(code);
  if (codes.empty()) return 0;
  return codes[std::min<std::size_t>(static_cast<std::size_t>(run), codes.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are: no "\n" becomes "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
#ifdef _WIN32
  // The image's own path: argv[0] is whatever the parent's command line says.
  wchar_t image[32768];
  const DWORD length = GetModuleFileNameW(nullptr, image, 32768);
  const fs::path self(std::wstring(image, length));
#else
  const fs::path self = fs::absolute(fs::u8path(argv[0]));
#endif
  const std::string name = self.stem().string();
  if (name == "node") {
    Print("v20.11.1\n");
    return 0;
  }
  if (name == "npm") {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--version") Print("10.2.4\n");
    if (command == "outdated") Print("{}\n");
    if (command == "install") return Install();
    return command == "--version" || command == "ping" || command == "outdated" ? 0 : 1;
  }
  return Configurator(self.parent_path());
}
