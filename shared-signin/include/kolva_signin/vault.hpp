// The shared record in the desktop's secret store (the freedesktop Secret
// Service on the session bus).
//
// The item is addressed the same way by every shell of the platform:
//   schema       "io.kolva.desktop.signin" (stored as the item's "xdg:schema"
//                attribute), with SECRET_SCHEMA_DONT_MATCH_NAME: lookups and
//                deletes match the two attributes below alone
//   attributes   "service" = "io.kolva.desktop.signin" (kVaultService)
//                "account" = "shared"                  (kVaultAccount)
//                both string attributes
//   collection   the default collection (alias "default") for a new item; an
//                existing item with the two attributes, wherever it is and
//                whatever else it carries, gets its secret replaced
//   label        "Kolva shared sign-in"
//   secret       SharedRecord::to_json text, UTF-8, content type "text/plain"
// From a shell:  secret-tool lookup service io.kolva.desktop.signin account shared
//
// These calls block on D-Bus and never take the device lock; callers that save
// or delete hold it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kolva_signin/record.hpp"

namespace kolva::signin {

struct VaultIds {
    std::string service;
    std::string account;
};

// The constant identity above.
VaultIds vault_ids();

// A valid record; none for a missing entry or a stored text that is not a
// valid record (the entry is then left as it is); or the store's error text
// (unreachable, locked, a secret that is not UTF-8, ...).
std::expected<std::optional<SharedRecord>, std::string> vault_load(const VaultIds& ids);

// Stores `text` as the entry's secret: replaces the secret of every item with
// the two attributes, or creates the item in the default collection.
std::expected<void, std::string> vault_save(const VaultIds& ids, std::string_view text);

// Removes the entry; a missing entry is success.
std::expected<void, std::string> vault_delete(const VaultIds& ids);

}  // namespace kolva::signin
