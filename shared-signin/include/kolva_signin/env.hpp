// The process environment as the sign-in code reads it, so that callers and
// tests can hand in their own.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kolva::signin {

class Env {
public:
    virtual ~Env() = default;
    // The variable's value as raw bytes, or none when it is unset.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The real environment of the process.
const Env& system_env();

// A fixed set of variables; every other name is unset.
class MapEnv final : public Env {
public:
    explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
    std::optional<std::string> get(const std::string& name) const override;

private:
    std::map<std::string, std::string> vars_;
};

}  // namespace kolva::signin
