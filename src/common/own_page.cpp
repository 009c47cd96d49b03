#include "own_page.hpp"

#include "fw/url.hpp"
#include "kolva/config.hpp"

namespace kolva {

bool is_own_main_page(const fw::PageRequest& request) {
    auto start = fw::parse_url(config::kBuiltinStartAddress);
    if (!start) return false;
    auto page = fw::parse_url(request.page);
    return page && page->scheme == "https" && page->host && page->host == start->host &&
           request.window.label() == "main";
}

}  // namespace kolva
