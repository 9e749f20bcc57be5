#include "fswatch/snapshot.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/paths.h"

namespace fswatch {

namespace {

using platform::EntryKind;
using platform::EntryStatus;

struct Node;

// One entry of the baseline. 56 bytes; the name lives in its directory's name
// block, so a directory costs a few allocations, not one per entry.
struct Entry {
  std::uint32_t nameOff = 0;
  std::uint32_t nameLen = 0;
  std::uint32_t mode = 0;
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t fileId = 0;
  std::int64_t ctimeNs = 0;
  std::unique_ptr<Node> child;  // a directory's own entries
};
static_assert(sizeof(Entry) <= 56);

// Whether a directory's own file system can be trusted with change
// notifications: asked of the system when it differs from the one of the
// directory it lies in (a mount point), else that one's answer holds.
enum class Vouch : std::uint8_t { kInherited, kUnknown, kYes, kNo };

struct Node {
  std::vector<Entry> entries;  // in the order the system listed them
  std::string names;           // the entries' names back to back
  std::uint64_t device = 0;    // the file system holding the directory
  bool listed = false;         // listed whole at least once
  Vouch vouch = Vouch::kInherited;
  std::string_view Name(const Entry& e) const { return {names.data() + e.nameOff, e.nameLen}; }
};

struct Root {
  std::string path;
  Entry self;           // the watched path itself; its name is not used
  bool hinted = false;  // a directory listed by hints, not in full every cycle
};

bool IsDir(EntryKind kind) { return kind == EntryKind::kDir; }

// Takes the status into `e`; a directory gets (or keeps) a node for its
// entries, anything else drops it.
void Assign(Entry& e, const EntryStatus& s) {
  e.size = s.size;
  e.mtimeNs = s.mtimeNs;
  e.fileId = s.fileId;
  e.ctimeNs = s.ctimeNs;
  e.mode = s.mode;
  e.kind = s.kind;
  if (!IsDir(s.kind)) {
    e.child.reset();
    return;
  }
  if (!e.child) e.child = std::make_unique<Node>();
  if (e.child->device != s.device) {
    // Mounted over, or the mount gone: asked again when next listed.
    e.child->device = s.device;
    e.child->vouch = Vouch::kUnknown;
  }
}

// One directory's fresh listing, and the scratch to match it with the old one.
struct Listing final : platform::EntrySink {
  struct Item {
    std::uint32_t off;
    std::uint32_t len;
    EntryStatus status;
    std::int32_t match;  // index of the same name in the old listing, or -1
  };
  std::vector<Item> items;
  std::string names;
  std::vector<std::uint8_t> seen;   // per old entry
  std::vector<std::int32_t> index;  // open addressing over the old entries' names
  bool ignoreHidden = false;

  void Reset(bool ignore) {
    items.clear();
    names.clear();
    ignoreHidden = ignore;
  }
  void Add(std::string_view name, const EntryStatus& status) override {
    if (ignoreHidden && status.hidden) return;
    items.push_back({static_cast<std::uint32_t>(names.size()),
                     static_cast<std::uint32_t>(name.size()), status, -1});
    names.append(name);
  }
  std::string_view Name(const Item& it) const { return {names.data() + it.off, it.len}; }

  void BuildIndex(const Node& old) {
    std::size_t size = 8;
    while (size < old.entries.size() * 2) size *= 2;
    index.assign(size, -1);
    for (std::size_t j = 0; j < old.entries.size(); ++j) {
      std::size_t slot = std::hash<std::string_view>{}(old.Name(old.entries[j])) & (size - 1);
      while (index[slot] >= 0) slot = (slot + 1) & (size - 1);
      index[slot] = static_cast<std::int32_t>(j);
    }
  }
  std::int32_t Lookup(const Node& old, std::string_view name) const {
    const std::size_t mask = index.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name)&mask; index[slot] >= 0;
         slot = (slot + 1) & mask) {
      if (old.Name(old.entries[static_cast<std::size_t>(index[slot])]) == name) return index[slot];
    }
    return -1;
  }
};

// What a rename is recognised by: a disappeared and an appeared entry alike in
// all of this.
struct Key {
  std::uint64_t size;
  std::int64_t mtimeNs;
  std::uint32_t mode;
  EntryKind kind;
  bool operator==(const Key&) const = default;
};

Key KeyOf(const EntryStatus& s) { return {s.size, s.mtimeNs, s.mode, s.kind}; }
Key KeyOf(const Entry& e) { return {e.size, e.mtimeNs, e.mode, e.kind}; }

std::size_t Mix(std::size_t h, std::uint64_t v) {
  return (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29);
}

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = Mix(0, k.size);
    h = Mix(h, static_cast<std::uint64_t>(k.mtimeNs));
    return Mix(h, (static_cast<std::uint64_t>(k.mode) << 8) | static_cast<std::uint8_t>(k.kind));
  }
};

struct NamedKey {
  Key key;
  std::string_view name;
  bool operator==(const NamedKey&) const = default;
};

struct NamedKeyHash {
  std::size_t operator()(const NamedKey& k) const {
    return Mix(KeyHash{}(k.key), std::hash<std::string_view>{}(k.name));
  }
};

// An entry that appeared or disappeared, kept apart until renames are paired.
struct Diff {
  std::string path;
  std::size_t nameAt;  // where the last element starts in `path`
  Key key;
  bool paired = false;
  std::string_view Name() const { return std::string_view(path).substr(nameAt); }
  std::string_view Parent() const { return std::string_view(path).substr(0, nameAt); }
};

// One listing pass over the watched trees: brings the baseline up to date and
// collects the differences (unless it only builds a new baseline).
class Scan {
 public:
  // `failedBefore` holds the directories that could not be listed last
  // time, `failed` gets those of this scan; `notes` what the process's log
  // should say.
  Scan(platform::Env& lister, std::deque<Listing>& levels, bool ignoreHidden, bool collect,
       const std::atomic<bool>* stop, const CycleHints& hints,
       const std::unordered_set<std::string>& failedBefore, std::unordered_set<std::string>& failed,
       const std::unordered_set<std::string>& mountsBefore, std::unordered_set<std::string>& mounts,
       std::vector<std::string>& notes)
      : lister_(lister),
        levels_(levels),
        ignoreHidden_(ignoreHidden),
        collect_(collect),
        stop_(stop),
        hints_(hints),
        retry_(failed),
        mounts_(mounts),
        notes_(notes) {
    if (hints_.dirty == nullptr) return;
    // What a hinted tree lists: the dirty directories, each one's own
    // directory (for its entry), and the directories that could not be
    // listed last time. It walks down to them through their ancestors,
    // listing nothing there.
    for (const std::string& dir : *hints_.dirty) AddToScope(dir, 1);
    for (const std::string& dir : failedBefore) AddToScope(dir, 0);
    // Mounts whose file system does not vouch for its notifications are
    // listed in full every cycle, and so is the directory holding each, for
    // the mount's own status.
    for (const std::string& dir : mountsBefore) AddToScope(dir, 1);
  }

  // False when the watched path itself no longer exists.
  bool SyncRoot(Root& root) {
    root_ = &root;
    place_ = hints_.watches != nullptr && root.hinted;
    hinted_ = false;
    const platform::StatResult st = lister_.Stat(root.path);
    if (st.err) {
      if (st.err.Is(platform::ErrNotExist()) && collect_) {
        errors_.push_back(common::Error::New(kErrWatchedFileDeleted));
        return false;
      }
      Fail(st.err);
      return !st.err.Is(platform::ErrNotExist());
    }
    path_ = root.path;
    // The watched path's own status is compared every cycle, hints or not.
    if (collect_) Compare(root.self, st.status, {});
    const bool replaced = Replaced(root.self, st.status);
    Assign(root.self, st.status);
    if (!IsDir(root.self.kind)) return true;
    if (replaced) root.self.child->listed = false;
    hinted_ = root.hinted && hints_.dirty != nullptr;
    if (hinted_ && root.self.child->listed) {
      Visit(*root.self.child, 0);
      return true;
    }
    platform::OpenResult open = lister_.OpenDirectory(nullptr, root.path, root.path);
    if (open.dir) {
      SyncDir(*root.self.child, *open.dir, 0);
    } else if (!open.err.Is(platform::ErrNotExist()) || !collect_) {
      // While polling, a root that went away since its status was read is
      // seen in the next cycle.
      Fail(open.err);
      retry_.insert(path_);
    }
    return true;
  }

  std::vector<std::pair<std::string, std::string>> TakeChangedDirs() {
    return std::move(changedDirs_);
  }

  bool Stopped() const { return failed_ || (stop_ != nullptr && stop_->load()); }
  const common::Error& firstError() const { return firstError_; }

  Changes Finish() {
    Changes out;
    out.errors = std::move(errors_);
    if (!creates_.empty() && !removes_.empty()) PairRenames(out.events);
    for (Diff& c : creates_) {
      if (!c.paired) out.events.push_back({Op::kCreate, std::move(c.path), {}, IsDir(c.key.kind)});
    }
    for (Diff& r : removes_) {
      if (!r.paired) out.events.push_back({Op::kRemove, std::move(r.path), {}, IsDir(r.key.kind)});
    }
    for (Event& e : writes_) out.events.push_back(std::move(e));
    for (Event& e : chmods_) out.events.push_back(std::move(e));
    return out;
  }

 private:
  // Another directory now has the name: what is in it was never listed, and
  // it has no watch yet.
  static bool Replaced(const Entry& old, const EntryStatus& now) {
    return old.child && old.fileId != 0 && old.fileId != now.fileId;
  }

  std::size_t Differences() const {
    return creates_.size() + removes_.size() + writes_.size() + chmods_.size();
  }

  // `levels` 1: the directory and the one it lies in are listed; 0: the
  // directory alone. Its ancestors are walked through.
  void AddToScope(const std::string& dir, int levels) {
    list_.insert(dir);
    std::string_view up = platform::ParentOf(dir);
    if (levels > 0 && !up.empty()) list_.emplace(up);
    for (; !up.empty() && walk_.emplace(up).second; up = platform::ParentOf(up)) {
    }
  }

  // Before the directory at path_ is listed whole: watches it, where its
  // tree follows hints. A watch that cannot be placed ends the hints of the
  // tree; it is listed in full from then on.
  void Watch(bool isRoot) {
    if (!place_) return;
    platform::ChangeHints& w = *hints_.watches;
    const common::Error err = isRoot ? w.AddRoot(path_) : w.AddDirectory(path_);
    if (!err) return;
    place_ = false;
    hinted_ = false;
    root_->hinted = false;
    notes_.push_back("change notifications cannot be placed under " + root_->path + " (" +
                     err.Text() + "): it is listed in full every cycle from now on");
  }

  // In a tree that follows hints: lists the directory at path_ when the
  // hints name it, else walks down to the directories below it they name.
  void Visit(Node& node, std::size_t depth) {
    if (Stopped()) return;
    if (list_.contains(path_)) {
      platform::OpenResult open = lister_.OpenDirectory(nullptr, path_, path_);
      if (open.dir) {
        SyncDir(node, *open.dir, depth);
      } else if (!open.err.Is(platform::ErrNotExist())) {
        Fail(open.err);
        retry_.insert(path_);
      }
      // Gone since: the listing of the directory it was in says so.
      return;
    }
    for (Entry& e : node.entries) {
      if (!IsDir(e.kind) || !e.child) continue;
      const std::size_t mark = Push(node.Name(e));
      if (walk_.contains(path_) || list_.contains(path_)) Visit(*e.child, depth + 1);
      Pop(mark);
      if (Stopped()) return;
    }
  }

  void Fail(const common::Error& err) {
    if (collect_) {
      errors_.push_back(err);
    } else if (!failed_) {
      // Building a baseline stops at the first error; the caller reports it.
      failed_ = true;
      firstError_ = err;
    }
  }

  // Makes path_ the path of its entry `name`; returns what Pop needs.
  std::size_t Push(std::string_view name) {
    const std::size_t old = path_.size();
    if (name.empty()) return old;
    if (path_.back() != platform::kPathSeparator) path_ += platform::kPathSeparator;
    path_.append(name);
    return old;
  }
  void Pop(std::size_t old) { path_.resize(old); }

  std::string PathOf(std::string_view name, std::size_t* nameAt = nullptr) {
    const std::size_t old = Push(name);
    std::string path = path_;
    if (nameAt != nullptr) *nameAt = path.size() - name.size();
    Pop(old);
    return path;
  }

  // The differences of one entry present in both listings. New content may
  // keep its modification time (a coarse clock, a copy that keeps times):
  // the size, the file id and the status change time tell it then. A mode
  // change alone moves the change time too, and stays a mode change. A
  // directory's content is its entries, compared one by one; its own change
  // time also moves when it is renamed, and for a moment the old name still
  // leads to it with the new time, so it is not compared.
  void Compare(const Entry& old, const EntryStatus& now, std::string_view name) {
    if (old.mtimeNs != now.mtimeNs || old.size != now.size || old.fileId != now.fileId) {
      writes_.push_back({Op::kWrite, PathOf(name), {}, IsDir(now.kind)});
    } else if (old.mode != now.mode) {
      chmods_.push_back({Op::kChmod, PathOf(name), {}, IsDir(now.kind)});
    } else if (old.ctimeNs != now.ctimeNs && !IsDir(now.kind)) {
      writes_.push_back({Op::kWrite, PathOf(name), {}, IsDir(now.kind)});
    }
    if (old.child && !IsDir(now.kind)) {
      const std::size_t mark = Push(name);
      RemovedBelow(*old.child);
      Pop(mark);
    }
  }

  void Created(std::string_view name, const EntryStatus& now) {
    Diff d{{}, 0, KeyOf(now)};
    d.path = PathOf(name, &d.nameAt);
    creates_.push_back(std::move(d));
  }

  void Removed(const Entry& old, std::string_view name) {
    Diff d{{}, 0, KeyOf(old)};
    d.path = PathOf(name, &d.nameAt);
    removes_.push_back(std::move(d));
    if (old.child) {
      const std::size_t mark = Push(name);
      RemovedBelow(*old.child);
      Pop(mark);
    }
  }

  void RemovedBelow(const Node& node) {
    for (const Entry& e : node.entries) Removed(e, node.Name(e));
  }

  // Brings `node` up to date with the open directory `dir`, whose path is path_.
  void SyncDir(Node& node, platform::Directory& dir, std::size_t depth) {
    if (node.vouch == Vouch::kNo && vouched_) {
      // A file system whose notifications cannot be trusted is mounted
      // here: this directory and everything below it is listed in full,
      // watches no directory, and its differences say nothing of the hints.
      mounts_.insert(path_);
      const bool hinted = hinted_, place = place_;
      hinted_ = place_ = vouched_ = false;
      SyncDir(node, dir, depth);
      hinted_ = hinted;
      place_ = place;
      vouched_ = true;
      return;
    }
    if (Stopped()) return;
    // A directory never listed before (new, or another one under the name)
    // had no watch to tell of what is in it.
    const bool watchedBefore = node.listed;
    if (levels_.size() <= depth) levels_.emplace_back();
    Watch(/*isRoot=*/path_ == root_->path);
    Listing& now = levels_[depth];
    now.Reset(ignoreHidden_);
    if (common::Error err = lister_.ReadDirectory(dir, path_, now)) {
      Fail(err);  // the old listing stands for what could not be read
      retry_.insert(path_);
      return;
    }
    const std::size_t n = now.items.size();
    const std::size_t m = node.entries.size();
    now.seen.assign(m, 0);
    bool indexed = false;
    bool sameOrder = n == m;
    std::size_t guess = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Listing::Item& it = now.items[i];
      const std::string_view name = now.Name(it);
      std::int32_t j = -1;
      // Unchanged directories list in the same order: try the next old entry
      // first, look the name up only when that fails.
      if (guess < m && node.Name(node.entries[guess]) == name) {
        j = static_cast<std::int32_t>(guess);
      } else if (m > 0) {
        if (!indexed) now.BuildIndex(node);
        indexed = true;
        j = now.Lookup(node, name);
      }
      if (j >= 0 && now.seen[static_cast<std::size_t>(j)] != 0) j = -1;
      if (j >= 0) {
        now.seen[static_cast<std::size_t>(j)] = 1;
        guess = static_cast<std::size_t>(j) + 1;
      }
      it.match = j;
      if (j != static_cast<std::int32_t>(i)) sameOrder = false;
    }

    if (collect_) {
      // Whether the listing differs where notifications should have told:
      // the own status of a mount that lists in full is the mount's, and a
      // mount made or ended over a directory tells nobody.
      bool differs = false;
      for (const Listing::Item& it : now.items) {
        const std::size_t before = Differences();
        if (it.match < 0) {
          Created(now.Name(it), it.status);
        } else {
          const Entry& old = node.entries[static_cast<std::size_t>(it.match)];
          Compare(old, it.status, now.Name(it));
          if (old.child &&
              (old.child->vouch == Vouch::kNo || old.child->device != it.status.device)) {
            continue;
          }
        }
        differs = differs || Differences() != before;
      }
      for (std::size_t j = 0; j < m; ++j) {
        if (now.seen[j] != 0) continue;
        Removed(node.entries[j], node.Name(node.entries[j]));
        differs = true;
      }
      if (differs && vouched_ && watchedBefore) changedDirs_.emplace_back(path_, root_->path);
    }

    if (sameOrder) {
      for (std::size_t i = 0; i < n; ++i) {
        Entry& e = node.entries[i];
        const bool replaced = Replaced(e, now.items[i].status);
        Assign(e, now.items[i].status);
        if (replaced && e.child) e.child->listed = false;
      }
    } else {
      Node fresh;
      fresh.device = node.device;
      fresh.vouch = node.vouch;
      fresh.entries.reserve(n);
      fresh.names.reserve(now.names.size());
      for (const Listing::Item& it : now.items) {
        Entry e;
        e.nameOff = static_cast<std::uint32_t>(fresh.names.size());
        e.nameLen = it.len;
        fresh.names.append(now.Name(it));
        bool replaced = false;
        if (it.match >= 0) {
          Entry& old = node.entries[static_cast<std::size_t>(it.match)];
          replaced = Replaced(old, it.status);
          e.child = std::move(old.child);
        }
        Assign(e, it.status);
        if (replaced && e.child) e.child->listed = false;
        fresh.entries.push_back(std::move(e));
      }
      node = std::move(fresh);
    }
    node.listed = true;

    for (Entry& e : node.entries) {
      if (!IsDir(e.kind)) continue;
      if (Stopped()) return;
      const std::string_view name = node.Name(e);
      const std::size_t mark = Push(name);
      if (e.child->vouch == Vouch::kUnknown) Decide(node, *e.child);
      if (hinted_ && e.child->listed && e.child->vouch != Vouch::kNo) {
        // Listed before: only what the hints name below it.
        if (walk_.contains(path_) || list_.contains(path_)) Visit(*e.child, depth + 1);
        Pop(mark);
        continue;
      }
      platform::OpenResult sub = lister_.OpenDirectory(&dir, name, path_);
      if (sub.dir) {
        SyncDir(*e.child, *sub.dir, depth + 1);
      } else if (!sub.err.Is(platform::ErrNotExist())) {
        Fail(sub.err);
        retry_.insert(path_);
      }
      // A directory that went away since it was listed keeps its old listing;
      // the next cycle finds it gone.
      Pop(mark);
    }
  }

  // Whether the directory at path_, a child of `parent`, is trusted with
  // change notifications as the tree is, asking its file system where it
  // is another one.
  void Decide(const Node& parent, Node& child) {
    if (child.device == 0 || parent.device == 0 || child.device == parent.device) {
      child.vouch = Vouch::kInherited;
    } else {
      child.vouch = lister_.DeliversChangeHints(path_) ? Vouch::kYes : Vouch::kNo;
    }
  }

  void PairRenames(std::vector<Event>& out) {
    struct Bucket {
      std::vector<std::size_t> creates;
      std::size_t next = 0;  // those before it are paired already
    };
    std::unordered_map<Key, Bucket, KeyHash> byKey;
    std::unordered_map<NamedKey, Bucket, NamedKeyHash> byName;
    for (std::size_t k = 0; k < creates_.size(); ++k) {
      byKey[creates_[k].key].creates.push_back(k);
      byName[{creates_[k].key, creates_[k].Name()}].creates.push_back(k);
    }
    auto take = [this](Bucket& b) -> Diff* {
      while (b.next < b.creates.size() && creates_[b.creates[b.next]].paired) ++b.next;
      return b.next < b.creates.size() ? &creates_[b.creates[b.next]] : nullptr;
    };
    for (Diff& r : removes_) {
      // An entry of the same name first: the children of a renamed directory
      // keep theirs, and files alike in size and time are common.
      Diff* c = nullptr;
      if (auto it = byName.find({r.key, r.Name()}); it != byName.end()) c = take(it->second);
      if (c == nullptr) {
        if (auto it = byKey.find(r.key); it != byKey.end()) c = take(it->second);
      }
      if (c == nullptr) continue;
      c->paired = r.paired = true;
      out.push_back({r.Parent() == c->Parent() ? Op::kRename : Op::kMove, c->path, r.path,
                     IsDir(c->key.kind)});
    }
  }

  platform::Env& lister_;
  std::deque<Listing>& levels_;
  const bool ignoreHidden_;
  const bool collect_;
  const std::atomic<bool>* stop_;
  const CycleHints& hints_;
  std::unordered_set<std::string>& retry_;
  std::unordered_set<std::string>& mounts_;  // mounts listed in full, for the next scan
  std::vector<std::string>& notes_;
  std::unordered_set<std::string> list_;  // hinted trees: the directories to list
  std::unordered_set<std::string> walk_;  // and those above them
  Root* root_ = nullptr;                  // the tree being scanned
  bool place_ = false;                    // watches are placed in it
  bool hinted_ = false;                   // it lists by hints this time
  bool vouched_ = true;                   // below no mount that lists in full
  std::vector<std::pair<std::string, std::string>> changedDirs_;
  std::string path_;
  bool failed_ = false;
  common::Error firstError_;
  std::vector<common::Error> errors_;
  std::vector<Diff> creates_;
  std::vector<Diff> removes_;
  std::vector<Event> writes_;
  std::vector<Event> chmods_;
};

}  // namespace

struct Snapshot::Impl {
  explicit Impl(platform::Env& l) : lister(l) {}
  platform::Env& lister;
  std::vector<Root> roots;
  std::deque<Listing> levels;             // per directory depth; kept for its capacity
  std::unordered_set<std::string> retry;  // directories that could not be listed
  // Mounts below the watched paths whose notifications cannot be trusted.
  std::unordered_set<std::string> mounts;
  std::vector<std::string> notes;
};

Snapshot::Snapshot(platform::Env& env) : impl_(std::make_unique<Impl>(env)) {}

Snapshot::~Snapshot() = default;

common::Error Snapshot::Add(const std::string& path, bool ignoreHidden,
                            platform::ChangeHints* watches) {
  // A watched file is looked at every cycle anyway; a directory follows hints
  // where its file system delivers them.
  Root root{path, {}, watches != nullptr && impl_->lister.DeliversChangeHints(path)};
  const CycleHints hints{watches, nullptr};
  std::unordered_set<std::string> failed;
  Scan scan(impl_->lister, impl_->levels, ignoreHidden, /*collect=*/false, nullptr, hints, {},
            failed, {}, impl_->mounts, impl_->notes);
  scan.SyncRoot(root);
  if (scan.firstError()) return scan.firstError();
  if (!IsDir(root.self.kind)) root.hinted = false;
  for (Root& r : impl_->roots) {
    if (r.path == path) {
      r = std::move(root);
      return {};
    }
  }
  impl_->roots.push_back(std::move(root));
  return {};
}

Changes Snapshot::Rescan(bool ignoreHidden, const std::atomic<bool>& stop,
                         const CycleHints& hints) {
  // The directories that failed last time are listed again in this scan,
  // which notes those that fail again.
  const std::unordered_set<std::string> failedBefore = std::exchange(impl_->retry, {});
  const std::unordered_set<std::string> mountsBefore = std::exchange(impl_->mounts, {});
  Scan scan(impl_->lister, impl_->levels, ignoreHidden, /*collect=*/true, &stop, hints,
            failedBefore, impl_->retry, mountsBefore, impl_->mounts, impl_->notes);
  for (auto it = impl_->roots.begin(); it != impl_->roots.end() && !scan.Stopped();) {
    if (scan.SyncRoot(*it)) {
      ++it;
    } else {
      it = impl_->roots.erase(it);
    }
  }
  Changes out = scan.Finish();
  out.changedDirs = scan.TakeChangedDirs();
  return out;
}

bool Snapshot::FollowsHints(const std::string& root) const {
  for (const Root& r : impl_->roots) {
    if (r.path == root) return r.hinted;
  }
  return false;
}

bool Snapshot::AnyFollowsHints() const {
  for (const Root& r : impl_->roots) {
    if (r.hinted) return true;
  }
  return false;
}

void Snapshot::StopFollowingHints(const std::string& root) {
  for (Root& r : impl_->roots) {
    if (r.path == root) r.hinted = false;
  }
}

std::vector<std::string> Snapshot::TakeNotes() { return std::move(impl_->notes); }

}  // namespace fswatch
