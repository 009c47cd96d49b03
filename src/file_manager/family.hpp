// The command family of the file manager: its rows of the shell's command
// table and its guard; it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::file_manager {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kFileManagerGuard{"app/file-manager",
                                               "file commands are only available in the File Manager app"};

const Family& family();

}  // namespace kolva::file_manager
