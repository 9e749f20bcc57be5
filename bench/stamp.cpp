// A stand-in configurator for the latency benchmark: writes the time it
// started (nanoseconds since the epoch) to $RESOURCES_PATH/.stamp and prints
// one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const char* dir = std::getenv("RESOURCES_PATH");
  const std::string file = std::string(dir != nullptr ? dir : ".") + "/.stamp";
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fprintf(f, "%lld\n", now);
    std::fclose(f);
  }
  std::puts("{\"message\":\"Готово\"}");
  return 0;
}
