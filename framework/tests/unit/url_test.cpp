#include "fw/url.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fw {
namespace {

using nlohmann::json;

json load_cases() {
    std::ifstream in(KOLVA_TEST_DATA_DIR "/urltestdata.json");
    EXPECT_TRUE(in) << "missing " KOLVA_TEST_DATA_DIR "/urltestdata.json";
    return in ? json::parse(in) : json::array();
}

// Every case of the web-platform-tests URL data, every field it gives.
TEST(Url, PassesWebPlatformTestData) {
    int passed = 0, failed = 0;
    for (const json& c : load_cases()) {
        if (!c.is_object()) continue;  // comments
        const std::string input = c["input"];
        std::optional<Url> base;
        bool base_ok = true;
        if (c.contains("base") && c["base"].is_string()) {
            base = parse_url(c["base"].get<std::string>());
            base_ok = base.has_value();
        }
        auto url = base_ok ? parse_url(input, base ? &*base : nullptr) : std::nullopt;

        std::vector<std::string> wrong;
        if (c.value("failure", false)) {
            if (url) wrong.push_back("parsed as " + url->href());
        } else if (!url) {
            wrong.push_back("failed to parse");
        } else {
            const std::pair<const char*, std::string> fields[] = {
                {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
                {"username", url->username},   {"password", url->password},   {"host", url->host_port()},
                {"hostname", url->hostname()}, {"port", url->port_text()},    {"pathname", url->pathname()},
                {"search", url->search()},     {"hash", url->hash()},
            };
            for (const auto& [key, value] : fields)
                if (c.contains(key) && c[key] != value)
                    wrong.push_back(std::string(key) + " is \"" + value + "\", want " + c[key].dump());
        }
        if (wrong.empty()) {
            ++passed;
        } else {
            ++failed;
            std::string why;
            for (const auto& w : wrong) why += "\n  " + w;
            ADD_FAILURE() << c["input"].dump() << " base " << c.value("base", json()).dump() << why;
        }
    }
    std::printf("urltestdata: %d passed, 0 skipped, %d failed\n", passed, failed);
    EXPECT_GT(passed, 0);
}

TEST(Url, DropsDefaultPortAndLowersHost) {
    auto url = parse_url("HTTPS://App.Kolva.IO:443/a/../b?x#y");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://app.kolva.io/b?x#y");
    EXPECT_FALSE(url->port);
    EXPECT_EQ(url->origin(), "https://app.kolva.io");
}

// The URL Standard's domain to ASCII leaves out the DNS length rules and
// CheckHyphens, and keeps CheckBidi and CheckJoiners across the whole name.
TEST(Url, DomainToAsciiFollowsTheUrlStandardFlags) {
    EXPECT_EQ(domain_to_ascii("Fa\u00DF.example"), "xn--fa-hia.example");  // non-transitional
    EXPECT_EQ(domain_to_ascii("\u00E9.example\u3002"), "xn--9ca.example.");
    EXPECT_EQ(domain_to_ascii("\u00E9..-a-.ab--c"), "xn--9ca..-a-.ab--c");
    EXPECT_EQ(domain_to_ascii("-\u00E9-.example"), "xn-----bja.example");
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\u00FC";
    EXPECT_EQ(domain_to_ascii(umlauts + ".com"), "xn--td" + std::string(70, 'a') + ".com");
    // Mapping lengthens this one past the first guess at its size.
    EXPECT_EQ(domain_to_ascii("\u3300.\u3300.\u3300.\u3300.\u3300"),
              "xn--cckzd0a3n.xn--cckzd0a3n.xn--cckzd0a3n.xn--cckzd0a3n.xn--cckzd0a3n");
    EXPECT_FALSE(domain_to_ascii("\u00AD"));           // empty after mapping
    EXPECT_FALSE(domain_to_ascii("1.\u05D0"));         // a label of a bidi name starting with a digit
    EXPECT_FALSE(domain_to_ascii("a\u200Cb.\u00E9"));  // ZWNJ out of context
    EXPECT_FALSE(domain_to_ascii("\u00E9.xn--"));      // a bad ACE label in a non-ASCII name
}

}  // namespace
}  // namespace fw
