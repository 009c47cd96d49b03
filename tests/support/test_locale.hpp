// Running under a user's locale: one compiled for the test from the system's
// locale sources (the locales package) into a folder of its own, so that
// nothing is written to the system.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace kolva::testing {

// For the life of the guard the process runs under the locale `name` (such
// as "tr_TR.UTF-8"), and LC_ALL names it, so that an application started
// meanwhile takes it from the environment as GTK does. Made before anything
// that starts threads: it changes the environment. Afterwards "C" again.
class TestLocale {
public:
    explicit TestLocale(const std::string& name);
    ~TestLocale();
    TestLocale(const TestLocale&) = delete;
    TestLocale& operator=(const TestLocale&) = delete;

    // Why the locale could not be set; empty when it is in force.
    const std::string& error() const { return error_; }

private:
    void set(const char* variable, const std::string& value);

    std::optional<TempDir> folder_;
    std::string error_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fixture's base, listed before the one that starts the shell.
struct TurkishLocale {
    TestLocale locale{"tr_TR.UTF-8"};
};

}  // namespace kolva::testing
