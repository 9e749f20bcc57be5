/*
 * Names the program that started this one by walking a snapshot of the process list twice: first
 * for this process's own entry, which holds the parent's id, then for the entry with that id.
 * Windows reuses process ids, so creation times decide whether that entry can really be the
 * parent.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>

#include "platform/parent_process.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// On failure `out` is left untouched.
bool CreationTime(DWORD pid, ULONGLONG* out) {
  win32::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return false;
  *out = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

}  // namespace

common::Result<std::string> ParentExecutableName() {
  win32::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return {{}, win32::SystemError("process snapshot", "", GetLastError())};
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool foundSelf = false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      foundSelf = true;
      break;
    }
  }
  if (!foundSelf) return {{}, common::Error::New("cannot find this process in the process list")};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    if (entry.th32ProcessID != parent) continue;
    // A parent that has exited may have passed its id on to a younger process.
    ULONGLONG mine = 0, theirs = 0;
    // If this process began at tick 500 and the match at 900, the match is a stranger and the
    // search ends in the error below. When either time cannot be read, the entry is accepted.
    if (CreationTime(self, &mine) && CreationTime(parent, &theirs) && theirs > mine) break;
    return {win32::Narrow(entry.szExeFile), {}};
  }
  return {{}, common::Error::New("the parent process " + std::to_string(parent) + " has exited")};
}

}  // namespace platform
