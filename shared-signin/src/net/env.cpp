/*
 * Looks up environment variables in the process or in a map, giving nullopt for an unset name and
 * empty text for one that is set but empty.
 */
#include "kolva_signin/env.hpp"

#include <cstdlib>

namespace kolva::signin {
namespace {

class SystemEnv final : public Env {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        // Copied, because a later change of the environment may invalidate getenv's buffer.
        return std::string(value);
    }
};

}  // namespace

const Env& system_env() {
    static const SystemEnv env;
    return env;
}

std::optional<std::string> MapEnv::get(const std::string& name) const {
    const auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kolva::signin
