#include "file_manager/paths.hpp"

#include <vector>

namespace kolva::file_manager {
namespace {

// The components of a path in order, as views into it; `rooted` tells
// whether it begins with "/".
struct Components {
    bool rooted = false;
    std::vector<std::string_view> parts;
};

Components components(std::string_view path) {
    Components out;
    out.rooted = path.starts_with('/');
    std::size_t at = 0;
    bool first = true;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        // "." counts only as the first component of a relative path.
        if (!part.empty() && (part != "." || (first && !out.rooted))) out.parts.push_back(part);
        first = false;
        at = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
    auto c = components(path);
    if (c.parts.empty() || c.parts.back() == "." || c.parts.back() == "..") return std::nullopt;
    return c.parts.back();
}

std::optional<std::string_view> parent_of(std::string_view path) {
    auto c = components(path);
    if (c.parts.empty()) return std::nullopt;
    if (c.parts.size() == 1) return c.rooted ? path.substr(0, 1) : path.substr(0, 0);
    std::string_view before = c.parts[c.parts.size() - 2];
    return path.substr(0, std::size_t(before.data() + before.size() - path.data()));
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::string with_name(std::string_view path, std::string_view name) {
    if (!last_component(path)) return join(path, name);
    return join(*parent_of(path), name);
}

bool starts_with_components(std::string_view path, std::string_view prefix) {
    auto p = components(path), q = components(prefix);
    if (p.rooted != q.rooted || p.parts.size() < q.parts.size()) return false;
    for (std::size_t i = 0; i < q.parts.size(); ++i)
        if (p.parts[i] != q.parts[i]) return false;
    return true;
}

bool same_components(std::string_view a, std::string_view b) {
    return starts_with_components(a, b) && starts_with_components(b, a);
}

std::optional<std::string_view> extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace kolva::file_manager
