/*
 * Decides whether a page may run a command and which grants then apply. A rule's URL text is
 * compiled into an origin that can be tested against the page sending the command. Authorization
 * goes by command name: matching denials end it at once, otherwise the grants whose origin fits
 * and whose window or webview label matches are collected.
 */
#include "fw/acl.hpp"

#include <algorithm>

namespace fw {

ExecutionOrigin ExecutionOrigin::local() { return {}; }

std::expected<ExecutionOrigin, std::string> ExecutionOrigin::remote(std::string_view pattern_text) {
    auto init = parse_constructor_string(pattern_text);
    if (!init) return std::unexpected(init.error());

    // A host written without a port stands for the scheme's default port only.
    if (init->hostname && !init->port) init->port = "";
    // Query, fragment and a bare path are no restriction.
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";

    auto pattern = UrlPattern::compile(*init);
    if (!pattern) return std::unexpected(pattern.error());
    // Records the caller's text, so the source does not show the "*" parts filled in above.
    pattern->set_source(std::string(pattern_text));

    ExecutionOrigin origin;
    origin.pattern_ = std::make_shared<const UrlPattern>(std::move(*pattern));
    return origin;
}

bool ExecutionOrigin::matches(const PageOrigin& page) const {
    if (is_local()) return page.local;
    // A local page never satisfies a remote origin, even if its URL would fit the pattern.
    return !page.local && pattern_->test(page.url);
}

namespace {

bool any_match(const std::vector<Glob>& globs, std::string_view label) {
    return std::ranges::any_of(globs, [&](const Glob& g) { return g.matches(label); });
}

}  // namespace

// The pointers refer into `table` and hold only while its grants stay in place. A present result
// has at least one entry; an unknown name or no fitting grant gives nullopt.
std::optional<std::vector<const CommandGrant*>> authorize_command(const AccessTable& table, std::string_view name,
                                                           std::string_view window_label,
                                                           std::string_view webview_label, const PageOrigin& origin) {
    // A denial for this kind of page wins over every grant.
    if (auto denied = table.denied.find(name); denied != table.denied.end()) {
        if (std::ranges::any_of(denied->second, [&](const CommandGrant& g) { return g.origin.matches(origin); }))
            return std::nullopt;
    }

    auto allowed = table.allowed.find(name);
    if (allowed == table.allowed.end()) return std::nullopt;

    std::vector<const CommandGrant*> applying;
    for (const CommandGrant& grant : allowed->second) {
        if (grant.origin.matches(origin) &&
            (any_match(grant.webviews, webview_label) || any_match(grant.windows, window_label)))
            applying.push_back(&grant);
    }
    if (applying.empty()) return std::nullopt;
    return applying;
}

}  // namespace fw
