// The family list, as the dispatcher, the setup hook and the tests read it.
#pragma once

#include <span>

#include "common/family.hpp"

namespace kolva {

// Every family of this build, in the order of the family list.
std::span<const Family* const> families();

// Registers every family's shared state objects.
void manage_family_states(fw::App app);

}  // namespace kolva
