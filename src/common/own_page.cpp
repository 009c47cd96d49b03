#include "own_page.hpp"

#include "common/start_address.hpp"

namespace kolva {

bool is_own_main_page(const fw::PageRequest& request) {
    auto page = fw::parse_url(request.page);
    return page && on_builtin_start_host(*page) && request.window.label() == "main";
}

}  // namespace kolva
