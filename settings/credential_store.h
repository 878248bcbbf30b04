// Where module passwords are kept instead of the settings file: a small
// interface over the operating system's credential store, its Linux
// implementation through the Secret Service (libsecret), and PasswordKeeper,
// which decides when the store is asked at all.
// Asking the Secret Service costs a D-Bus round trip and on a desktop may
// unlock a keyring, so the keeper looks a module's password up at most once
// per process and writes only a password that differs from the one it last
// read or wrote. PasswordKeeper is safe on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace Vetra::DocumentTemplate {

// The store could not be reached or refused the operation; the message says
// why and never holds the secret.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;

  // The secret kept for `module` under `key`; nullopt when there is none.
  // Throws CredentialStoreError.
  virtual std::optional<std::string> lookup(const std::string& module, const std::string& key) = 0;

  // Keeps `secret` for `module` under `key`, replacing an earlier one; the
  // empty secret removes the entry. Throws CredentialStoreError.
  virtual void store(const std::string& module, const std::string& key,
                     const std::string& secret) = 0;
};

// The longest that one call of the Secret Service may take: a service that
// owns its bus name but does not answer, or a locked keyring whose unlock
// prompt nobody answers, then fails the call instead of holding the request.
inline constexpr std::chrono::milliseconds kStoreTimeout{1000};

// The Secret Service of the user's D-Bus session, with entries of the schema
// "org.vetra.ModuleSettings" whose attributes are "module" and "key". Without
// a session bus it fails at once and never starts one. Each call fails with
// CredentialStoreError after kStoreTimeout without an answer.
std::unique_ptr<ICredentialStore> makeSecretServiceStore();

class PasswordKeeper {
 public:
  explicit PasswordKeeper(std::unique_ptr<ICredentialStore> store);

  // The password of `module`. The first call for a module asks the store;
  // later calls answer from what this process last read or wrote. nullopt
  // when the store holds none (or cannot be reached and none was set here).
  std::optional<std::string> get(const std::string& module);

  // Makes `password` the password of `module`. Writes it to the store only
  // when it differs from what this process last read from or wrote to it
  // (no entry counts as the empty password). True when the store holds it
  // now (written, or known to be there already); false when it is kept in
  // this process's memory only.
  bool set(const std::string& module, const std::string& password);

  // True when the store is known to hold `password` as the password of
  // `module` (for the empty password: to hold none), because this process
  // read it from or wrote it to the store.
  bool holds(const std::string& module, const std::string& password) const;

  // The password set in this process for `module` that no store took;
  // nullopt when there is none.
  std::optional<std::string> unstored(const std::string& module) const;

  // When the store fails once (no Secret Service, no answer in time, an
  // error of its own), the keeper stops asking it: passwords then live in
  // this process's memory only, are written nowhere else, and one error line
  // says so in the log.
  bool storeAvailable() const;

  // How many times this keeper has called the store.
  std::uint64_t storeCalls() const { return storeCalls_.load(std::memory_order_relaxed); }

 private:
  void markUnavailable(const CredentialStoreError& error);

  mutable std::mutex mutex_;
  std::unique_ptr<ICredentialStore> store_;
  bool available_ = true;
  // Per module: what this process last read from or wrote to the store, or
  // was given while the store could not take it.
  struct Known {
    std::optional<std::string> password;
    bool inStore = false;
  };
  std::map<std::string, Known> known_;
  std::atomic<std::uint64_t> storeCalls_{0};
};

// The keeper of this process, over the Secret Service.
PasswordKeeper& passwordKeeper();

}  // namespace Vetra::DocumentTemplate
