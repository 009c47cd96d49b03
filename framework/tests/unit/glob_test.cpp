#include "fw/glob.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

struct GlobCase {
    std::string_view pattern;
    std::string_view text;
    bool matches;
};

TEST(Glob, MatchesWholeLabelsWithCase) {
    const GlobCase cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"kolva-battle-*", "kolva-battle-", true},
        {"kolva-battle-*", "kolva-battle-x/y", true},
        {"kolva-battle-*", "kolva-game", false},
        {"private-*", "private", false},
        {"private-*", "private-", true},
        {"*-end", "a-b-end", true},
        {"a*b*c", "abxbxc", true},
        {"a*b*c", "abxbxcd", false},
        {"?", "", false},
        {"?", "é", true},           // one character, two bytes
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[abc]x", "bx", true},
        {"[abc]x", "dx", false},
        {"[a-z]", "q", true},
        {"[a-z]", "Q", false},
        {"[!a-z]", "Q", true},
        {"[!a-z]", "q", false},
        {"[!a-z]", "é", true},
        {"[é-ë]", "ê", true},
        {"[]a]", "]", true},
        {"[a-]", "-", true},
        {"\\*", "\\x", true},      // the backslash is an ordinary character
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(Glob, RejectsBrokenSets) {
    for (std::string_view p : {"[abc", "[!", "[z-a]"}) EXPECT_FALSE(Glob::compile(p)) << p;
}

}  // namespace
}  // namespace fw
