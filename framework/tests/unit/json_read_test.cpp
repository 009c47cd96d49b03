#include <gtest/gtest.h>

#include <algorithm>

#include "fw/json_read.hpp"

namespace {

using nlohmann::json;

// Objects and arrays in turn, `depth` levels around a number.
std::string mixed(std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 ? "[" : "{\"k\":";
        close += i % 2 ? "]" : "}";
    }
    std::reverse(close.begin(), close.end());
    return open + "1" + close;
}

TEST(ReadJson, NestingBeyondTheBoundOfRequestsIsNoJson) {
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {mixed(255), true},
        {mixed(256), true},
        {" \n" + mixed(256) + "\t", true},
        {mixed(257), false},
        {"[" + mixed(256) + "]", false},
        {mixed(100000), false},
        // Brackets inside texts are no nesting.
        {"[\"" + std::string(1000, '[') + "\\\"\",{\"}{\":\"{[\"}]", true},
        {"1 " + mixed(100000), false},
        {"[1,2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        json value = fw::read_json(c.text);
        EXPECT_EQ(!value.is_discarded(), c.read) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
        if (c.read) {
            EXPECT_EQ(value, json::parse(c.text));
        }
    }
}

TEST(NestingWithin, CountsLevelsNotContainers) {
    for (std::size_t depth : {0, 255, 256, 257, 100000}) {
        EXPECT_EQ(fw::nesting_within(json::parse(mixed(depth)), 256), depth <= 256) << depth;
        EXPECT_EQ(fw::nesting_within(nlohmann::ordered_json::parse(mixed(depth)), 256), depth <= 256) << depth;
    }
    const json siblings = json::parse(R"([[1],{"a":[1]},[[1]],2,[]])");
    EXPECT_TRUE(fw::nesting_within(siblings, 3));
    EXPECT_FALSE(fw::nesting_within(siblings, 2));
}

}  // namespace
