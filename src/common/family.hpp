// A command family: the rows it adds to the shell's command table and the
// shared state it registers at start-up, if any. Every family is one line of
// the family list (main/families.def).
#pragma once

#include <span>
#include <string_view>

#include "common/command.hpp"

namespace kolva {

struct Family {
    std::string_view name;
    std::span<const Command> commands;
    // Registers the family's shared state objects; null when it has none.
    // Runs once, in the setup hook, in the order of the family list.
    void (*manage)(fw::App app) = nullptr;
};

}  // namespace kolva
