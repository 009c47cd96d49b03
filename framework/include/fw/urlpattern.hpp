// WHATWG URL Pattern: constructor strings and matching against parsed URLs.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/url.hpp"

namespace fw {

// The components of a pattern; an absent component matches anything ("*").
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

// Splits a constructor string ("https://*.example.org/path?q#h") into components.
std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view text);

class UrlPattern {
public:
    static std::expected<UrlPattern, std::string> compile(const UrlPatternInit& init);
    bool test(const Url& url) const;
    const std::string& source() const { return source_; }
    void set_source(std::string s) { source_ = std::move(s); }

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    ~UrlPattern();

private:
    UrlPattern();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string source_;
};

}  // namespace fw
