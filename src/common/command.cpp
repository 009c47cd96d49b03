#include "command.hpp"

#include "kolva/config.hpp"

namespace kolva {

bool builtin_names_panel(std::string_view panel_path) {
    return config::kBuiltinStartAddress.find(panel_path) != std::string_view::npos;
}

}  // namespace kolva
