// A temporary folder that stands for the machine's root in tests: kernel
// files, links and configuration written where the monitor reads them.
#pragma once

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kolva::system_monitor::testing {

class FixtureTree {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path at(const std::string& path) const { return root() / path; }

    // Writes `text` to `path` (relative to the root), making its folders.
    void write(const std::string& path, const std::string& text) const {
        std::filesystem::create_directories(at(path).parent_path());
        std::ofstream(at(path), std::ios::trunc) << text;
    }
    void folder(const std::string& path) const { std::filesystem::create_directories(at(path)); }
    // A link at `path` to `target` (as written, so relative targets stay relative).
    void link(const std::string& target, const std::string& path) const {
        std::filesystem::create_directories(at(path).parent_path());
        std::filesystem::create_symlink(target, at(path));
    }
    void remove(const std::string& path) const { std::filesystem::remove_all(at(path)); }

    // A process folder of /proc as the kernel writes it.
    struct Process {
        std::uint32_t pid = 0;
        std::string comm;
        char state = 'S';
        std::uint32_t ppid = 1;
        std::uint64_t start_ticks = 100;
        std::uint64_t cpu_ticks = 0;
        std::uint64_t vsize = 8192, rss_pages = 2;
        std::uint32_t uid = 1000;
        std::vector<std::string> cmdline;
        std::string exe;  // no link when empty
        std::uint64_t read = 0, written = 0;
    };
    void process(const Process& p) const {
        std::string dir = "proc/" + std::to_string(p.pid);
        write(dir + "/stat", std::to_string(p.pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.ppid) +
                                 " 1 1 0 -1 4194304 10 0 0 0 " + std::to_string(p.cpu_ticks) + " 0 0 0 20 0 1 0 " +
                                 std::to_string(p.start_ticks) + " " + std::to_string(p.vsize) + " " +
                                 std::to_string(p.rss_pages) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0\n");
        std::string uid = std::to_string(p.uid);
        write(dir + "/status", "Name:\t" + p.comm + "\nUmask:\t0022\nUid:\t" + uid + "\t0\t0\t0\n");
        write(dir + "/io", "rchar: 1\nwchar: 1\nread_bytes: " + std::to_string(p.read) +
                               "\nwrite_bytes: " + std::to_string(p.written) + "\ncancelled_write_bytes: 0\n");
        std::string cmdline;
        for (const auto& arg : p.cmdline) cmdline += arg + '\0';
        write(dir + "/cmdline", cmdline);
        std::filesystem::remove(at(dir + "/exe"));
        if (!p.exe.empty()) link(p.exe, dir + "/exe");
    }

private:
    kolva::testing::TempDir dir_{"kolva-sysmon-root"};
};

// Fake programs in a folder of their own, first on PATH (or alone on it) for
// the life of the object.
class FakePrograms {
public:
    enum class Path { First, Alone };
    explicit FakePrograms(Path path = Path::First) : saved_(std::getenv("PATH")) {
        std::string folder = folder_.root().string();
        setenv("PATH", (path == Path::Alone ? folder : folder + ":" + saved_).c_str(), 1);
    }
    ~FakePrograms() { setenv("PATH", saved_.c_str(), 1); }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // A shell script `name` with `body` after its first line.
    void program(const std::string& name, const std::string& body) const {
        folder_.write(name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(folder_.at(name), std::filesystem::perms(0755));
    }
    const FixtureTree& folder() const { return folder_; }

private:
    FixtureTree folder_;
    std::string saved_;
};

}  // namespace kolva::system_monitor::testing
