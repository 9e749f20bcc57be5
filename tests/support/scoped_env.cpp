/*
 * Saves a variable's value on construction and puts it back on destruction; an empty optional
 * stands for a variable that is not set. Nested scopes on one name must end in reverse order, or
 * the outer scope's value would be left behind.
 */
#include "scoped_env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <cstdlib>
#endif

#include <utility>

namespace testutil {

namespace {

#ifdef _WIN32
std::optional<std::string> Get(const std::string& name) {
  wchar_t buf[32768];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(platform::win32::Widen(name).c_str(), buf, 32768);
  // A variable set to nothing also gives a length of 0, so the error code, cleared beforehand,
  // tells it from a missing one.
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return platform::win32::Narrow(std::wstring_view(buf, n));
}

void Put(const std::string& name, const std::optional<std::string>& value) {
  // A null value removes the variable.
  SetEnvironmentVariableW(platform::win32::Widen(name).c_str(),
                          value ? platform::win32::Widen(*value).c_str() : nullptr);
}
#else
std::optional<std::string> Get(const std::string& name) {
  const char* v = getenv(name.c_str());
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}
#endif

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(Get(name_)) {
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

}  // namespace testutil
