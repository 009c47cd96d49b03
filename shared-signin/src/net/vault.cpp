#include "kolva_signin/vault.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "fw/handles.hpp"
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

// The store's connection and the entry's attributes.
struct VaultEntry {
    fw::GObjectPtr<SecretService> service;
    fw::GHashTablePtr attributes;
};

std::string take_message(GError* raw) {
    const fw::GErrorPtr error(raw);
    return error ? error->message : "secret store failed";
}

std::expected<VaultEntry, std::string> vault_entry(const VaultIds& ids) {
    GError* error = nullptr;
    fw::GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) return std::unexpected(take_message(error));
    fw::GHashTablePtr attributes(secret_attributes_build(&kSchema, "service", ids.service.c_str(), "account",
                                                         ids.account.c_str(), nullptr));
    return VaultEntry{std::move(service), std::move(attributes)};
}

}  // namespace

VaultIds vault_ids() { return {std::string(kVaultService), std::string(kVaultAccount)}; }

namespace {

// Every item that carries the two attributes, unlocked (the store may ask the
// user); an item that stays locked is a store error, not a missing entry.
std::expected<fw::GObjectListPtr, std::string> unlocked_items(const VaultEntry& entry, bool with_secrets) {
    GError* error = nullptr;
    auto flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    fw::GObjectListPtr items(secret_service_search_sync(entry.service.get(), &kSchema, entry.attributes.get(),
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
    const fw::SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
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
    const fw::SecretValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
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
