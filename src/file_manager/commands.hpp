// The file manager's page commands: arguments first, then the family
// guard, then the work of files::.
#pragma once

#include "common/family.hpp"

namespace kolva {

const Family& file_manager_family();

}  // namespace kolva
