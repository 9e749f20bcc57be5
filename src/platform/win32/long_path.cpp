#include "platform/win32/long_path.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/paths.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";

// The longest working directory CreateProcessW takes: with the separator it
// adds and the terminator it fills MAX_PATH.
constexpr std::size_t kMaxChildDirectory = MAX_PATH - 2;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The elements of `text` between separators, empty ones left out.
std::vector<std::wstring_view> Elements(std::wstring_view text) {
  std::vector<std::wstring_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !IsSeparator(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// `rest` (what follows the volume) resolved as the system resolves a plain
// path, appended to `out` with a separator before each element.
void AppendNormalised(std::wstring_view rest, std::wstring* out) {
  const std::vector<std::wstring_view> elements = Elements(rest);
  const bool endsWithSeparator = !rest.empty() && IsSeparator(rest.back());
  std::vector<std::wstring_view> kept;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::wstring_view el = elements[i];
    if (el == L".") continue;
    if (el == L"..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    if (i + 1 == elements.size() && !endsWithSeparator) {
      // The last element loses every trailing dot and space.
      const std::size_t keep = el.find_last_not_of(L". ");
      if (keep == std::wstring_view::npos) continue;
      el = el.substr(0, keep + 1);
    } else if (el.back() == L'.' && el.find_first_not_of(L'.') != std::wstring_view::npos) {
      // An inner one loses one trailing dot ("a.\b" is "a\b"); dots alone
      // stay a name.
      el.remove_suffix(1);
    }
    kept.push_back(el);
  }
  for (std::wstring_view el : kept) {
    *out += L'\\';
    out->append(el);
  }
  if (kept.empty()) *out += L'\\';
}

// Whether an element may be an 8.3 short name the system made: a base of 8
// characters at most with a "~" inside it ("LONGDI~1", Wine's "A_LO~A1M"),
// and an extension of 3 at most.
bool LooksShort(std::wstring_view el) {
  const std::size_t dot = el.rfind(L'.');
  const std::wstring_view base = el.substr(0, dot);
  const std::size_t tilde = base.find(L'~');
  if (tilde == std::wstring_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  return base.size() <= 8 && (dot == std::wstring_view::npos || el.size() - dot - 1 <= 3);
}

}  // namespace

std::wstring ExtendedPath(std::string_view path) {
  const std::wstring wide = Widen(path);
  const std::wstring_view w = wide;
  if (w.size() >= 4 && IsSeparator(w[0]) && IsSeparator(w[1]) && (w[2] == L'?' || w[2] == L'.') &&
      IsSeparator(w[3])) {
    return wide;
  }
  std::wstring out;
  if (w.size() >= 3 && IsDriveLetter(w[0]) && w[1] == L':' && IsSeparator(w[2])) {
    out.reserve(kExtended.size() + w.size());
    out = kExtended;
    out.append(w.substr(0, 2));
    AppendNormalised(w.substr(2), &out);
    return out;
  }
  if (w.size() >= 3 && IsSeparator(w[0]) && IsSeparator(w[1]) && !IsSeparator(w[2])) {
    // \\host\share: both named, one separator apart.
    const std::size_t hostEnd = std::min(w.find_first_of(L"\\/", 2), w.size());
    if (hostEnd + 1 >= w.size() || IsSeparator(w[hostEnd + 1])) return wide;
    const std::size_t shareEnd = std::min(w.find_first_of(L"\\/", hostEnd + 1), w.size());
    out.reserve(kExtendedUnc.size() + w.size());
    out = kExtendedUnc;
    out.append(w.substr(2, hostEnd - 2));
    out += L'\\';
    out.append(w.substr(hostEnd + 1, shareEnd - hostEnd - 1));
    AppendNormalised(w.substr(shareEnd), &out);
    return out;
  }
  return wide;
}

std::wstring WithoutExtendedPrefix(std::wstring_view path) {
  if (path.starts_with(kExtendedUnc)) {
    return L"\\\\" + std::wstring(path.substr(kExtendedUnc.size()));
  }
  if (path.starts_with(kExtended) && path.size() >= kExtended.size() + 2 &&
      IsDriveLetter(path[kExtended.size()]) && path[kExtended.size() + 1] == L':') {
    return std::wstring(path.substr(kExtended.size()));
  }
  return std::wstring(path);
}

bool LongPathName(std::string_view path, std::wstring* out) {
  std::wstring given = Widen(path);
  if (given.size() >= MAX_PATH) given = ExtendedPath(path);
  std::wstring got;
  if (!GrowingCall(
          &got, [&given](wchar_t* b, DWORD n) { return GetLongPathNameW(given.c_str(), b, n); })) {
    return false;
  }
  *out = WithoutExtendedPrefix(got);
  return true;
}

std::optional<std::string> LongRecordDirectory(const std::string& root, std::wstring_view rel) {
  const std::string joined = JoinPath({root, Narrow(rel)});
  if (rel.find(L'~') == std::wstring_view::npos) return joined;
  std::wstring expanded;
  if (!LongPathName(joined, &expanded)) return std::nullopt;
  // The system keeps the number of elements: the last ones are rel's, the
  // root keeps the spelling the watcher knows it by.
  const std::vector<std::wstring_view> was = Elements(rel);
  const std::vector<std::wstring_view> now = Elements(expanded);
  if (now.size() < was.size()) return std::nullopt;
  std::wstring longRel;
  for (std::size_t i = 0; i < was.size(); ++i) {
    const std::wstring_view el = now[now.size() - was.size() + i];
    // Where the system keeps no long names (a share that does not tell), a
    // short name comes back as it was.
    if (LooksShort(el) && EqualFoldW(el, was[i])) return std::nullopt;
    if (i > 0) longRel += L'\\';
    longRel.append(el);
  }
  return JoinPath({root, Narrow(longRel)});
}

namespace {

// The 8.3 short form of `path`, without the extended prefix or a trailing
// separator; false on failure, with the system's error set.
bool ShortForm(std::string_view path, std::wstring* out) {
  const std::wstring full = ExtendedPath(path);
  if (!GrowingCall(
          out, [&full](wchar_t* b, DWORD n) { return GetShortPathNameW(full.c_str(), b, n); })) {
    return false;
  }
  *out = WithoutExtendedPrefix(*out);
  while (out->size() > 3 && IsSeparator(out->back())) out->pop_back();
  return true;
}

}  // namespace

common::Result<std::wstring> ChildWorkingDirectory(const std::string& dir) {
  std::wstring plain = Widen(dir);
  while (plain.size() > 3 && IsSeparator(plain.back())) plain.pop_back();
  if (plain.size() <= kMaxChildDirectory) return {std::move(plain), {}};
  std::wstring shortName;
  if (!ShortForm(dir, &shortName)) return {{}, SystemError("chdir", dir, GetLastError())};
  if (shortName.size() > kMaxChildDirectory) {
    return {
        {},
        common::Error::New("chdir " + dir + ": a program cannot start in a directory of " +
                           std::to_string(plain.size()) + " characters (" +
                           std::to_string(kMaxChildDirectory) + " at most, and its short form is " +
                           std::to_string(shortName.size()) + ")")};
  }
  return {std::move(shortName), {}};
}

common::Result<std::wstring> ChildProgramPath(const std::string& program) {
  std::wstring plain = Widen(program);
  if (plain.size() < MAX_PATH) return {std::move(plain), {}};
  std::wstring shortName;
  if (!ShortForm(program, &shortName)) {
    return {{}, SystemError("fork/exec", program, GetLastError())};
  }
  if (shortName.size() >= MAX_PATH) {
    return {{},
            common::Error::New("fork/exec " + program + ": a program of " +
                               std::to_string(plain.size()) + " characters cannot be started (" +
                               std::to_string(MAX_PATH - 1) + " at most, and its short form is " +
                               std::to_string(shortName.size()) + ")")};
  }
  return {std::move(shortName), {}};
}

}  // namespace platform::win32
