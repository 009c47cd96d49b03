#include "kolva_signin/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kolva::signin {
namespace {

const std::string kToken16 = "abcdefghijklmnop";

TEST(SigninRecord, CreateAppliesTheFieldRules) {
    struct Case {
        std::string user_id;
        std::string token;
        bool ok;
    };
    const Case cases[] = {
        {"user-1_A", kToken16, true},
        {std::string(64, 'u'), kToken16, true},
        {std::string(65, 'u'), kToken16, false},
        {"", kToken16, false},
        {"user.1", kToken16, false},
        {"user 1", kToken16, false},
        {"u", std::string(16, 't'), true},
        {"u", std::string(4096, 't'), true},
        {"u", std::string(15, 't'), false},
        {"u", std::string(4097, 't'), false},
        {"u", "", false},
        {"u", "AZaz09+-./=_~xyz", true},
        {"u", kToken16 + "%", false},
        {"u", kToken16 + " ", false},
        {"u", kToken16 + "\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        const auto record = SharedRecord::create(c.user_id, c.token, 42);
        EXPECT_EQ(record.has_value(), c.ok) << c.user_id << " / " << c.token;
        if (record) {
            EXPECT_EQ(*record, (SharedRecord{1, c.user_id, c.token, 42}));
        }
    }
}

TEST(SigninRecord, TextIsCompactInFieldOrder) {
    EXPECT_EQ(SharedRecord::create("u1", kToken16, -5)->to_json(),
              R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-5})");
    EXPECT_EQ(SharedRecord::create("u1", kToken16, 1700000000123)->to_json(),
              R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1700000000123})");
}

TEST(SigninRecord, TextRoundTrips) {
    const auto record = SharedRecord::create("u1", kToken16);
    ASSERT_TRUE(record);
    EXPECT_EQ(SharedRecord::from_json(record->to_json()), record);
}

TEST(SigninRecord, ReadsBothStoredShapes) {
    const SharedRecord want{1, "u1", kToken16, 7};
    const std::string deep = R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7,"x":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* text;
        std::optional<SharedRecord> expect;
    };
    const Case cases[] = {
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", want},
        {R"({"updated_at":7,"refresh_token":"abcdefghijklmnop","user_id":"u1","v":1})", want},
        {R"([1,"u1","abcdefghijklmnop",7])", want},
        {" \t\r\n[ 1 , \"u1\" ,\n\"abcdefghijklmnop\", 7 ]\n ", want},
        {R"({"v":1,"extra":{"v":9},"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", want},
        {R"({"v":1,"user_id":"\u0075\u0031","refresh_token":"abcdefghijklmnop","updated_at":7})", want},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-7})",
         SharedRecord{1, "u1", kToken16, -7}},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775807})",
         SharedRecord{1, "u1", kToken16, 9223372036854775807}},
        // Shape and type failures.
        {R"([1,"u1","abcdefghijklmnop"])", std::nullopt},
        {R"([1,"u1","abcdefghijklmnop",7,8])", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})", std::nullopt},
        {R"({"v":1,"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":1.0,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7e0})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775808})",
         std::nullopt},
        {R"({"v":1,"user_id":5,"refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7}x)", std::nullopt},
        {R"("{}")", std::nullopt},
        {"", std::nullopt},
        // Nested deeper than a request may be: no JSON.
        {deep.c_str(), std::nullopt},
        // Rule failures.
        {R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":256,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":1,"user_id":"u.1","refresh_token":"abcdefghijklmnop","updated_at":7})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno","updated_at":7})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SharedRecord::from_json(c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace kolva::signin
