#include "usecase/bugreport/packet_tree.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/format.h"
#include "platform/paths.h"

namespace usecase::bugreport {

namespace {

bool IsSeparator(char c) { return c == '/' || c == platform::kPathSeparator; }

// The last element of `path`, trailing separators ignored.
std::string_view BaseName(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return path.substr(start);
}

// Plain concatenation keeps the configured root's text as every path's
// prefix, which cleaning (JoinPath) would not.
std::string ChildPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && !IsSeparator(path.back())) path += platform::kPathSeparator;
  path.append(name);
  return path;
}

bool IsSkippedDir(std::string_view name, const platform::EntryStatus& status) {
  return status.kind == platform::EntryKind::kDir && (name == "node_modules" || name == ".git");
}

struct Entry {
  std::string name;
  platform::EntryStatus status;
};

class Collector final : public platform::EntrySink {
 public:
  void Add(std::string_view name, const platform::EntryStatus& status) override {
    entries.push_back({std::string(name), status});
  }
  std::vector<Entry> entries;
};

class Walk {
 public:
  Walk(platform::Env& env, std::vector<std::string>& lines)
      : env_(env), lines_(lines) {}

  void Root(const std::string& root) {
    const platform::StatResult st = env_.Stat(root);
    if (st.err) return;
    if (IsSkippedDir(BaseName(root), st.status)) return;
    Emit(root, st.status);
    if (st.status.kind == platform::EntryKind::kDir) Descend(nullptr, "", root);
  }

 private:
  void Emit(const std::string& path, const platform::EntryStatus& status) {
    lines_.push_back(common::Format("%s: %v", path, status.size));
  }

  // Lists the directory `path` (entry `name` of `parent`); false once the
  // walk has to end.
  bool Descend(platform::Directory* parent, std::string_view name, const std::string& path) {
    platform::OpenResult opened = env_.OpenDirectory(parent, name, path);
    if (opened.err || opened.dir == nullptr) return false;
    Collector listing;
    // A part of a listing would show a tree that never existed.
    if (env_.ReadDirectory(*opened.dir, path, listing)) return false;
    // std::string compares its chars as unsigned, which is byte order of UTF-8.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : listing.entries) {
      if (IsSkippedDir(e.name, e.status)) continue;
      const std::string child = ChildPath(path, e.name);
      Emit(child, e.status);
      if (e.status.kind == platform::EntryKind::kDir && !Descend(opened.dir.get(), e.name, child)) {
        return false;
      }
    }
    return true;
  }

  platform::Env& env_;
  std::vector<std::string>& lines_;
};

}  // namespace

std::vector<std::string> PacketTreeLines(platform::Env& env,
                                         const std::string& root) {
  std::vector<std::string> lines;
  if (root.empty()) return lines;
  Walk(env, lines).Root(root);
  return lines;
}

}  // namespace usecase::bugreport
