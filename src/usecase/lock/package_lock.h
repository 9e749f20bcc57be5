// One package, one synchronising process: whoever synchronises a package (a
// window from its start request until its run ends, a check, a watch in the
// terminal) holds the system's lock on the package's lock file,
// <package>/.kv-workspace/sync.lock, for as long as it does (file_lock.h has
// the lock's rules: it ends with its FileLock or its process, whatever way
// that ends). A second process is refused at once, with a text naming the
// holder's process id.
//
// The lock belongs to the file: the same package reached by another spelling
// (a link, "..") meets the same lock, while two packages, or copies of one
// package in two directories, never block each other.
//
// No state: safe to call from any thread; the FileLock it gives is used by
// one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/env.h"

namespace usecase::lock {

inline constexpr char kLockFileName[] = "sync.lock";

// What holds a package's lock, as the holder's line names it.
inline constexpr char kHolderWindow[] = "kv-workspace window";
inline constexpr char kHolderCheck[] = "kv-workspace check";
inline constexpr char kHolderWatch[] = "kv-workspace watch";

// The lock file of the package at `packageDir`.
std::string LockFilePath(const std::string& packageDir);

// Takes the lock of the package at `packageDir` for `holder`, making the
// package's .kv-workspace directory (as the settings code does) when it is
// missing. Never waits. When another process (or another FileLock of this
// one) holds it, the error's text is exactly HeldText of the holder's line,
// with platform::ErrLocked() in its chain; any other failure (the directory
// cannot be made, the file cannot be opened) is the platform's error.
common::Result<std::unique_ptr<platform::FileLock>> LockPackage(platform::Env& env,
                                                                const std::string& packageDir,
                                                                const std::string& holder);

// The process id a holder's line names, when it names one the way the lock
// writes it: decimal digits without a leading zero, within 32 bits, at the
// start of the line, then a space or the end.
std::optional<unsigned long> HolderPid(std::string_view holderLine);

// The refusal for a lock whose file holds `holderLine`:
// "Пакет уже синхронизирует другой процесс kv-workspace (PID N)", and
// without " (PID N)" when the line names no process id (an empty file, its
// holder still writing it, a line of another writer).
std::string HeldText(std::string_view holderLine);

}  // namespace usecase::lock
