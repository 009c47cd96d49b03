#include "own_page.hpp"

#include "fw/url.hpp"
#include "kolva/config.hpp"

namespace kolva {

bool is_own_main_page(const fw::Window& window) {
    auto start = fw::parse_url(config::kBuiltinStartAddress);
    if (!start) return false;
    auto address = window.url();
    if (!address) return false;
    auto page = fw::parse_url(*address);
    return page && page->scheme == "https" && page->host && page->host == start->host && window.label() == "main";
}

}  // namespace kolva
