#include "settings/credential_store.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "logging/logger.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kPasswordKey[] = "pass";

const SecretSchema* moduleSchema() {
  static const SecretSchema schema = {
      "org.vetra.ModuleSettings",
      SECRET_SCHEMA_NONE,
      {{"module", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// True when a D-Bus session bus can be found without starting one: GLib
// would otherwise try to autolaunch a bus, which is slow and pointless here.
bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// GLib's types and the D-Bus worker thread must outlive this library, which
// the host may unload: keep libsecret loaded for the rest of the process.
void pinLibsecret() {
  static const bool pinned = [] {
    ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return true;
  }();
  (void)pinned;
}

[[noreturn]] void throwStoreError(const char* what, GError* error) {
  std::string message = what;
  if (error) {
    message += ": ";
    message += error->message ? error->message : "unknown error";
    g_error_free(error);
  }
  throw CredentialStoreError(message);
}

class SecretServiceStore final : public ICredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& module, const std::string& key) override {
    prepare();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(moduleSchema(), nullptr, &error, "module",
                                                module.c_str(), "key", key.c_str(), nullptr);
    if (error) throwStoreError("secret service lookup failed", error);
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void store(const std::string& module, const std::string& key,
             const std::string& secret) override {
    prepare();
    GError* error = nullptr;
    if (secret.empty()) {
      secret_password_clear_sync(moduleSchema(), nullptr, &error, "module", module.c_str(), "key",
                                 key.c_str(), nullptr);
      if (error) throwStoreError("secret service clear failed", error);
      return;
    }
    const std::string label = module + " password";
    secret_password_store_sync(moduleSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               secret.c_str(), nullptr, &error, "module", module.c_str(), "key",
                               key.c_str(), nullptr);
    if (error) throwStoreError("secret service store failed", error);
  }

 private:
  static void prepare() {
    if (!sessionBusKnown()) throw CredentialStoreError("no D-Bus session bus");
    pinLibsecret();
  }
};

}  // namespace

std::unique_ptr<ICredentialStore> makeSecretServiceStore() {
  return std::make_unique<SecretServiceStore>();
}

PasswordKeeper::PasswordKeeper(std::unique_ptr<ICredentialStore> store)
    : store_(std::move(store)) {}

std::optional<std::string> PasswordKeeper::get(const std::string& module) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = known_.find(module);
  if (it != known_.end()) return it->second;
  if (!available_) return std::nullopt;
  try {
    storeCalls_.fetch_add(1, std::memory_order_relaxed);
    std::optional<std::string> password = store_->lookup(module, kPasswordKey);
    known_.emplace(module, password);
    return password;
  } catch (const CredentialStoreError& error) {
    markUnavailable(error);
    return std::nullopt;
  }
}

void PasswordKeeper::set(const std::string& module, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = known_.find(module);
  if (it != known_.end() && it->second.value_or(std::string()) == password) return;
  if (available_) {
    try {
      storeCalls_.fetch_add(1, std::memory_order_relaxed);
      store_->store(module, kPasswordKey, password);
    } catch (const CredentialStoreError& error) {
      markUnavailable(error);
    }
  }
  known_[module] = password;
}

bool PasswordKeeper::storeAvailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

void PasswordKeeper::markUnavailable(const CredentialStoreError& error) {
  available_ = false;
  // This can happen while the settings are loaded for the logging set-up,
  // before there is a logger; the line is then written right after it.
  Log::writeWhenReady(Log::Record(Log::error, __PRETTY_FUNCTION__, __LINE__)
                      << "Credential store unavailable (" << error.what()
                      << "), passwords are kept in memory for this process only");
}

PasswordKeeper& passwordKeeper() {
  static PasswordKeeper keeper(makeSecretServiceStore());
  return keeper;
}

}  // namespace Vetra::DocumentTemplate
