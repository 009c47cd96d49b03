// The two walks over folder trees: search by name and the totals of a
// folder's contents. Each is bounded by a budget of entries, so that a huge
// tree ends the command instead of holding up the event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/entry.hpp"

namespace kolva::file_manager {

inline constexpr std::uint64_t kSearchBudget = 300'000;
inline constexpr std::uint64_t kTotalsBudget = 400'000;
inline constexpr std::uint64_t kDefaultSearchLimit = 500;

struct SearchResult {
    std::vector<FileEntry> entries;  // in the order the walk found them
    bool complete = false;           // nothing was left unexamined and fewer than `limit` hits
};

// The entries under `root` whose lower-cased name contains the lower-cased
// `query`. Folders are listed before their subfolders are entered, the one
// found last first; links to folders are matched but not entered.
SearchResult search(const std::string& root, std::string_view query, std::uint64_t limit);

struct Properties {
    FileEntry entry;
    std::optional<ContentTotals> contains;  // for a folder, a link to one included
};

// The entry of `path` and, for a folder, the totals over everything inside
// it (links counted with their own size, not followed); "not found" when the
// path's own status cannot be read.
fw::Result<Properties> properties(const std::string& path);

fw::Json search_json(const SearchResult& result);
fw::Json properties_json(const Properties& props);
// fm_search's and fm_props's answers as JSON; a search without a limit
// stops at kDefaultSearchLimit hits.
fw::Json search_json(const std::string& root, std::string_view query, std::optional<std::uint64_t> limit);
fw::Result<fw::Json> properties_json(const std::string& path);

}  // namespace kolva::file_manager
