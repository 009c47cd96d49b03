// Reading what ss and ufw print, the rule asked of ufw, and the mirror probe
// with the real curl against a local server (in a network of its own).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "fake_platform.hpp"
#include "isolation.hpp"
#include "security_suite/network.hpp"

using namespace kolva::security_suite;

namespace {

TEST(Connections, KeepTheEstablishedLinesFieldsFiveToSeven) {
    // Lines are picked by the text ESTAB anywhere in them, not by the State column: the UNCONN row
    // stays because its process is called ESTABlish, while the LISTEN row and the header go. The
    // row ending at [::1]:8080 has five fields, so its remote and pid come out empty. The last row
    // shows that tabs separate fields too and that a final line needs no line end.
    const std::string output =
        "Netid State  Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n"
        "tcp   ESTAB  0      0      10.0.0.5:51234     93.184.216.34:443 users:((\"firefox\",pid=812,fd=41))\r\n"
        "tcp   LISTEN 0      128    0.0.0.0:22         0.0.0.0:*         users:((\"sshd\",pid=1,fd=3))\n"
        "udp   UNCONN 0      0      0.0.0.0:5353       0.0.0.0:*         users:((\"ESTABlish\",pid=9,fd=7))\n"
        "\n"
        "tcp ESTAB 0 0 [::1]:8080\n"
        "udp\tESTAB\t0\t0\t127.0.0.1:40000\t127.0.0.1:53";  // no line end at the end
    const std::vector<std::array<std::string, 3>> expected = {
        {"10.0.0.5:51234", "93.184.216.34:443", "users:((\"firefox\",pid=812,fd=41))"},
        {"0.0.0.0:5353", "0.0.0.0:*", "users:((\"ESTABlish\",pid=9,fd=7))"},
        {"[::1]:8080", "", ""},
        {"127.0.0.1:40000", "127.0.0.1:53", ""},
    };
    auto rows = connection_rows(output);
    // A fatal check, because the loop below indexes expected by the number of rows returned.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].local, expected[i][0]) << i;
        EXPECT_EQ(rows[i].remote, expected[i][1]) << i;
        EXPECT_EQ(rows[i].pid, expected[i][2]) << i;
    }
    EXPECT_TRUE(connection_rows("").empty());
}

TEST(FirewallRules, KeepTheAllowLinesTrimmed) {
    // The match on ALLOW is case-sensitive: the Default line holds a lower-case allow and must not
    // be listed. Trimming takes the carriage return and the outer blanks but leaves the column
    // spacing inside a row alone.
    const std::string output =
        "Status: active\n"
        "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
        "\n"
        "To                         Action      From\n"
        "--                         ------      ----\n"
        "22/tcp                     ALLOW IN    Anywhere                  \r\n"
        "7070                       DENY IN     Anywhere\n"
        "  8080 (v6)                ALLOW IN    Anywhere (v6)             ";
    EXPECT_EQ(firewall_rule_rows(output),
              (std::vector<std::string>{"22/tcp                     ALLOW IN    Anywhere",
                                        "8080 (v6)                ALLOW IN    Anywhere (v6)"}));
    EXPECT_TRUE(firewall_rule_rows("Status: inactive\n").empty());
}

TEST(FirewallRules, OnlyTheNormalisedActionAndThePortReachUfw) {
    struct Case {
        std::string action;
        std::optional<std::uint16_t> port;
        std::string normalised;
        std::optional<std::vector<std::string>> args;
    };
    // Only the exact word allow stays allow; Allow, --force and the empty string all turn into
    // deny, so text from the caller can't become an option of ufw. Port 0 still gives a full
    // argument list, whereas a missing port gives none, even though the action is normalised
    // either way.
    const Case cases[] = {
        {"allow", 8080, "allow", {{"allow", "from", "any", "to", "any", "port", "8080"}}},
        {"deny", 0, "deny", {{"deny", "from", "any", "to", "any", "port", "0"}}},
        {"Allow", 65535, "deny", {{"deny", "from", "any", "to", "any", "port", "65535"}}},
        {"--force", 22, "deny", {{"deny", "from", "any", "to", "any", "port", "22"}}},
        {"", std::nullopt, "deny", std::nullopt},
        {"allow", std::nullopt, "allow", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalised_action(c.action), c.normalised) << c.action;
        EXPECT_EQ(ufw_rule_args(c.action, c.port), c.args) << c.action;
    }
}

TEST(SignatureMirror, IsTheApplicationHostsClamavPath) {
    EXPECT_EQ(signature_mirror(), "https://app.kolva.io/clamav");
}

TEST(SignatureMirror, OnlineOnlyWhenItAnswers200) {
    REQUIRE_ISOLATION();
    fake::FakePlatform mirror;
    mirror.reply("/clamav", {.status = 200, .body = "ok"});
    mirror.reply("/moved", {.status = 301, .headers = {{"Location", "/clamav"}}});
    mirror.reply("/broken", {.status = 500});
    mirror.route("/slow", [](const fake::Request&) {
        std::this_thread::sleep_for(std::chrono::seconds(7));  // past curl's 5 s
        return fake::Response{};
    });
    struct Case {
        std::string address;
        bool online;
    };
    const Case cases[] = {
        {mirror.base_url() + "/clamav", true},
        {mirror.base_url() + "/moved", false},  // a redirect is not followed
        {mirror.base_url() + "/broken", false},
        {mirror.base_url() + "/slow", false},
        {"http://127.0.0.2:9/clamav", false},  // nobody listens
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto report = probe_mirror(c.address);
        EXPECT_EQ(report.online, c.online);
        EXPECT_EQ(report.mirror, c.address);
        // The message follows from online alone, so a redirect, a server error, a timeout and a
        // refused connection all read the same to the user.
        EXPECT_EQ(report.message, c.online ? "signatures updated" : "offline \u2014 last signatures kept");
    }
    // One request comes from the first case. Had curl followed the redirect from /moved, there
    // would be a second one here; the count for /moved also rules out a retry.
    EXPECT_EQ(mirror.requests_to("/clamav").size(), 1u);
    EXPECT_EQ(mirror.requests_to("/moved").size(), 1u);
}

}  // namespace
