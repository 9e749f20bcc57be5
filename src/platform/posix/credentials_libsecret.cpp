// The Secret Service through libsecret's synchronous API. Every call carries a
// GCancellable that a watchdog cancels after the time limit: a locked keyring
// can otherwise wait forever on a prompt nobody sees, and a service that never
// answers would block the caller for D-Bus's own 25 seconds.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/credentials.h"

namespace platform {

namespace {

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
  explicit Watchdog(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    // Started in the body, when the mutex, the condition variable and done_ already exist, because
    // the thread uses them at once.
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mu_);
      // The wait returns done_, so false means the limit passed. A disarm that comes before the
      // wait begins is not lost, since done_ is checked first.
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    // The join must come before the unref: the thread may be cancelling at this moment and still
    // needs the object.
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Takes ownership of `error` and frees it. A timeout wins over the error's own message, which
// would speak only of a cancelled operation.
common::Error FromGError(const char* what, GError* error, bool timedOut) {
  std::string text = what;
  if (timedOut) {
    text += ": the credential store did not answer in time";
  } else if (error != nullptr && error->message != nullptr) {
    text += ": ";
    text += error->message;
  }
  if (error != nullptr) g_error_free(error);
  return common::Error::New(std::move(text));
}

class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  common::Error Store(const std::string& key, const std::string& secret) override {
    // Armed until the method returns. Nothing else cancels its object, so a cancelled state found
    // after an error is reported as the time limit.
    Watchdog dog(timeout_);
    GError* error = nullptr;
    if (secret.empty()) {
      secret_password_clear_sync(Schema(), dog.get(), &error, "path", key.c_str(), nullptr);
      // The call's boolean result is not used: it is also false when there was nothing to remove,
      // which counts as success here.
      if (error != nullptr) {
        return FromGError("cannot clear the password", error,
                          g_cancellable_is_cancelled(dog.get()));
      }
      return {};
    }
    const std::string label = "Kovral.Workspace: " + key;
    const gboolean ok =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), dog.get(), &error, "path", key.c_str(), nullptr);
    if (!ok || error != nullptr) {
      return FromGError("cannot store the password", error, g_cancellable_is_cancelled(dog.get()));
    }
    return {};
  }

  common::Result<std::string> Lookup(const std::string& key) override {
    Watchdog dog(timeout_);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(Schema(), dog.get(), &error, "path", key.c_str(), nullptr);
    if (error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      return {{},
              FromGError("cannot read the password", error, g_cancellable_is_cancelled(dog.get()))};
    }
    if (found == nullptr) return {};
    std::string secret(found);
    // The library's copy goes back through its own free function, which wipes the memory first.
    secret_password_free(found);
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
