// What the installer bridge's tests share: a private folder for each test
// with its own temporary folder, home and PATH (bin/), and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fw/handles.hpp"
#include "fw/result.hpp"
#include "temp_dir.hpp"

namespace quorel_test {

namespace fs = std::filesystem;

inline std::string b64(std::string_view bytes) {
    fw::GFreePtr<> text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text.get();
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The file's text once it exists (programs started and not waited for write
// under another name and rename), or none after `limit`.
inline std::optional<std::string> wait_for_file(const fs::path& path,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; !fs::exists(path);) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read_file(path);
}

// A shell script that writes `text` to `marker`, for a program to start
// (the tests' PATH holds only their own bin/).
inline std::string marker_program(const fs::path& marker, std::string_view text) {
    return "#!/bin/sh\necho " + std::string(text) + " > '" + marker.string() + ".part' && /bin/mv '" +
           marker.string() + ".part' '" + marker.string() + "'\n";
}

// A command's answer as text, for comparisons that show what differs.
inline std::string shown(const fw::Result<fw::Json>& answer) {
    return answer ? answer->dump() : "error: " + answer.error();
}

// TMPDIR = root/tmp, HOME = root/home, PATH = root/bin, restored afterwards.
// Set when the fixture is made, before the members of a derived fixture (a
// ShellHost among them) start threads that read the environment.
// The folder, `name`.XXXXXX in /tmp, must not carry the platform's name:
// launching checks for it.
class PrivateRoot : public ::testing::Test {
protected:
    explicit PrivateRoot(const std::string& name = "quorel-test") : dir_(name, "/tmp") {
        root = dir_.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "home");
        set("TMPDIR", (root / "tmp").string());
        set("HOME", (root / "home").string());
        set("PATH", (root / "bin").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    void set(const char* name, const std::string& value) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    fs::path folder() const { return root / "tmp" / "kolva-quorel"; }
    fs::path applications() const { return root / "home" / "Applications"; }

    // pkexec on the private PATH: records its arguments in root/pkexec.args,
    // then ends as root/pkexec.end says (an exit status, or "signal").
    void fake_pkexec() const {
        write_file(root / "bin" / "pkexec",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root / "pkexec.args").string() + "'\n" +
                       "end=0\nread -r end < '" + (root / "pkexec.end").string() + "' 2>/dev/null\n" +
                       "[ \"$end\" = signal ] && kill -TERM $$\nexit \"$end\"\n",
                   fs::perms(0755));
    }

    fs::path root;

private:
    kolva::testing::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quorel_test
