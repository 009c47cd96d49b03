#include "fw/acl.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

PageOrigin remote_page(std::string_view address) {
    auto url = parse_url(address);
    EXPECT_TRUE(url) << address;
    return {false, url.value_or(Url{})};
}

PageOrigin local_page() {
    auto url = parse_url("app://localhost/index.html");
    return {true, *url};
}

ExecutionOrigin remote(std::string_view text) {
    auto origin = ExecutionOrigin::remote(text);
    EXPECT_TRUE(origin) << text << ": " << origin.error();
    return *origin;
}

std::vector<Glob> globs(std::initializer_list<std::string_view> texts) {
    std::vector<Glob> out;
    for (auto t : texts) out.push_back(*Glob::compile(t));
    return out;
}

struct OriginCase {
    std::string_view pattern;
    std::string_view address;
    bool matches;
};

TEST(AclRemoteOrigin, MatchesByTheOriginRules) {
    const OriginCase cases[] = {
        // a host without a port: the default port only
        {"https://app.example.org", "https://app.example.org", true},
        {"https://app.example.org", "https://app.example.org:443/", true},
        {"https://app.example.org", "https://app.example.org:8443/", false},
        {"https://app.example.org", "http://app.example.org/", false},
        {"https://app.example.org", "https://other.example.org/", false},
        // no path, query or fragment given: any of them, and any user information
        {"https://app.example.org", "https://app.example.org/a/b?x=1&y#frag", true},
        {"https://app.example.org", "https://user:secret@app.example.org/", true},
        {"https://app.example.org/", "https://app.example.org/deep/path", true},
        // what the text does give is kept
        {"https://app.example.org/only", "https://app.example.org/only", true},
        {"https://app.example.org/only", "https://app.example.org/other", false},
        {"https://app.example.org:8443", "https://app.example.org:8443/", true},
        {"https://app.example.org:8443", "https://app.example.org/", false},
        // a subdomain wildcard: any depth, not the bare domain
        {"https://*.example.org", "https://a.example.org/", true},
        {"https://*.example.org", "https://a.b.example.org/x", true},
        {"https://*.example.org", "https://example.org/", false},
        {"https://*.example.org", "https://example.org.evil.test/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote(c.pattern).matches(remote_page(c.address)), c.matches) << c.pattern << " vs " << c.address;
    }
}

TEST(AclRemoteOrigin, KeepsItsTextAndNeverMatchesLocalPages) {
    auto origin = remote("https://app.example.org");
    ASSERT_NE(origin.url_pattern(), nullptr);
    EXPECT_EQ(origin.url_pattern()->source(), "https://app.example.org");
    EXPECT_FALSE(origin.is_local());

    // a local page whose address would fit the pattern is still local
    PageOrigin local{true, *parse_url("https://app.example.org/")};
    EXPECT_FALSE(origin.matches(local));
}

TEST(AclLocalOrigin, MatchesLocalPagesOnly) {
    auto origin = ExecutionOrigin::local();
    EXPECT_TRUE(origin.is_local());
    EXPECT_EQ(origin.url_pattern(), nullptr);
    EXPECT_TRUE(origin.matches(local_page()));
    EXPECT_FALSE(origin.matches(remote_page("https://app.example.org/")));
}

// One command granted to local pages in "main" and to the application host in
// "main" or the "panel-*" webviews, and the same command denied elsewhere.
class AclCheck : public ::testing::Test {
protected:
    void SetUp() override {
        table.allowed["run"] = {
            {ExecutionOrigin::local(), globs({"main"}), {}},
            {remote("https://app.example.org"), globs({"main"}), globs({"panel-*"})},
            {remote("https://*.example.org"), globs({"main", "side-*"}), {}},
        };
        table.allowed["guarded"] = table.allowed["run"];
        table.denied["guarded"] = {{ExecutionOrigin::local(), {}, {}}};
        table.has_app_manifest = true;
    }

    std::optional<std::vector<const CommandGrant*>> check(std::string_view name, std::string_view window,
                                                   std::string_view webview, const PageOrigin& page) const {
        return authorize_command(table, name, window, webview, page);
    }

    AccessTable table;
};

TEST_F(AclCheck, KeepsTheApplyingGrantsInStoredOrder) {
    auto grants = check("run", "main", "main", remote_page("https://app.example.org/"));
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 2u);
    EXPECT_EQ((*grants)[0]->origin.url_pattern()->source(), "https://app.example.org");
    EXPECT_EQ((*grants)[0]->webviews.size(), 1u);
    EXPECT_EQ((*grants)[1]->origin.url_pattern()->source(), "https://*.example.org");

    grants = check("run", "main", "main", local_page());
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 1u);
    EXPECT_TRUE((*grants)[0]->origin.is_local());
}

TEST_F(AclCheck, WindowOrWebviewLabelDecides) {
    const auto host = remote_page("https://app.example.org/");
    // the webview glob alone admits it, on the grant that carries it
    auto grants = check("run", "tool", "panel-1", host);
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 1u);
    EXPECT_EQ((*grants)[0]->origin.url_pattern()->source(), "https://app.example.org");
    // a window glob of the subdomain grant
    grants = check("run", "side-a", "x", remote_page("https://b.example.org/"));
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->size(), 1u);

    EXPECT_FALSE(check("run", "tool", "tool", host));
    EXPECT_FALSE(check("run", "panel-1", "tool", host));  // a webview glob is not a window glob
    EXPECT_FALSE(check("run", "side-a", "x", local_page()));
}

TEST_F(AclCheck, DenialWinsForTheOriginsItNames) {
    EXPECT_FALSE(check("guarded", "main", "main", local_page()));
    // the denial is for local pages; remote pages keep their grants
    EXPECT_TRUE(check("guarded", "main", "main", remote_page("https://app.example.org/")));
}

TEST_F(AclCheck, NamesAreExactBytes) {
    const auto host = remote_page("https://app.example.org/");
    EXPECT_TRUE(check("run", "main", "main", host));
    for (std::string_view name : {"Run", "run ", "ru", "runs", ""}) EXPECT_FALSE(check(name, "main", "main", host)) << name;
}

}  // namespace
}  // namespace fw
