#include "common/json_locate.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/json_sax.h"
#include "common/utf8.h"

namespace common {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at the start of `s`, or -1.
long HexUnit(std::string_view s) {
  if (s.size() < 4) return -1;
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool IsHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads a quoted name at `at` (on its opening quote) up to the same quote;
// `at` ends past the closing quote. A lone surrogate escape reads as U+FFFD,
// as it does in the keys of the text.
std::optional<std::string> QuotedName(std::string_view path, std::size_t& at) {
  const char quote = path[at++];
  std::string name;
  while (at < path.size()) {
    const char c = path[at];
    if (c == quote) {
      ++at;
      return name;
    }
    if (c != '\\') {
      name += c;
      ++at;
      continue;
    }
    if (at + 1 >= path.size()) return std::nullopt;
    const char e = path[at + 1];
    at += 2;
    switch (e) {
      case '\\':
      case '\'':
      case '"':
      case '/':
        name += e;
        continue;
      case 'b':
        name += '\b';
        continue;
      case 'f':
        name += '\f';
        continue;
      case 'n':
        name += '\n';
        continue;
      case 'r':
        name += '\r';
        continue;
      case 't':
        name += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    const long unit = HexUnit(path.substr(at));
    if (unit < 0) return std::nullopt;
    at += 4;
    if (IsHighSurrogate(unit) && path.substr(at, 2) == "\\u") {
      const long low = HexUnit(path.substr(at + 2));
      if (IsLowSurrogate(low)) {
        at += 6;
        AppendRune(name, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        continue;
      }
    }
    AppendRune(name, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kRuneError
                                                                   : static_cast<char32_t>(unit));
  }
  return std::nullopt;
}

// Reads "[...]" at `at` (on the bracket) into `step`.
bool Bracket(std::string_view path, std::size_t& at, JsonPathStep& step) {
  ++at;
  if (at >= path.size()) return false;
  if (path[at] == '\'' || path[at] == '"') {
    std::optional<std::string> name = QuotedName(path, at);
    if (!name) return false;
    step.name = std::move(*name);
  } else {
    const std::size_t start = at;
    std::size_t index = 0;
    while (at < path.size() && path[at] >= '0' && path[at] <= '9') {
      const std::size_t digit = static_cast<std::size_t>(path[at] - '0');
      if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;
      index = index * 10 + digit;
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || (digits > 1 && path[start] == '0')) return false;
    step.isIndex = true;
    step.index = index;
  }
  if (at >= path.size() || path[at] != ']') return false;
  ++at;
  return true;
}

// A name after "." (or opening the path): up to the next "." or "["; a "]"
// there is a bracket gone astray, not part of a name.
bool DotName(std::string_view path, std::size_t& at, JsonPathStep& step) {
  const std::size_t end = path.find_first_of(".[]", at);
  const std::size_t stop = end == std::string_view::npos ? path.size() : end;
  if (stop == at || (stop < path.size() && path[stop] == ']')) return false;
  step.name = std::string(path.substr(at, stop - at));
  at = stop;
  return true;
}

// The parser's events as a locator follows them: every value, at its start,
// goes to the locator's Value(container, array), the end of every object
// and array to its End(), and the latest key read is kept in key_.
template <typename Locator>
class ValueEvents : public JsonSaxHandler {
 public:
  bool null() override { return self().Value(false, false); }
  bool boolean(bool) override { return self().Value(false, false); }
  bool number_integer(number_integer_t) override { return self().Value(false, false); }
  bool number_unsigned(number_unsigned_t) override { return self().Value(false, false); }
  bool number_float(number_float_t, const string_t&) override { return self().Value(false, false); }
  bool string(string_t&) override { return self().Value(false, false); }
  bool binary(binary_t&) override { return self().Value(false, false); }
  bool start_object(std::size_t) override { return self().Value(true, false); }
  bool start_array(std::size_t) override { return self().Value(true, true); }
  bool end_object() override { return self().End(); }
  bool end_array() override { return self().End(); }
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }

 protected:
  string_t key_;

 private:
  Locator& self() { return static_cast<Locator&>(*this); }
};

// Follows the parser's events along the path. Every value (scalars, and
// objects and arrays at their start) gets the next ordinal in text order;
// `found` is the ordinal of the value the path names. A later value on the
// path's way (a duplicate key) replaces an earlier one, and with it anything
// found below the earlier one.
class LocateSax final : public ValueEvents<LocateSax> {
 public:
  explicit LocateSax(const std::vector<JsonPathStep>& steps) : steps_(steps) {}

  std::optional<std::size_t> found;

  void Reset() override {
    found.reset();
    count_ = 0;
    frames_.clear();
    key_.clear();
  }

 private:
  struct Frame {
    bool array;
    bool onPath;
    std::size_t next = 0;  // the index of an array's next element
  };

  bool Value(bool container, bool array) {
    const std::size_t ordinal = count_++;
    const std::size_t depth = frames_.size();
    bool onPath = true;
    if (depth > 0) {
      Frame& parent = frames_.back();
      onPath = parent.onPath && depth <= steps_.size() && Matches(steps_[depth - 1], parent);
      if (parent.array) ++parent.next;
    }
    if (onPath) {
      found.reset();
      if (depth == steps_.size()) found = ordinal;
    }
    if (container) frames_.push_back({array, onPath});
    return true;
  }

  bool Matches(const JsonPathStep& step, const Frame& parent) const {
    if (parent.array) return step.isIndex && step.index == parent.next;
    return !step.isIndex && step.name == key_;
  }

  bool End() {
    frames_.pop_back();
    return true;
  }

  friend class ValueEvents<LocateSax>;

  const std::vector<JsonPathStep>& steps_;
  std::size_t count_ = 0;
  std::vector<Frame> frames_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the string whose opening quote is at `at`.
std::size_t SkipString(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at + 1;
}

// Every path's steps as one tree, a node per distinct prefix (node 0 is "$"),
// and the parser's events followed along all of them at once. A value that
// reaches a node marks it with its ordinal and with the ordinal its parent
// node had then; a path's value is its node's mark if every node on the way
// still holds the mark it was reached under. That is LocateSax's rule for
// each path: a later value on the way (a duplicate key) replaces an earlier
// one and, until reached again below it, whatever was found below the earlier.
class PathTree final : public ValueEvents<PathTree> {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  PathTree() : nodes_(1) {}

  // The node of `steps`, made where needed.
  std::uint32_t Add(const std::vector<JsonPathStep>& steps) {
    std::uint32_t at = 0;
    for (const JsonPathStep& step : steps) {
      const auto next = static_cast<std::uint32_t>(nodes_.size());
      // Inserted before the new node is made: a reference into the map would
      // not outlive the vector's growth.
      const auto [it, made] = step.isIndex ? Insert(nodes_[at].indices, step.index, next)
                                           : Insert(nodes_[at].names, step.name, next);
      if (made) {
        nodes_.push_back({});
        nodes_.back().parent = at;
      }
      at = it;
    }
    return at;
  }

  // The ordinal of the value at `node` once the text is read, if any.
  std::optional<std::size_t> Found(std::uint32_t node) const {
    if (!nodes_[node].seen) return std::nullopt;
    for (std::uint32_t n = node; n != 0; n = nodes_[n].parent) {
      const Node& parent = nodes_[nodes_[n].parent];
      if (!nodes_[n].seen || nodes_[n].parentSeen != parent.seen) return std::nullopt;
    }
    return *nodes_[node].seen;
  }

  void Reset() override {
    for (Node& n : nodes_) n.seen.reset();
    count_ = 0;
    frames_.clear();
    key_.clear();
  }

 private:
  struct Node {
    std::unordered_map<std::string, std::uint32_t> names;
    std::unordered_map<std::size_t, std::uint32_t> indices;
    std::uint32_t parent = 0;
    std::optional<std::size_t> seen;        // the last value that reached it
    std::optional<std::size_t> parentSeen;  // its parent's mark then
  };
  // The child under `key` in `children`, made `next` when there is none yet.
  template <typename Map, typename Key>
  static std::pair<std::uint32_t, bool> Insert(Map& children, const Key& key, std::uint32_t next) {
    const auto [it, made] = children.try_emplace(key, next);
    return {it->second, made};
  }

  struct Frame {
    bool array;
    std::uint32_t node;    // kNone: off every path
    std::size_t next = 0;  // the index of an array's next element
  };

  bool Value(bool container, bool array) {
    const std::size_t ordinal = count_++;
    std::uint32_t node = 0;
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      node = parent.node == kNone ? kNone : Child(parent);
      if (parent.array) ++parent.next;
    }
    if (node != kNone) {
      Node& n = nodes_[node];
      n.seen = ordinal;
      n.parentSeen = frames_.empty() ? std::nullopt : nodes_[frames_.back().node].seen;
    }
    if (container) frames_.push_back({array, node});
    return true;
  }

  std::uint32_t Child(const Frame& parent) const {
    const Node& n = nodes_[parent.node];
    if (parent.array) {
      const auto it = n.indices.find(parent.next);
      return it == n.indices.end() ? kNone : it->second;
    }
    const auto it = n.names.find(key_);
    return it == n.names.end() ? kNone : it->second;
  }

  bool End() {
    frames_.pop_back();
    return true;
  }

  friend class ValueEvents<PathTree>;

  std::vector<Node> nodes_;
  std::size_t count_ = 0;
  std::vector<Frame> frames_;
};

// Where the values with `ordinals` (ascending) begin in `text`, which the
// parser has taken as JSON, in one scan: the same values in the same order as
// its events, so the scanner need not check the grammar. A string is a key
// when a colon follows it. Repairs the parser may have read instead
// (json_sax.h) only change bytes inside strings and the digits of numbers,
// never what is a value. An ordinal past the text's values gets none.
std::vector<std::optional<std::size_t>> ValueStarts(std::string_view text,
                                                    const std::vector<std::size_t>& ordinals) {
  std::vector<std::optional<std::size_t>> starts(ordinals.size());
  std::size_t want = 0;
  std::size_t count = 0;
  std::size_t at = text.starts_with(kBom) ? kBom.size() : 0;
  while (at < text.size() && want < ordinals.size()) {
    const char c = text[at];
    if (IsJsonSpace(c) || c == ',' || c == ':' || c == ']' || c == '}') {
      ++at;
      continue;
    }
    const std::size_t start = at;
    if (c == '"') {
      at = SkipString(text, at);
      std::size_t next = at;
      while (next < text.size() && IsJsonSpace(text[next])) ++next;
      if (next < text.size() && text[next] == ':') continue;
    } else if (c == '{' || c == '[') {
      ++at;
    } else {
      while (at < text.size() && !IsJsonSpace(text[at]) && text[at] != ',' && text[at] != ']' &&
             text[at] != '}') {
        ++at;
      }
    }
    while (want < ordinals.size() && ordinals[want] == count) starts[want++] = start;
    ++count;
  }
  return starts;
}

// The positions of `offsets` (ascending) in `text`, counted in one scan.
std::vector<JsonPosition> PositionsOf(std::string_view text,
                                      const std::vector<std::size_t>& offsets) {
  std::vector<JsonPosition> out;
  out.reserve(offsets.size());
  JsonPosition pos{1, 1};
  std::size_t at = text.starts_with(kBom) ? kBom.size() : 0;
  for (const std::size_t offset : offsets) {
    while (at < offset) {
      const char c = text[at];
      if (c == '\n' || c == '\r') {
        ++pos.line;
        pos.column = 1;
        at += c == '\r' && at + 1 < offset && text[at + 1] == '\n' ? 2 : 1;
        continue;
      }
      const DecodedRune d = DecodeRune(text.substr(at, offset - at));
      pos.column += d.rune > 0xFFFF ? 2 : 1;
      at += static_cast<std::size_t>(d.size);
    }
    out.push_back(pos);
  }
  return out;
}

// The positions of the values with `ordinals` (any order, repeats allowed).
std::vector<std::optional<JsonPosition>> PlacesOf(
    std::string_view text, const std::vector<std::optional<std::size_t>>& ordinals) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < ordinals.size(); ++i) {
    if (ordinals[i]) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return *ordinals[a] < *ordinals[b]; });
  std::vector<std::size_t> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(*ordinals[i]);
  const std::vector<std::optional<std::size_t>> starts = ValueStarts(text, sorted);
  // The starts follow the ordinals' order; those the scan found come first.
  std::vector<std::size_t> offsets;
  for (const auto& s : starts) {
    if (s) offsets.push_back(*s);
  }
  const std::vector<JsonPosition> positions = PositionsOf(text, offsets);
  std::vector<std::optional<JsonPosition>> out(ordinals.size());
  std::size_t p = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (starts[k]) out[order[k]] = positions[p++];
  }
  return out;
}

}  // namespace

std::optional<std::vector<JsonPathStep>> ParseJsonPath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<JsonPathStep> steps;
  std::size_t at = 0;
  if (path[0] == '$') {
    at = 1;
  } else if (path[0] != '.' && path[0] != '[') {
    JsonPathStep step;
    if (!DotName(path, at, step)) return std::nullopt;
    steps.push_back(std::move(step));
  }
  while (at < path.size()) {
    JsonPathStep step;
    if (path[at] == '.') {
      ++at;
      if (!DotName(path, at, step)) return std::nullopt;
    } else if (path[at] == '[') {
      if (!Bracket(path, at, step)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::optional<JsonPosition> LocateJsonValue(std::string_view text, std::string_view path) {
  const std::optional<std::vector<JsonPathStep>> steps = ParseJsonPath(path);
  if (!steps) return std::nullopt;
  LocateSax sax(*steps);
  if (!ParseJsonSax(text, sax).ok || !sax.found) return std::nullopt;
  return PlacesOf(text, {sax.found}).front();
}

std::vector<std::optional<JsonPosition>> LocateJsonValues(std::string_view text,
                                                          std::span<const std::string_view> paths) {
  PathTree tree;
  std::vector<std::uint32_t> nodes(paths.size(), PathTree::kNone);
  bool any = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (const std::optional<std::vector<JsonPathStep>> steps = ParseJsonPath(paths[i])) {
      nodes[i] = tree.Add(*steps);
      any = true;
    }
  }
  if (!any || !ParseJsonSax(text, tree).ok)
    return std::vector<std::optional<JsonPosition>>(paths.size());
  std::vector<std::optional<std::size_t>> ordinals(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (nodes[i] != PathTree::kNone) ordinals[i] = tree.Found(nodes[i]);
  }
  return PlacesOf(text, ordinals);
}

}  // namespace common
