// A fresh folder for a test, removed with everything in it when the object
// goes. Header only, for unit, shell and end-to-end tests; the error text is
// fw_text's, which every library of the shell links.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "fw/text.hpp"

namespace kolva::testing {

class TempDir {
public:
    // "NAME.XXXXXX" in `parent`, the system's temporary folder unless given.
    // Throws std::runtime_error when it cannot be made.
    explicit TempDir(const std::string& name = "kolva-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (name + ".XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + fw::os_error(errno));
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kolva::testing
