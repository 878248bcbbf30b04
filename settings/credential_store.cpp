#include "settings/credential_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "logging/logger.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kPasswordKey[] = "pass";

// How long a cancelled call may take to finish before it is left behind.
constexpr std::chrono::milliseconds kCancelGrace{200};

const SecretSchema* moduleSchema() {
  static const SecretSchema schema = {
      "org.vetra.ModuleSettings",
      SECRET_SCHEMA_NONE,
      {{"module", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,  // the reserved fields
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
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

[[noreturn]] void throwStoreError(const char* what, GError* error) {
  std::string message = what;
  if (error) {
    message += ": ";
    message += error->message ? error->message : "unknown error";
    g_error_free(error);
  }
  throw CredentialStoreError(message);
}

// One asynchronous libsecret call, run on a main context of its own and
// given kStoreTimeout to finish, after which it is cancelled. The blocking
// forms of the calls would wait for D-Bus's own time-out of 25 s at each
// step when the service owns its bus name but never answers, and forever for
// an unlock prompt that nobody answers.
class BoundedCall {
 public:
  BoundedCall() : state_(new State) {
    state_->context = g_main_context_new();
    state_->cancellable = g_cancellable_new();
    g_main_context_push_thread_default(state_->context);
  }

  ~BoundedCall() {
    g_main_context_pop_thread_default(state_->context);
    if (!state_->result) {
      // Cancelled but not finished: the call may still refer to the state,
      // which is then left to it (this happens once, since the keeper stops
      // asking the store after a failure).
      state_.release();
      return;
    }
    g_object_unref(state_->result);
    g_object_unref(state_->cancellable);
    g_main_context_unref(state_->context);
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return state_->cancellable; }
  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<State*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  gpointer data() const { return state_.get(); }

  // Runs the context until the call has finished, cancelling it at the
  // time-out. Returns the call's result, or throws when it did not finish
  // in time (`what` names the call).
  GAsyncResult* wait(const char* what) {
    const gint64 deadline = g_get_monotonic_time() + kStoreTimeout.count() * 1000;
    while (!state_->result && g_get_monotonic_time() < deadline) {
      iterateUntil(deadline);
    }
    if (state_->result) return state_->result;
    g_cancellable_cancel(state_->cancellable);
    // A cancelled call normally finishes at once; it gets a short grace.
    const gint64 grace = g_get_monotonic_time() + kCancelGrace.count() * 1000;
    while (!state_->result && g_get_monotonic_time() < grace) iterateUntil(grace);
    throw CredentialStoreError(std::string(what) + ": no answer within " +
                               std::to_string(kStoreTimeout.count()) + " ms");
  }

 private:
  struct State {
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    GAsyncResult* result = nullptr;
  };

  // One blocking iteration of the context, woken at `deadline` at the latest.
  void iterateUntil(gint64 deadline) {
    const gint64 left = deadline - g_get_monotonic_time();
    GSource* timer = g_timeout_source_new(static_cast<guint>(left > 0 ? left / 1000 + 1 : 0));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, state_->context);
    g_main_context_iteration(state_->context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  std::unique_ptr<State> state_;
};

class SecretServiceStore final : public ICredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& module, const std::string& key) override {
    checkBus();
    BoundedCall call;
    secret_password_lookup(moduleSchema(), call.cancellable(), BoundedCall::finished, call.data(),
                           "module", module.c_str(), "key", key.c_str(), nullptr);
    GAsyncResult* result = call.wait("secret service lookup");
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    if (error) throwStoreError("secret service lookup failed", error);
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void store(const std::string& module, const std::string& key,
             const std::string& secret) override {
    checkBus();
    BoundedCall call;
    GError* error = nullptr;
    if (secret.empty()) {
      secret_password_clear(moduleSchema(), call.cancellable(), BoundedCall::finished, call.data(),
                            "module", module.c_str(), "key", key.c_str(), nullptr);
      secret_password_clear_finish(call.wait("secret service clear"), &error);
      if (error) throwStoreError("secret service clear failed", error);
      return;
    }
    const std::string label = module + " password";
    secret_password_store(moduleSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                          call.cancellable(), BoundedCall::finished, call.data(), "module",
                          module.c_str(), "key", key.c_str(), nullptr);
    secret_password_store_finish(call.wait("secret service store"), &error);
    if (error) throwStoreError("secret service store failed", error);
  }

 private:
  static void checkBus() {
    if (!sessionBusKnown()) throw CredentialStoreError("no D-Bus session bus");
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
  if (it != known_.end()) return it->second.password;
  if (!available_) return std::nullopt;
  try {
    storeCalls_.fetch_add(1, std::memory_order_relaxed);
    std::optional<std::string> password = store_->lookup(module, kPasswordKey);
    known_.emplace(module, Known{password, true});
    return password;
  } catch (const CredentialStoreError& error) {
    markUnavailable(error);
    return std::nullopt;
  }
}

bool PasswordKeeper::set(const std::string& module, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = known_.find(module);
  if (it != known_.end() && it->second.password.value_or(std::string()) == password) {
    return it->second.inStore;
  }
  bool stored = false;
  if (available_) {
    try {
      storeCalls_.fetch_add(1, std::memory_order_relaxed);
      store_->store(module, kPasswordKey, password);
      stored = true;
    } catch (const CredentialStoreError& error) {
      markUnavailable(error);
    }
  }
  known_[module] = Known{password, stored};
  return stored;
}

bool PasswordKeeper::holds(const std::string& module, const std::string& password) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = known_.find(module);
  return it != known_.end() && it->second.inStore &&
         it->second.password.value_or(std::string()) == password;
}

std::optional<std::string> PasswordKeeper::unstored(const std::string& module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = known_.find(module);
  if (it == known_.end() || it->second.inStore) return std::nullopt;
  return it->second.password;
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
