#include <gtest/gtest.h>

#include "fw/args.hpp"
#include "fw/lock.hpp"
#include "fw/wire.hpp"
#include "fw/z85.hpp"

using fw::Args;
using fw::Body;
using fw::Json;

namespace {

std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error(); }

TEST(Args, TextsThePageReceives) {
    Body body = Json{{"text", 5}, {"rate", "fast"}, {"lang", nullptr}, {"n", -1}, {"big", 70000},
                     {"f", 1.5}, {"list", {"a", 2}}, {"flag", "yes"}, {"obj", Json::object()}};
    Args a("tts_speak", body);
    struct Case { std::string got, want; };
    const Case cases[] = {
        {error_of(a.text("missing")), "command tts_speak missing required key missing"},
        {error_of(a.text("text")), "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
        {error_of(a.text("lang")), "invalid args `lang` for command `tts_speak`: invalid type: null, expected a string"},
        {error_of(a.opt_number("rate")), "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f64"},
        {error_of(a.opt_u64("n")), "invalid args `n` for command `tts_speak`: invalid value: integer `-1`, expected u64"},
        {error_of(a.u16("big")), "invalid args `big` for command `tts_speak`: invalid value: integer `70000`, expected u16"},
        {error_of(a.u32("f")), "invalid args `f` for command `tts_speak`: invalid type: floating point `1.5`, expected u32"},
        {error_of(a.texts("list")), "invalid args `list` for command `tts_speak`: invalid type: integer `2`, expected a string"},
        {error_of(a.boolean("flag")), "invalid args `flag` for command `tts_speak`: invalid type: string \"yes\", expected a boolean"},
        {error_of(a.text("obj")), "invalid args `obj` for command `tts_speak`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Args, OptionalKindsTreatNullAsAbsent) {
    Body body = Json{{"lang", nullptr}, {"rate", nullptr}, {"tree", nullptr}, {"total", 7}};
    Args a("x", body);
    EXPECT_EQ(*a.opt_text("lang"), std::nullopt);
    EXPECT_EQ(*a.opt_number("rate"), std::nullopt);
    EXPECT_EQ(*a.opt_bool("tree"), false);
    EXPECT_EQ(*a.opt_bool("absent"), false);
    EXPECT_EQ(*a.opt_u64("total"), 7u);
    EXPECT_EQ(*a.opt_u16("absent"), std::nullopt);
}

TEST(Args, BytePayloadNamesTheKey) {
    Body body = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(error_of(Args("fm_list", body).text("path")),
              "command fm_list expected a value for key path but the IPC call used a bytes payload");
}

TEST(Z85, EncodesTheReferenceVector) {
    const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(fw::z85_encode(bytes), "HelloWorld");
}

TEST(Wire, TextRequestsWithTheRightKeyOnly) {
    const std::string key = "0123456789abcdefghij";
    auto ok = fw::parse_wire_request(key + R"("tts_speak""https://a.example/x"{"text":"hi \"x\""})", key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, "tts_speak");
    EXPECT_EQ(ok->page, "https://a.example/x");
    EXPECT_EQ(std::get<Json>(ok->body)["text"], "hi \"x\"");
    auto quoted = fw::parse_wire_request(key + R"("a\"b"""{})", key);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->command, "a\"b");

    using fw::WireError;
    EXPECT_EQ(fw::parse_wire_request("x123456789abcdefghij\"c\"\"\"{}", key).error(), WireError::WrongKey);
    EXPECT_EQ(fw::parse_wire_request("short", key).error(), WireError::WrongKey);
    for (const std::string& rest : {"\"c\"\"\"{", "\"c\"{}", "\"c", "", "c\"\"{}"})
        EXPECT_EQ(fw::parse_wire_request(key + rest, key).error(), WireError::Malformed) << rest;
}

TEST(Wire, AnswersCarryTheirKind) {
    EXPECT_EQ(fw::wire_reject("no"), "0\"no\"");
    EXPECT_EQ(fw::wire_resolve(Json{{"b", 1}, {"a", 2}}), "1{\"a\":2,\"b\":1}");
}

TEST(PoisonLock, PoisonsForGoodWhenAHolderThrows) {
    fw::PoisonLock<int> lock(1);
    try {
        auto guard = lock.lock("busy");
        **guard = 2;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(lock.lock("busy").error(), "busy");
    EXPECT_EQ(lock.lock("state poisoned").error(), "state poisoned");
}

}  // namespace
