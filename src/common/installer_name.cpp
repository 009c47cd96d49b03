#include "installer_name.hpp"

#include <glib.h>

#include <algorithm>

namespace kolva {
namespace {

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool ends_in_any_case(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           std::ranges::equal(text.substr(text.size() - ending.size()), ending,
                              [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); });
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view name) {
    struct Ending {
        std::string_view text;
        InstallerKind kind;
    };
    static constexpr Ending kEndings[] = {{".exe", InstallerKind::WindowsSetup},
                                          {".msi", InstallerKind::WindowsSetup},
                                          {".appimage", InstallerKind::AppImage},
                                          {".deb", InstallerKind::DebianPackage}};
    for (const Ending& e : kEndings)
        if (ends_in_any_case(name, e.text)) return e.kind;
    return std::nullopt;
}

fw::Result<std::string> installer_file_name(std::string_view filename) {
    if (auto sep = filename.find_last_of("/\\"); sep != std::string_view::npos) filename.remove_prefix(sep + 1);
    // Bytes of non-ASCII characters are all >= 0x80, so dropping bytes drops
    // such characters whole.
    std::string name;
    for (char c : filename)
        if (kept(c)) name += c;
    auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') + 1 - first);
    if (name.empty() || name.size() > 128) return fw::fail("bad installer name");
    if (!installer_kind(name)) return fw::fail("unsupported installer kind");
    return name;
}

}  // namespace kolva
