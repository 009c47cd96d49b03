/*
 * Takes pattern strings through parsing, compiling and matching, and checks each stage. Matching
 * goes through test(), which parses the address first, so patterns are compared with normalised
 * URL parts rather than raw text. The grant cases also pass through remote_origin(), which widens
 * the parts a grant leaves open; the other cases compile what the parser returns, or a hand-made
 * set of components.
 */
#include "fw/urlpattern.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

// A grant's remote origin: the constructor string with the defaults that the
// permission code fills in before compiling.
UrlPattern remote_origin(std::string_view text) {
    auto init = parse_constructor_string(text);
    EXPECT_TRUE(init) << text << ": " << init.error();
    if (init->hostname && !init->port) init->port = "";
    // Absent and empty both become a wildcard here and in the next two lines; otherwise
    // "?standalone=1#frag" would defeat a grant that names just an origin. The absence test comes
    // first because an empty optional must not be dereferenced.
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    // A lone "/" counts as no path, so a grant written with a trailing slash still covers "/play".
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
    auto pattern = UrlPattern::compile(*init);
    EXPECT_TRUE(pattern) << text << ": " << pattern.error();
    return std::move(*pattern);
}

// An address that does not parse is recorded as a failure, so a mistyped row cannot pass as an
// expected mismatch.
bool test(const UrlPattern& pattern, std::string_view address) {
    auto url = parse_url(address);
    EXPECT_TRUE(url) << address;
    return url && pattern.test(*url);
}

struct Case {
    std::string_view pattern, address;
    bool matches;
};

// The wildcard may span several labels, as in "a.b.kolva.io", but the dot after it is literal:
// "kolva.io" and "evilkolva.io" both fail. The host must also end where the pattern does, which
// rules out "a.kolva.io.evil.org".
TEST(UrlPattern, MatchesGrantOrigins) {
    const Case cases[] = {
        {"https://app.kolva.io", "https://app.kolva.io/", true},
        {"https://app.kolva.io", "https://user:pw@app.kolva.io/app/x?standalone=1#frag", true},
        {"https://app.kolva.io", "https://APP.kolva.io:443/", true},
        {"https://app.kolva.io", "http://app.kolva.io/", false},
        {"https://app.kolva.io", "https://app.kolva.io:8443/", false},
        {"https://app.kolva.io", "https://tavo.kolva.io/", false},
        {"https://tavo.kolva.io", "https://tavo.kolva.io/play", true},
        {"https://*.kolva.io", "https://a.kolva.io/", true},
        {"https://*.kolva.io", "https://a.b.kolva.io/x?y#z", true},
        {"https://*.kolva.io", "https://kolva.io/", false},
        {"https://*.kolva.io", "https://evilkolva.io/", false},
        {"https://*.kolva.io", "https://a.kolva.io.evil.org/", false},
        {"https://*.kolva.io", "https://a.kolva.io:8443/", false},
        {"https://*.kolva.io", "wss://a.kolva.io/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(test(remote_origin(c.pattern), c.address), c.matches) << c.pattern << " vs " << c.address;
}

TEST(UrlPattern, SplitsConstructorStrings) {
    // The delimiters are not part of the components: the search is "q=1" without its question
    // mark. The colon in "/:id" begins a named group, while the one before 8080 begins the port.
    auto init = parse_constructor_string("https://*.example.org:8080/a/:id/x?q=1#top");
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(init->protocol, "https");
    EXPECT_EQ(init->hostname, "*.example.org");
    EXPECT_EQ(init->port, "8080");
    EXPECT_EQ(init->pathname, "/a/:id/x");
    EXPECT_EQ(init->search, "q=1");
    EXPECT_EQ(init->hash, "top");
    EXPECT_FALSE(init->username);

    auto bare = parse_constructor_string("https://app.example.org");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->hostname, "app.example.org");
    EXPECT_EQ(bare->port, "");  // a host without a port: the default port
    EXPECT_FALSE(bare->pathname);

    // After a group, "?" is its modifier and starts no search.
    auto optional = parse_constructor_string("https://h.org/:id?#x");
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->pathname, "/:id?");
    // Present but empty, because a hash follows; the path of the bare origin above is absent
    // instead.
    EXPECT_EQ(optional->search, "");
    EXPECT_EQ(optional->hash, "x");

    EXPECT_FALSE(parse_constructor_string("/only/a/path"));  // relative: no protocol
}

// A modifier takes the slash before its group along: "/users/:id?" matches "/users", and
// "/files/:p*" matches "/files" and "/files/a/b" but not "/files/", where a slash has no name
// after it. A named group does not cross a slash, so "/:a-:b" refuses "/x-/z".
TEST(UrlPattern, CompilesGroupsAndWildcards) {
    const Case cases[] = {
        {"https://h.org/users/:id", "https://h.org/users/42", true},
        {"https://h.org/users/:id", "https://h.org/users/42/x", false},
        {"https://h.org/users/:id?", "https://h.org/users", true},
        {"https://h.org/files/*", "https://h.org/files/a/b", true},
        {"https://h.org/files/*", "https://h.org/other", false},
        {"https://h.org/{a}?b", "https://h.org/b", true},
        {"https://h.org/{a}?b", "https://h.org/ab", true},
        {"https://h.org/:a-:b", "https://h.org/x-y-z", true},
        {"https://h.org/:a-:b", "https://h.org/x-/z", false},
        {"https://h.org/files/:p*", "https://h.org/files", true},
        {"https://h.org/files/:p*", "https://h.org/files/a/b", true},
        {"https://h.org/files/:p*", "https://h.org/files/", false},
        {"https://h.org/files/:p+", "https://h.org/files", false},
        {"https://h.org/(.*)", "https://h.org/any/thing", true},
        {"https://h.org/a/../b", "https://h.org/b", true},  // literal text is canonicalised like a URL
        {"https://h.org/ä", "https://h.org/%C3%A4", true},
        {"https://{*.}?h.org", "https://h.org/", true},
        {"https://{*.}?h.org", "https://x.h.org/", true},
        {"https://h.org:443", "https://h.org/", true},     // the default port is no port
        {"https://h.org:8443", "https://h.org:8443/", true},
    };
    for (const auto& c : cases) {
        auto init = parse_constructor_string(c.pattern);
        ASSERT_TRUE(init) << c.pattern << ": " << init.error();
        auto pattern = UrlPattern::compile(*init);
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(test(*pattern, c.address), c.matches) << c.pattern << " vs " << c.address;
    }
}

TEST(UrlPattern, MatchesLongHostsWithoutRecursion) {
    // The first label has 262144 characters, so a matcher that recursed once per character could
    // exhaust the stack.
    auto url = parse_url("https://" + std::string(1 << 18, 'a') + ".kolva.io/");
    ASSERT_TRUE(url);
    EXPECT_TRUE(remote_origin("https://*.kolva.io").test(*url));
}

TEST(UrlPattern, AbsentComponentsMatchAnything) {
    auto pattern = UrlPattern::compile({});
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(test(*pattern, "ftp://u:p@h:1/x?y#z"));
}

TEST(UrlPattern, RejectsBrokenPatterns) {
    // Each entry sets a single component and leaves the rest absent, which is valid by itself, so
    // the refusal must come from the one that is set.
    for (UrlPatternInit init : {UrlPatternInit{.pathname = "/:id/:id"}, UrlPatternInit{.pathname = "/(a"},
                                UrlPatternInit{.port = "http"}, UrlPatternInit{.protocol = "ht tp"},
                                UrlPatternInit{.pathname = "/{a"},
                                UrlPatternInit{.pathname = "/(\\d+)"}})  // regular-expression groups are not supported
        EXPECT_FALSE(UrlPattern::compile(init)) << init.pathname.value_or("") << init.port.value_or("");
}

}  // namespace
}  // namespace fw
