// The quarantine: files kept in memory by name, each with a copy in the
// private quarantine folder, and written back on request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"
#include "security_suite/state.hpp"

namespace kolva::security_suite {

// The name a file is quarantined under: the last component of `path`,
// trailing "/" and "." components ignored; "file" when there is none (the
// root, a path that ends in "..").
std::string quarantine_name(std::string_view path);

// Reads the file at `path` whole ("cannot read file" when it cannot be read
// or is no regular file) and keeps it under its name, replacing a record of
// the same name; then puts a copy in `folder`. The source is not changed.
// Trouble with the folder or the copy is not reported. Answers the name.
fw::Result<std::string> quarantine_file(Quarantine& quarantine, const std::string& folder, const std::string& path);

// Forgets a record: "not quarantined" when there is none.
fw::Result<void> delete_quarantined(Quarantine& quarantine, const std::string& name);

// Writes a record back to its original path and forgets it; answers that
// path. "not quarantined" without a record; "cannot restore" when the write
// fails or a file there has changed since it was quarantined or is no
// regular file: the record is then kept.
fw::Result<std::string> restore_quarantined(Quarantine& quarantine, const std::string& name);

struct QuarantineItem {
    std::string name;
    std::string original;
    std::uint64_t size;
};
std::vector<QuarantineItem> quarantine_items(const Quarantine& quarantine);

// The four quarantine commands as the page gets them, on the state's
// quarantine and folder, each under the state's lock for the whole of it,
// file work included.
fw::Result<fw::Json> quarantine_path(SecurityState& state, const std::string& path);
fw::Result<fw::Json> list_quarantine(SecurityState& state);
fw::Result<fw::Json> delete_from_quarantine(SecurityState& state, const std::string& name);
fw::Result<fw::Json> restore_from_quarantine(SecurityState& state, const std::string& name);

}  // namespace kolva::security_suite
