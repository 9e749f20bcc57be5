// The Secret Service through libsecret's synchronous API. Every call carries a
// GCancellable that a watchdog cancels after the time limit: a locked keyring
// can otherwise wait forever on a prompt nobody sees, and a service that never
// answers would block the caller for D-Bus's own 25 seconds.
//
// libsecret (and with it GLib) is loaded at the first call, not linked: a
// console program in a CI image without them runs as long as nothing asks
// the store; the call that does fails, saying the library is missing. Its
// headers give the types only.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/credentials.h"

namespace platform {

namespace {

constexpr const char kLibrary[] = "libsecret-1.so.0";

// The few functions of libsecret and of the GLib it loads that the store
// calls, looked up once.
struct SecretApi {
  decltype(&secret_password_store_sync) passwordStoreSync = nullptr;
  decltype(&secret_password_lookup_sync) passwordLookupSync = nullptr;
  decltype(&secret_password_clear_sync) passwordClearSync = nullptr;
  decltype(&secret_password_free) passwordFree = nullptr;
  decltype(&g_cancellable_new) cancellableNew = nullptr;
  decltype(&g_cancellable_cancel) cancellableCancel = nullptr;
  decltype(&g_cancellable_is_cancelled) cancellableIsCancelled = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  std::string failure;  // why the library cannot be used; empty when it can
};

template <typename F>
bool Bind(void* library, const char* name, F* out, std::string* failure) {
  void* found = dlsym(library, name);
  if (found == nullptr) {
    if (failure->empty()) *failure = std::string("cannot find ") + name + " in " + kLibrary;
    return false;
  }
  *out = reinterpret_cast<F>(found);
  return true;
}

SecretApi LoadApi() {
  SecretApi api;
  // Never closed: GLib cannot be unloaded once its types are registered.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    api.failure = std::string("the credential store needs ") + kLibrary +
                  " (libsecret), which cannot be loaded: " + (why != nullptr ? why : "unknown");
    return api;
  }
  std::string& f = api.failure;
  // Looked up through libsecret's handle, GLib's functions come from the
  // copy it loaded.
  Bind(library, "secret_password_store_sync", &api.passwordStoreSync, &f);
  Bind(library, "secret_password_lookup_sync", &api.passwordLookupSync, &f);
  Bind(library, "secret_password_clear_sync", &api.passwordClearSync, &f);
  Bind(library, "secret_password_free", &api.passwordFree, &f);
  Bind(library, "g_cancellable_new", &api.cancellableNew, &f);
  Bind(library, "g_cancellable_cancel", &api.cancellableCancel, &f);
  Bind(library, "g_cancellable_is_cancelled", &api.cancellableIsCancelled, &f);
  Bind(library, "g_object_unref", &api.objectUnref, &f);
  Bind(library, "g_error_free", &api.errorFree, &f);
  return api;
}

const SecretApi& Api() {
  static const SecretApi api = LoadApi();
  return api;
}

// Lookups match the schema name as well as the "path" attribute, so changing either one makes
// entries stored earlier unfindable. The null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "kv.workspace.SyncSettings",
      SECRET_SCHEMA_NONE,
      {{"path", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Cancels a GCancellable unless disarmed first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds timeout) : cancellable_(Api().cancellableNew()) {
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
        Api().cancellableCancel(cancellable_);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
    Api().objectUnref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

common::Error FromGError(const char* what, GError* error, bool timedOut) {
  std::string text = what;
  if (timedOut) {
    text += ": the credential store did not answer in time";
  } else if (error != nullptr && error->message != nullptr) {
    text += ": ";
    text += error->message;
  }
  if (error != nullptr) Api().errorFree(error);
  return common::Error::New(std::move(text));
}

class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  common::Error Store(const std::string& key, const std::string& secret) override {
    const SecretApi& api = Api();
    if (!api.failure.empty()) return common::Error::New(api.failure);
    Watchdog dog(timeout_);
    GError* error = nullptr;
    if (secret.empty()) {
      api.passwordClearSync(Schema(), dog.get(), &error, "path", key.c_str(), nullptr);
      if (error != nullptr) {
        return FromGError("cannot clear the password", error,
                          api.cancellableIsCancelled(dog.get()));
      }
      return {};
    }
    const std::string label = "Kovral.Workspace: " + key;
    const gboolean ok =
        api.passwordStoreSync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                              dog.get(), &error, "path", key.c_str(), nullptr);
    if (!ok || error != nullptr) {
      return FromGError("cannot store the password", error, api.cancellableIsCancelled(dog.get()));
    }
    return {};
  }

  common::Result<std::string> Lookup(const std::string& key) override {
    const SecretApi& api = Api();
    if (!api.failure.empty()) return {{}, common::Error::New(api.failure)};
    Watchdog dog(timeout_);
    GError* error = nullptr;
    gchar* found =
        api.passwordLookupSync(Schema(), dog.get(), &error, "path", key.c_str(), nullptr);
    if (error != nullptr) {
      if (found != nullptr) api.passwordFree(found);
      return {{},
              FromGError("cannot read the password", error, api.cancellableIsCancelled(dog.get()))};
    }
    if (found == nullptr) return {};
    std::string secret(found);
    api.passwordFree(found);
    return {std::move(secret), {}};
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Credentials> NewSystemCredentials(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceCredentials>(timeout);
}

Credentials& Credentials::Default() {
  // Built once, on the first call, even when several threads race for it. They can share it
  // because it holds only the time limit and each call has its own watchdog.
  static const std::unique_ptr<Credentials> store = NewSystemCredentials(kCredentialsTimeout);
  return *store;
}

}  // namespace platform
