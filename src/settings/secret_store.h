#pragma once
// The system secret store: the desktop Secret Service when one answers on the session bus, the
// kernel key retention service otherwise. Entries are found by service and user name.
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace mirelo::settings {

// One place secrets can live. A missing entry reads as nullopt, not as an error.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Result<std::optional<std::string>> read(const std::string& user) = 0;
  virtual Result<void> write(const std::string& user, const std::string& text) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Result<void> remove(const std::string& user) = 0;
};

// The freedesktop Secret Service through libsecret. Null when no service answers.
std::unique_ptr<SecretBackend> secret_service_backend(const std::string& service);

// `user` keys in a kernel key ring. `ring` 0 is the user's persistent key ring (which outlives
// the login session, not a reboot); tests pass a key ring of their own. Null when the kernel
// offers no key ring.
std::unique_ptr<SecretBackend> kernel_keyring_backend(const std::string& service, int ring = 0);

// The key ring `SecretStore::system` keeps kernel entries in: 0 for the persistent one; with
// MIRELO_KEYRING=session the process's own session key ring (tests and benchmarks set it so
// the user's secrets are never touched), or -1 when the process has none of its own.
int system_keyring();

class SecretStore {
 public:
  // `desktop` is preferred for writes; `kernel` is used when there is no desktop store. Either
  // may be null; with both null nothing is persisted.
  SecretStore(std::unique_ptr<SecretBackend> desktop, std::unique_ptr<SecretBackend> kernel);

  // The store of this session for the service name (the product uses "Mirelo").
  static std::shared_ptr<SecretStore> system(const std::string& service = "Mirelo");

  bool available() const { return m_desktop || m_kernel; }
  bool has_desktop() const { return static_cast<bool>(m_desktop); }

  // The stored text, or nullopt when no store holds the entry or none can be read.
  std::optional<std::string> read(const std::string& user);
  // Keeps a non-empty text; true when a store accepted it.
  bool write(const std::string& user, const std::string& text);
  // Deletes the entry everywhere it may be; failures are ignored.
  void remove(const std::string& user);

 private:
  std::unique_ptr<SecretBackend> m_desktop;
  std::unique_ptr<SecretBackend> m_kernel;
};

}  // namespace mirelo::settings
