#include <gtest/gtest.h>

#include <functional>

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
                     {"f", 1.5}, {"list", {"a", 2}}, {"flag", "yes"}, {"obj", Json::object()},
                     {"huge", 4294967296}};
    Args a("tts_speak", body);
    struct Case { std::string got, want; };
    const Case cases[] = {
        {error_of(a.get<std::string>("missing")), "command tts_speak missing required key missing"},
        {error_of(a.get<std::string>("text")), "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
        {error_of(a.get<std::string>("lang")), "invalid args `lang` for command `tts_speak`: invalid type: null, expected a string"},
        {error_of(a.opt_number("rate")), "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f64"},
        {error_of(a.opt<std::uint64_t>("n")), "invalid args `n` for command `tts_speak`: invalid value: integer `-1`, expected u64"},
        {error_of(a.get<std::uint16_t>("big")), "invalid args `big` for command `tts_speak`: invalid value: integer `70000`, expected u16"},
        {error_of(a.get<std::uint32_t>("f")), "invalid args `f` for command `tts_speak`: invalid type: floating point `1.5`, expected u32"},
        {error_of(a.get<std::vector<std::string>>("list")), "invalid args `list` for command `tts_speak`: invalid type: integer `2`, expected a string"},
        {error_of(a.get<bool>("flag")), "invalid args `flag` for command `tts_speak`: invalid type: string \"yes\", expected a boolean"},
        {error_of(a.get<std::string>("obj")), "invalid args `obj` for command `tts_speak`: invalid type: map, expected a string"},
        {error_of(a.get<std::int32_t>("big")), "<ok>"},
        {error_of(a.get<std::int32_t>("f")), "invalid args `f` for command `tts_speak`: invalid type: floating point `1.5`, expected i32"},
        {error_of(a.get<std::int32_t>("huge")), "invalid args `huge` for command `tts_speak`: invalid value: integer `4294967296`, expected i32"},
        {error_of(a.get<std::uint32_t>("huge")), "invalid args `huge` for command `tts_speak`: invalid value: integer `4294967296`, expected u32"},
        {error_of(a.get<std::int32_t>("n")), "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Args, OptionalKindsTreatNullAsAbsent) {
    Body body = Json{{"lang", nullptr}, {"rate", nullptr}, {"tree", nullptr}, {"total", 7}};
    Args a("x", body);
    EXPECT_EQ(*a.opt<std::string>("lang"), std::nullopt);
    EXPECT_EQ(*a.opt_number("rate"), std::nullopt);
    EXPECT_EQ(*a.opt_bool("tree"), false);
    EXPECT_EQ(*a.opt_bool("absent"), false);
    EXPECT_EQ(*a.opt<std::uint64_t>("total"), 7u);
    EXPECT_EQ(*a.opt<std::uint16_t>("absent"), std::nullopt);
}

TEST(Args, BytePayloadNamesTheKey) {
    Body body = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(error_of(Args("fm_list", body).get<std::string>("path")),
              "command fm_list expected a value for key path but the IPC call used a bytes payload");
}

TEST(Z85, EncodesTheReferenceVector) {
    const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(fw::z85_encode(bytes), "HelloWorld");
}

// Arrays `depth` deep around a number.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST(Wire, RequestsAreReadOnlyWithTheRightKeyAndWhole) {
    const std::string key = "0123456789abcdefghij";
    fw::WireMessage message{key, "https://a.example/x", R"("tts_speak")", false, R"({"text":"hi \"x\""})"};
    auto ok = fw::read_wire_request(message, key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, "tts_speak");
    EXPECT_EQ(ok->page, "https://a.example/x");
    EXPECT_EQ(std::get<Json>(ok->body)["text"], "hi \"x\"");

    auto with = [&](auto change) {
        fw::WireMessage m{key, "https://a.example/", R"("c")", false, "{}"};
        change(m);
        return fw::read_wire_request(m, key);
    };
    EXPECT_EQ(with([](auto& m) { m.command = R"("a\"b\u00e9")"; })->command, "a\"b\xc3\xa9");
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(with([](auto& m) { m.bytes = true, m.body = "\x01{"; })->body),
              (std::vector<std::uint8_t>{1, '{'}));
    std::string deepest = nested(fw::kMaxNesting), too_deep = nested(fw::kMaxNesting + 1);
    std::string brackets_in_text = "[\"" + std::string(1000, '[') + "\\\"\"]";
    std::string objects_too_deep = "{\"a\":" + nested(fw::kMaxNesting) + "}", far_too_deep = nested(100000);
    EXPECT_TRUE(with([&](auto& m) { m.body = deepest; }));
    EXPECT_TRUE(with([&](auto& m) { m.body = brackets_in_text; }));

    using fw::WireError;
    struct Case {
        const char* what;
        std::function<void(fw::WireMessage&)> change;
        WireError error;
    };
    const Case cases[] = {
        {"other key", [](auto& m) { m.key = "x123456789abcdefghij"; }, WireError::WrongKey},
        {"no key", [](auto& m) { m.key = ""; }, WireError::WrongKey},
        {"name not a string", [](auto& m) { m.command = "5"; }, WireError::Malformed},
        {"name cut", [](auto& m) { m.command = "\"c"; }, WireError::Malformed},
        {"name with a lone surrogate", [](auto& m) { m.command = R"("c\ud800")"; }, WireError::Malformed},
        {"arguments cut", [](auto& m) { m.body = "{\"a\":"; }, WireError::Malformed},
        {"no arguments", [](auto& m) { m.body = ""; }, WireError::Malformed},
        {"text with a lone high surrogate", [](auto& m) { m.body = R"({"t":"a\ud800b"})"; }, WireError::Malformed},
        {"text with a lone low surrogate", [](auto& m) { m.body = R"({"t":"\udc00"})"; }, WireError::Malformed},
        {"arrays too deep", [&](auto& m) { m.body = too_deep; }, WireError::Malformed},
        {"objects too deep", [&](auto& m) { m.body = objects_too_deep; }, WireError::Malformed},
        {"100,000 levels", [&](auto& m) { m.body = far_too_deep; }, WireError::Malformed},
    };
    for (const Case& c : cases) {
        auto result = with(c.change);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

// The argument object is read key by key, and its long texts, which travel
// beside it, stay in the message; the reader's answers do not change.
TEST(Wire, LongTextsStayInPlaceAndEverythingReadsAsBefore) {
    const std::string key = "0123456789abcdefghij";
    auto read = [&](std::string_view body, std::vector<std::pair<std::string_view, std::string_view>> texts = {}) {
        return fw::read_wire_request({key, "https://a.example/", R"("c")", false, body, std::move(texts)}, key);
    };
    const std::string data(100000, 'Q');
    const std::string body = R"( { "n":7, "esc":"a\"b", "dup":1, "list":["x",{"y":[]}], "dup":"second", "total": "12" } )";
    auto r = read(body, {{R"("data")", data}, {R"("\u0041")", "A"}, {R"("n")", "seven"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->texts.entries.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(r->texts.find("data")->data()), static_cast<const void*>(data.data()));
    EXPECT_EQ(std::get<Json>(r->body), (Json{{"esc", "a\"b"}, {"dup", "second"}, {"list", {"x", {{"y", Json::array()}}}},
                                             {"total", "12"}, {"A", "A"}}));

    Args a("c", r->body, &r->texts);
    EXPECT_EQ(a.text("data")->size(), data.size());
    EXPECT_EQ(*a.get<std::string>("n"), "seven");
    EXPECT_EQ(*a.text("esc"), "a\"b");
    EXPECT_EQ(*a.value("data"), data);
    EXPECT_EQ(error_of(a.get<std::uint64_t>("n")),
              "invalid args `n` for command `c`: invalid type: string \"seven\", expected u64");
    EXPECT_EQ(error_of(a.opt_number("n")),
              "invalid args `n` for command `c`: invalid type: string \"seven\", expected f64");
    EXPECT_EQ(error_of(a.text("list")), "invalid args `list` for command `c`: invalid type: sequence, expected a string");
    EXPECT_EQ(error_of(a.text("gone")), "command c missing required key gone");
    EXPECT_FALSE(read("[1]", {{R"("data")", data}}));

    for (std::string_view other : {"{}", " { } ", R"({"k\u0041":"v"})", R"({"a":"\u00e9","b":[1,2]})", "[1,2]", "null",
                                   R"({"a":"b","c":true,"d":null,"e":-1.5e3})"}) {
        auto whole = read(other);
        ASSERT_TRUE(whole) << other;
        EXPECT_EQ(std::get<Json>(whole->body), Json::parse(other)) << other;
    }
    for (std::string_view bad : {R"({"a":"b",})", R"({"a" "b"})", R"({"a":"b"} x)", R"({"a":tru})", R"({"a":"b")",
                                 R"({"a":[1,}")", "{\"a\":\"\x01\"}", R"({"a":"\ud800"})"})
        EXPECT_FALSE(read(bad)) << bad;
}

TEST(Wire, AnswersCarryTheirKind) {
    EXPECT_EQ(fw::wire_reject("no"), "0\"no\"");
    EXPECT_EQ(fw::wire_resolve(Json{{"b", 1}, {"a", 2}}), "1{\"a\":2,\"b\":1}");
}

// A result nested deeper than a request may be is refused, not written (the
// writer would recurse once per level).
TEST(Wire, ResultsDeeperThanARequestAreRefused) {
    const std::string refused = fw::wire_reject("the result could not be written: it nests deeper than 256 levels");
    const std::string deepest = nested(fw::kMaxNesting - 1);
    EXPECT_EQ(fw::wire_resolve(Json::parse("{\"a\":" + deepest + "}")), "1{\"a\":" + deepest + "}");
    const std::string too_deep[] = {"{\"a\":" + nested(fw::kMaxNesting) + "}", "[1,{\"a\":[2,{}]}," + nested(100000) + "]"};
    for (const std::string& deep : too_deep)
        EXPECT_EQ(fw::wire_resolve(Json::parse(deep)), refused) << deep.substr(0, 20);
}

TEST(Wire, JsonTextTravelsAsWritten) {
    const std::string text = "{\"z\":[1,2],\"a\":null}";
    Json value = fw::json_text({text.begin(), text.end()});
    EXPECT_EQ(fw::wire_resolve(value), "1" + text);
    // Other binary values are not JSON text.
    EXPECT_EQ(fw::json_text_of(Json::binary({1, 2})), nullptr);
    EXPECT_EQ(fw::json_text_of(Json::binary({1, 2}, 7)), nullptr);
}

TEST(PoisonLock, PoisonsForGoodWhenAHolderThrows) {
    fw::PoisonLock<int> lock("busy", 1);
    try {
        auto guard = lock.lock();
        **guard = 2;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(lock.lock().error(), "busy");
    EXPECT_EQ(lock.lock().error(), "busy");
}

TEST(PoisonLock, WithRunsUnderTheLockAndPassesResultsOn) {
    fw::PoisonLock<int> lock("busy", 1);
    EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
    EXPECT_EQ(lock.with([](int& v) -> fw::Result<int> { return fw::fail("odd " + std::to_string(v)); }).error(),
              "odd 2");
    EXPECT_TRUE(lock.with([](int& v) { v = 5; }));
    EXPECT_THROW(lock.with([](int&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(lock.with([](int& v) { return v; }).error(), "busy");
}

}  // namespace
