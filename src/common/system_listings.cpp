#include "system_listings.hpp"

#include <cstdlib>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/text.hpp"

namespace kolva {

fw::Json service_records(std::string_view systemctl_output) {
    fw::Json out = fw::Json::array();
    for (std::string_view line : split_lines(systemctl_output)) {
        auto f = fw::split_space(line);
        if (f.size() < 4) continue;
        std::string display;
        for (std::size_t i = 4; i < f.size(); ++i) {
            if (i > 4) display += ' ';
            display += f[i];
        }
        out.push_back({{"DisplayName", std::move(display)},
                       {"Name", std::string(f[0])},
                       {"StartType", std::string(f[1])},
                       {"Status", std::string(f[2]) + "/" + std::string(f[3])}});
    }
    return out;
}

fw::Json list_services() {
    return {{"services", service_records(run_and_capture("systemctl", {"list-units", "--type=service", "--all",
                                                                        "--no-legend", "--plain", "--no-pager"}))}};
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::vector<AutostartFolder> autostart_folders(const char* home) {
    std::string user = home && fw::valid_utf8(home) ? home : "";
    user += "/.config/autostart";
    return {{user, user}, {"/etc/xdg/autostart", "/etc/xdg/autostart"}};
}

fw::Json startup_entries(std::span<const AutostartFolder> folders) {
    fw::Json out = fw::Json::array();
    for (const AutostartFolder& folder : folders) {
        for_each_entry(folder.path, [&](int, const std::string& name) {
            // The extension follows the last dot, which must not begin the name.
            std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "desktop") != 0)
                return;
            // Only a regular file of sensible size is read: a FIFO or a device
            // with that name would block or never end.
            std::string text = read_regular_file(join_path(folder.path, name)).value_or("");
            if (!fw::valid_utf8(text)) text.clear();
            auto title = desktop_entry_value(text, "Name");
            auto command = desktop_entry_value(text, "Exec");
            out.push_back({{"Command", command ? fw::Json(*command) : fw::Json(nullptr)},
                           {"Enabled", desktop_entry_value(text, "Hidden") != "true"},
                           {"Location", lossy_utf8(folder.location)},
                           {"Name", title ? *title : lossy_utf8(std::string_view(name).substr(0, dot))}});
        });
    }
    return out;
}

fw::Json list_startup() {
    auto folders = autostart_folders(std::getenv("HOME"));
    return {{"startup", startup_entries(folders)}};
}

}  // namespace kolva
