#include "kolva_signin/vault.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "kolva_signin/platform.hpp"
#include "kolva_signin/text.hpp"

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

std::expected<std::optional<SharedRecord>, std::string> vault_load(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    GError* error = nullptr;
    const Owned<SecretValue> value(
        secret_service_lookup_sync(entry->service.get(), &kSchema, entry->attributes.get(), nullptr, &error));
    if (error) return std::unexpected(take_message(error));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view text(bytes, length);
    if (!valid_utf8(text)) return std::unexpected("the stored secret is not UTF-8 text");
    return SharedRecord::from_json(text);
}

std::expected<void, std::string> vault_save(const VaultIds& ids, std::string_view text) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    const Owned<SecretValue> value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GError* error = nullptr;
    // The entry is whatever item carries the two attributes, also one that
    // another client wrote with other extra attributes: its secret is
    // replaced in place. Creating a second item would leave lookups free to
    // pick the old one.
    const Owned<GList> items(secret_service_search_sync(entry->service.get(), &kSchema, entry->attributes.get(),
                                                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                                       SECRET_SEARCH_UNLOCK),
                                                        nullptr, &error));
    if (error) return std::unexpected(take_message(error));
    for (GList* it = items.get(); it; it = it->next)
        if (!secret_item_set_secret_sync(SECRET_ITEM(it->data), value.get(), nullptr, &error))
            return std::unexpected(take_message(error));
    if (!items && !secret_service_store_sync(entry->service.get(), &kSchema, entry->attributes.get(),
                                             SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

std::expected<void, std::string> vault_delete(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return std::unexpected(entry.error());
    GError* error = nullptr;
    // FALSE without an error means that nothing matched: already gone.
    secret_service_clear_sync(entry->service.get(), &kSchema, entry->attributes.get(), nullptr, &error);
    if (error) return std::unexpected(take_message(error));
    return {};
}

}  // namespace kolva::signin
