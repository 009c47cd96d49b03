// WHATWG URL parsing and serialisation (special schemes, IDNA host processing
// through ICU's UTS #46, IPv4 and IPv6 hosts, opaque paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct Url {
    std::string scheme;                 // lower case, without the ":"
    std::string username;               // percent-encoded as serialised
    std::string password;
    std::optional<std::string> host;    // serialised host: ASCII domain, dotted IPv4, "[v6]", opaque or empty
    std::optional<std::uint16_t> port;  // absent when missing or the scheme's default
    bool opaque_path = false;
    std::vector<std::string> path;      // segments, when the path is not opaque
    std::string opaque;                 // the path, when it is opaque
    std::optional<std::string> query;   // without the "?"
    std::optional<std::string> fragment;// without the "#"

    bool is_special() const;
    std::string href() const;
    std::string origin() const;         // "null" for opaque origins
    std::string protocol() const;       // scheme + ":"
    std::string hostname() const;       // host or ""
    std::string host_port() const;      // host[:port] or ""
    std::string port_text() const;      // port in decimal or ""
    std::string pathname() const;
    std::string search() const;         // "" or "?" + query (empty query gives "")
    std::string hash() const;           // "" or "#" + fragment
};

// Parses input against an optional base; nothing when the input is a failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, if any.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Pieces of the parser that canonicalise single components (URL patterns
// use them on the literal text of their patterns).

// The percent-encode sets; each holds the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
std::string percent_encode(std::string_view text, EncodeSet set);

// The URL Standard's domain to ASCII (UTS #46, not strict), lower case;
// nothing when the name is not valid or comes out empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace fw
