#include "fw/result.hpp"

#include <cstring>

namespace fw {

std::string os_error(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace fw
