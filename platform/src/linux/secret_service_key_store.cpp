// Secret Service backend of the key store, on libsecret.
//
// Items carry only the attributes "service" and "account" (the schema name is not matched),
// so an item is found whatever tool created it, as a keychain finds a generic password by its
// service and account. Lookup unlocks a locked item if the service lets it (it may prompt);
// an item that stays locked is an error, never "not found", so a locked keyring can not make
// the program create a second key beside the real one. Status codes are GError codes; our own
// conditions use libsecret's SecretError codes.
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zuv/platform/key_store.hpp"

namespace zuv::platform {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.zuv.desktop.LocalStateKey";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(SecretValue* value) const { secret_value_unref(value); }
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// A GError out-parameter that frees what it receives.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

PlatformError failure(std::string_view what, const GError* error) {
  return {"Secret Service " + std::string(what) + " failed: " + (error ? error->message : "unknown error"),
          error ? error->code : 0};
}

Owned<GHashTable> attributes_for(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  return Owned<GHashTable>(
      secret_attributes_build(key_schema(), "service", service_text.c_str(), "account", account_text.c_str(), nullptr));
}

PlatformResult<Owned<SecretService>> connect(std::string_view what) {
  ErrorSlot error;
  Owned<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service) return std::unexpected(failure(what, error.get()));
  return service;
}

// Several matching items only exist when something outside this program made them; the
// oldest one is the key that files were written under first.
SecretItem* oldest(GList* items) {
  std::vector<SecretItem*> all;
  for (GList* l = items; l; l = l->next) all.push_back(static_cast<SecretItem*>(l->data));
  return *std::min_element(all.begin(), all.end(), [](SecretItem* a, SecretItem* b) {
    const guint64 ca = secret_item_get_created(a);
    const guint64 cb = secret_item_get_created(b);
    if (ca != cb) return ca < cb;
    const std::string pa = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
    const std::string pb = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
    return pa.size() != pb.size() ? pa.size() < pb.size() : pa < pb;
  });
}

class SecretServiceKeyStore final : public KeyStoreBackend {
 public:
  PlatformResult<Lookup> find(std::string_view service_name, std::string_view account, const DataSink& sink) override {
    auto service = connect("lookup");
    if (!service) return std::unexpected(service.error());
    const auto attributes = attributes_for(service_name, account);
    ErrorSlot error;
    Owned<GList> items(secret_service_search_sync(
        service->get(), key_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.out()));
    if (error) return std::unexpected(failure("lookup", error.get()));
    if (!items) return Lookup::NotFound;
    SecretItem* item = oldest(items.get());
    if (secret_item_get_locked(item)) {
      return std::unexpected(PlatformError{"Secret Service item is locked", SECRET_ERROR_IS_LOCKED});
    }
    Owned<SecretValue> value(secret_item_get_secret(item));
    if (!value) {
      return std::unexpected(PlatformError{"Secret Service returned no secret for the item", SECRET_ERROR_PROTOCOL});
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    sink({reinterpret_cast<const std::uint8_t*>(data), length});
    return Lookup::Found;
  }

  PlatformResult<void> add(std::string_view service_name, std::string_view account,
                           std::span<const std::uint8_t> data) override {
    auto service = connect("create");
    if (!service) return std::unexpected(service.error());
    const auto attributes = attributes_for(service_name, account);
    {
      ErrorSlot error;
      Owned<GList> existing(secret_service_search_sync(service->get(), key_schema(), attributes.get(),
                                                       SECRET_SEARCH_ALL, nullptr, error.out()));
      if (error) return std::unexpected(failure("create", error.get()));
      if (existing) {
        return std::unexpected(PlatformError{"Secret Service already holds this item", SECRET_ERROR_ALREADY_EXISTS});
      }
    }
    ErrorSlot error;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) return std::unexpected(failure("create", error.get()));
    if (!collection) {
      return std::unexpected(PlatformError{"Secret Service has no default collection", SECRET_ERROR_NO_SUCH_OBJECT});
    }
    if (secret_collection_get_locked(collection.get())) {
      GList only{collection.get(), nullptr, nullptr};
      secret_service_unlock_sync(service->get(), &only, nullptr, nullptr, error.out());
      if (error) return std::unexpected(failure("create", error.get()));
      if (secret_collection_get_locked(collection.get())) {
        return std::unexpected(PlatformError{"Secret Service default collection is locked", SECRET_ERROR_IS_LOCKED});
      }
    }
    Owned<SecretValue> value(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()), "text/plain"));
    const std::string label(service_name);
    Owned<SecretItem> item(secret_item_create_sync(collection.get(), key_schema(), attributes.get(), label.c_str(),
                                                   value.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!item) return std::unexpected(failure("create", error.get()));
    return {};
  }
};

}  // namespace

KeyStoreBackend& system_key_store_backend() {
  static SecretServiceKeyStore backend;
  return backend;
}

}  // namespace zuv::platform
