/*
 * Keeps secrets under a service and user name in two places behind one interface: the desktop's
 * Secret Service and a Linux kernel key ring. Each factory gives null when its place cannot be
 * used, and SecretStore works with whichever backends it was handed. A read asks the key ring
 * first and moves what it finds to the desktop store; a write goes to the key ring only when there
 * is no desktop store. SecretStore's read, write and remove call assert_may_block first, since a
 * backend may wait on D-Bus or the kernel.
 */
#include "settings/secret_store.h"

#include <keyutils.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/thread_rule.h"

namespace mirelo::settings {

namespace {

// libsecret wipes the text before freeing it, which a plain g_free would not do.
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretText = std::unique_ptr<gchar, SecretFree>;

// With DONT_MATCH_NAME a lookup compares the two attributes and not the schema name, so entries
// saved under another schema name are found too.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A call can fail without setting an error, so a null `e` still gives a text.
Error gerror_text(GError* e) { return err(e && e->message ? e->message : "secret service error"); }

class SecretServiceBackend final : public SecretBackend {
 public:
  explicit SecretServiceBackend(std::string service) : m_service(std::move(service)) {}

  Result<std::optional<std::string>> read(const std::string& user) override {
    GError* raw = nullptr;
    SecretText text(secret_password_lookup_sync(generic_schema(), nullptr, &raw, "service", m_service.c_str(),
                                                "username", user.c_str(), nullptr));
    GErrorPtr e(raw);
    // A null text comes back both for a failure and for a missing entry; only the error tells them
    // apart, so it is checked first.
    if (e) return gerror_text(e.get());
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(text.get())};
  }

  Result<void> write(const std::string& user, const std::string& text) override {
    // The label is for people, such as "Mirelo: ai-api-key"; lookups go by the attributes. Storing
    // under the same attributes replaces the entry.
    std::string label = m_service + ": " + user;
    GError* raw = nullptr;
    gboolean ok = secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                             nullptr, &raw, "service", m_service.c_str(), "username", user.c_str(),
                                             nullptr);
    GErrorPtr e(raw);
    if (!ok || e) return gerror_text(e.get());
    return {};
  }

  Result<void> remove(const std::string& user) override {
    GError* raw = nullptr;
    secret_password_clear_sync(generic_schema(), nullptr, &raw, "service", m_service.c_str(), "username",
                               user.c_str(), nullptr);
    GErrorPtr e(raw);
    // The call's false result also means that nothing matched, so only a set error counts as
    // failure.
    if (e) return gerror_text(e.get());
    return {};
  }

 private:
  std::string m_service;
};

// Without a session bus address GLib would try to launch a bus of its own; there is then no
// desktop store to find anyway.
bool session_bus_known() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  // The usual place of a user bus, such as /run/user/1000/bus. Only the path's existence is
  // tested.
  std::string bus = std::string(run) + "/bus";
  return ::access(bus.c_str(), F_OK) == 0;
}

class KernelKeyringBackend final : public SecretBackend {
 public:
  KernelKeyringBackend(std::string service, key_serial_t ring) : m_service(std::move(service)), m_ring(ring) {}

  Result<std::optional<std::string>> read(const std::string& user) override {
    key_serial_t id = find(user);
    if (id < 0) {
      if (gone(errno)) return std::optional<std::string>{};
      return os_error(errno);
    }
    void* raw = nullptr;
    long n = keyctl_read_alloc(id, &raw);
    // Owns the malloc'd buffer from here on, so every return below frees it.
    MallocPtr<void> buf(raw);
    if (n < 0) {
      int e = errno;
      // The key can expire or be revoked between the search and the read; that too reads as a
      // missing entry.
      if (gone(e)) return std::optional<std::string>{};
      return os_error(e);
    }
    // Built from the length, so zero bytes inside the payload survive.
    return std::optional<std::string>{std::string(static_cast<const char*>(buf.get()), static_cast<size_t>(n))};
  }

  Result<void> write(const std::string& user, const std::string& text) override {
    std::string desc = description(user);
    // A key of the same type and description in this ring is updated, not doubled. The kernel
    // refuses an empty payload for "user" keys.
    if (add_key("user", desc.c_str(), text.data(), text.size(), m_ring) < 0) return os_error(errno);
    return {};
  }

  Result<void> remove(const std::string& user) override {
    key_serial_t id = find(user);
    if (id < 0) {
      if (gone(errno)) return {};
      return os_error(errno);
    }
    // Invalidating needs a permission the key may not grant; unlinking from this ring is the
    // second way, and errno below is then the unlink's.
    if (keyctl_invalidate(id) == 0 || keyctl_unlink(id, m_ring) == 0) return {};
    return os_error(errno);
  }

 private:
  // For example "ai-api-key@Mirelo". Writing and searching must build the same text, or entries
  // are no longer found.
  std::string description(const std::string& user) const { return user + "@" + m_service; }
  key_serial_t find(const std::string& user) const {
    std::string desc = description(user);
    // The last 0 means that the key found is not linked into another ring. A failure gives -1 with
    // the reason in errno, which callers read at once.
    return keyctl_search(m_ring, "user", desc.c_str(), 0);
  }
  static bool gone(int e) { return e == ENOKEY || e == EKEYEXPIRED || e == EKEYREVOKED; }

  std::string m_service;
  key_serial_t m_ring;
};

}  // namespace

std::unique_ptr<SecretBackend> secret_service_backend(const std::string& service) {
  if (!session_bus_known()) return nullptr;
  // Opening a session asks the service itself, so a bus without a Secret Service gives null here.
  GError* raw = nullptr;
  GRef<SecretService> svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  GErrorPtr e(raw);
  if (!svc) return nullptr;
  return std::make_unique<SecretServiceBackend>(service);
}

std::unique_ptr<SecretBackend> kernel_keyring_backend(const std::string& service, int ring) {
  key_serial_t id = ring;
  if (id == 0) {
    // Linked into this process's own key ring, so the session key ring is left as it is.
    id = keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING);
    // A kernel may lack persistent key rings; the user's own key ring, created if needed, takes
    // their place.
    if (id < 0) id = keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1);
    if (id < 0) return nullptr;
  } else if (keyctl_get_keyring_ID(id, 1) < 0) {
    return nullptr;
  }
  return std::make_unique<KernelKeyringBackend>(service, id);
}

int system_keyring() {
  const char* choice = std::getenv("MIRELO_KEYRING");
  if (!choice || !*choice) return 0;
  // Told to keep away from the persistent key ring: only a session key ring of this process's
  // own will do. Without one the kernel falls back to the user's shared session key ring.
  if (std::string_view(choice) != "session") return -1;
  // The 0 asks the kernel not to create a missing key ring just for this look.
  key_serial_t ses = keyctl_get_keyring_ID(KEY_SPEC_SESSION_KEYRING, 0);
  key_serial_t shared = keyctl_get_keyring_ID(KEY_SPEC_USER_SESSION_KEYRING, 0);
  if (ses < 0 || ses == shared) return -1;
  return ses;
}

SecretStore::SecretStore(std::unique_ptr<SecretBackend> desktop, std::unique_ptr<SecretBackend> kernel)
    : m_desktop(std::move(desktop)), m_kernel(std::move(kernel)) {}

std::shared_ptr<SecretStore> SecretStore::system(const std::string& service) {
  int ring = system_keyring();
  // A negative ring must stop here: the kernel reads -1 as the thread's own key ring, so the
  // backend would accept it.
  return std::make_shared<SecretStore>(secret_service_backend(service),
                                       ring < 0 ? nullptr : kernel_keyring_backend(service, ring));
}

std::optional<std::string> SecretStore::read(const std::string& user) {
  assert_may_block("the secret store");
  // A kernel entry exists only when it was written while no desktop store answered (a desktop
  // write drops it), so it is the newer copy; with a desktop store it moves there.
  if (m_kernel) {
    auto r = m_kernel->read(user);
    if (r.ok() && r->has_value()) {
      std::string text = **r;
      // The kernel copy goes only after the desktop store took the text; if that write fails, it
      // stays and the next read tries again.
      if (m_desktop && !text.empty() && m_desktop->write(user, text).ok()) m_kernel->remove(user);
      return text;
    }
  }
  if (m_desktop) {
    auto r = m_desktop->read(user);
    if (r.ok() && r->has_value()) return **r;
  }
  return std::nullopt;
}

bool SecretStore::write(const std::string& user, const std::string& text) {
  assert_may_block("the secret store");
  if (m_desktop) {
    // No falling back to the key ring here: a copy there would count as the newer one in read.
    if (!m_desktop->write(user, text).ok()) return false;
    // An old kernel copy left behind would be returned by the next read and written over the new
    // text.
    if (m_kernel) m_kernel->remove(user);
    return true;
  }
  return m_kernel && m_kernel->write(user, text).ok();
}

void SecretStore::remove(const std::string& user) {
  assert_may_block("the secret store");
  if (m_desktop) m_desktop->remove(user);
  if (m_kernel) m_kernel->remove(user);
}

}  // namespace mirelo::settings
