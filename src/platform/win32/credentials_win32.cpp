// The Credential Manager: one generic credential per settings file, its target
// name the file's absolute path (Windows compares target names ignoring
// letter case, as it does paths), its blob the password's UTF-8 bytes. The
// calls are local and synchronous, so no time limit is needed.
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/credentials.h"
#include "platform/paths.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Windows caps a generic credential's blob at 5 * 512 bytes (Wine does not).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

// The same file typed with "/" or "\" or with a trailing separator is one key.
// Keys are absolute already; a relative one is taken against the current
// directory, which the tool never changes, and stays as typed when that
// cannot be read.
std::wstring TargetName(const std::string& key) {
  std::string base;
  if (!IsAbsolutePath(key)) base = Paths::Default().WorkingDirectory().value;
  return win32::Widen(MakeAbsolute(key, base));
}

common::Error Failed(const char* what, DWORD code) {
  return common::Error::New(std::string(what) + ": " + win32::SystemMessage(code));
}

class CredentialManager final : public Credentials {
 public:
  common::Error Store(const std::string& key, const std::string& secret) override {
    std::wstring target = TargetName(key);
    if (secret.empty()) {
      if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
        return Failed("cannot clear the password", GetLastError());
      }
      return {};
    }
    if (secret.size() > kMaxSecretBytes) {
      return common::Error::New("cannot store the password: it is longer than " +
                                std::to_string(kMaxSecretBytes) + " bytes");
    }
    std::wstring user = L"kv-workspace";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = user.data();
    if (!CredWriteW(&cred, 0)) return Failed("cannot store the password", GetLastError());
    return {};
  }

  common::Result<std::string> Lookup(const std::string& key) override {
    const std::wstring target = TargetName(key);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD err = GetLastError();
      if (err == ERROR_NOT_FOUND) return {};
      return {{}, Failed("cannot read the password", err)};
    }
    std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob),
                       cred->CredentialBlobSize);
    CredFree(cred);
    return {std::move(secret), {}};
  }
};

}  // namespace

std::unique_ptr<Credentials> NewSystemCredentials(std::chrono::milliseconds /*timeout*/) {
  return std::make_unique<CredentialManager>();
}

Credentials& Credentials::Default() {
  static const std::unique_ptr<Credentials> store = NewSystemCredentials(kCredentialsTimeout);
  return *store;
}

}  // namespace platform
