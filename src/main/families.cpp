#include "families.hpp"

#include "family_headers.hpp"

namespace kolva {

std::span<const Family* const> families() {
    static const Family* const list[] = {
#define KOLVA_FAMILY(name) &name::family(),
#include "families.def"
#undef KOLVA_FAMILY
    };
    return list;
}

void manage_family_states(fw::App app) {
    for (const Family* family : families())
        if (family->manage) family->manage(app);
}

}  // namespace kolva
