/*
 * Has localedef compile the locale into a temporary folder, then points the environment and the C
 * library at it; the first step that fails leaves its reason in error_ and ends the constructor.
 */
#include "test_locale.hpp"

#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <stdexcept>

#include "common/process.hpp"

namespace kolva::testing {

TestLocale::TestLocale(const std::string& name) {
    try {
        folder_.emplace("kolva-locale");
    } catch (const std::runtime_error&) {
        error_ = "no folder for the locale";
        return;
    }
    const std::filesystem::path& folder = folder_->path();
    // For "tr_TR.UTF-8" the source is "tr_TR"; a name without a dot is used whole.
    auto made = run_and_wait({.program = "localedef",
                              .args = {"-c", "-i", name.substr(0, name.find('.')), "-f", "UTF-8", (folder / name).string()},
                              .out = Stdio::Null,
                              .timeout = std::chrono::seconds(60)});
    if (!made || made->status != 0) {
        error_ = "localedef cannot make " + name + " here";
        return;
    }
    set("LOCPATH", folder.string());
    set("LC_ALL", name);
    if (!std::setlocale(LC_ALL, name.c_str())) error_ = "the C library does not take " + name;
}

TestLocale::~TestLocale() {
    std::setlocale(LC_ALL, "C");
    // Runs before folder_ is destroyed, so LOCPATH stops naming the folder before it is removed.
    for (const auto& [variable, value] : saved_)
        value ? setenv(variable.c_str(), value->c_str(), 1) : unsetenv(variable.c_str());
}

void TestLocale::set(const char* variable, const std::string& value) {
    const char* old = getenv(variable);
    // Copied before setenv, which may invalidate the pointer from getenv.
    saved_.emplace_back(variable, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(variable, value.c_str(), 1);
}

}  // namespace kolva::testing
