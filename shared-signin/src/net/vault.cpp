#include "kolva_signin/vault.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "kolva_signin/platform.hpp"
#include "fw/text.hpp"

namespace kolva::signin {
namespace {

const SecretSchema kSchema = {
    "io.kolva.desktop.signin",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};
constexpr const char* kLabel = "Kolva shared sign-in";

struct Unref {
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
    void operator()(SecretService* s) const { g_object_unref(s); }
    void operator()(SecretValue* v) const { secret_value_unref(v); }
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The store's connection and the entry's attributes.
struct VaultEntry {
    Owned<SecretService> service;
    Owned<GHashTable> attributes;
};

std::string take_message(GError* raw) {
    const Owned<GError> error(raw);
    return error ? error->message : "secret store failed";
}

std::expected<VaultEntry, std::string> vault_entry(const VaultIds& ids) {
    GError* error = nullptr;
    Owned<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) return std::unexpected(take_message(error));
    Owned<GHashTable> attributes(secret_attributes_build(&kSchema, "service", ids.service.c_str(), "account",
                                                         ids.account.c_str(), nullptr));
    return VaultEntry{std::move(service), std::move(attributes)};
}

}  // namespace

VaultIds vault_ids() { return {std::string(kVaultService), std::string(kVaultAccount)}; }

namespace {

// Every item that carries the two attributes, unlocked (the store may ask the
// user); an item that stays locked is a store error, not a missing entry.
std::expected<Owned<GList>, std::string> unlocked_items(const VaultEntry& entry, bool with_secrets) {
    GError* error = nullptr;
    auto flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    Owned<GList> items(secret_service_search_sync(entry.service.get(), &kSchema, entry.attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags), nullptr, &error));
    if (error) return std::unexpected(take_message(error));
    for (GList* it = items.get(); it; it = it->next)
        if (secret_item_get_locked(SECRET_ITEM(it->data))) return std::unexpected("the keyring is locked");
    return items;
}

}  // namespace

std::expected<std::optional<SharedRecord>, std::string> vault_load(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    auto items = unlocked_items(*entry, true);
    if (!items) return std::unexpected(items.error());
    if (!items->get()) return std::nullopt;
    const Owned<SecretValue> value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
    if (!value) return std::unexpected("the stored secret cannot be read");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view text(bytes, length);
    if (!fw::valid_utf8(text)) return std::unexpected("the stored secret is not UTF-8 text");
    return SharedRecord::from_json(text);
}

std::expected<void, std::string> vault_save(const VaultIds& ids, std::string_view text) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    const Owned<SecretValue> value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    // The entry is whatever item carries the two attributes, also one that
    // another client wrote with other extra attributes: its secret is
    // replaced in place. Creating a second item would leave lookups free to
    // pick the old one.
    auto items = unlocked_items(*entry, false);
    if (!items) return std::unexpected(items.error());
    GError* error = nullptr;
    for (GList* it = items->get(); it; it = it->next)
        if (!secret_item_set_secret_sync(SECRET_ITEM(it->data), value.get(), nullptr, &error))
            return std::unexpected(take_message(error));
    if (!items->get() && !secret_service_store_sync(entry->service.get(), &kSchema, entry->attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

// A missing entry counts as deleted; one in a keyring that stays locked does not.
std::expected<void, std::string> vault_delete(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    auto items = unlocked_items(*entry, false);
    if (!items) return std::unexpected(items.error());
    GError* error = nullptr;
    for (GList* it = items->get(); it; it = it->next)
        if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &error)) return std::unexpected(take_message(error));
    return {};
}

}  // namespace kolva::signin
