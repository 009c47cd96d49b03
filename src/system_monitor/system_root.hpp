// Where the system monitor reads the machine's own files (/proc, /sys, /dev
// and /etc): under a root folder, "/" in the shell and a fixture tree in
// tests.
#pragma once

#include <string>
#include <string_view>

namespace kolva::system_monitor {

class SystemRoot {
public:
    explicit SystemRoot(std::string root = "/") : prefix_(std::move(root)) {
        while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
    }
    // `absolute` (which begins with "/") under the root.
    std::string path(std::string_view absolute) const { return prefix_ + std::string(absolute); }

private:
    std::string prefix_;  // the root without its trailing slash: empty for "/"
};

}  // namespace kolva::system_monitor
