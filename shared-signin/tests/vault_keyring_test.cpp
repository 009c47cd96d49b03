#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_platform.hpp"
#include "fw/handles.hpp"
#include "keyring_support.hpp"
#include "kolva_signin/signout.hpp"
#include "kolva_signin/vault.hpp"
#include "temp_dir.hpp"

namespace kolva::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::KeyringTest;
using testing_support::secret_tool_lookup;
using testing_support::secret_tool_store;

const SharedRecord kRecord{1, "user-1", "refresh-token-0123456789", 1700000000000};

using VaultTest = KeyringTest;

TEST_F(VaultTest, SavedRecordIsTheOneItemOtherClientsSee) {
    EXPECT_EQ(vault_load(vault_ids()).value(), std::nullopt);
    ASSERT_TRUE(vault_save(vault_ids(), kRecord.to_json()));
    EXPECT_EQ(secret_tool_lookup(), kRecord.to_json());
    EXPECT_EQ(vault_load(vault_ids()).value(), kRecord);

    SharedRecord newer = kRecord;
    newer.user_id = "user-2";
    ASSERT_TRUE(vault_save(vault_ids(), newer.to_json()));
    EXPECT_EQ(secret_tool_lookup(), newer.to_json());

    ASSERT_TRUE(vault_delete(vault_ids()));
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    EXPECT_TRUE(vault_delete(vault_ids()));  // nothing left: still success
}

TEST_F(VaultTest, SharesTheItemWithAnotherClient) {
    // Another client's item lacks our schema attribute; it is still the entry.
    secret_tool_store(R"( [1,"user-1","refresh-token-0123456789",1700000000000] )");
    EXPECT_EQ(vault_load(vault_ids()).value(), kRecord);

    SharedRecord newer = kRecord;
    newer.updated_at += 1;
    ASSERT_TRUE(vault_save(vault_ids(), newer.to_json()));
    EXPECT_EQ(vault_load(vault_ids()).value(), newer);
    const auto listed = testing_support::run(
        {"secret-tool", "search", "--all", "service", "io.kolva.desktop.signin", "account", "shared"});
    EXPECT_EQ(std::ranges::count(listed.out, '['), 1) << listed.out;
}

TEST_F(VaultTest, InvalidStoredTextReadsAsNoRecordAndStays) {
    for (const std::string text :
         {R"({"v":2,"user_id":"user-1","refresh_token":"refresh-token-0123456789","updated_at":1})",
          R"([1,"user-1","refresh-token-0123456789"])", "not json"}) {
        secret_tool_store(text);
        EXPECT_EQ(vault_load(vault_ids()).value(), std::nullopt) << text;
        EXPECT_EQ(secret_tool_lookup(), text);
    }
}

TEST_F(VaultTest, SecretThatIsNotTextIsAStoreError) {
    secret_tool_store("\xff\xfe");
    EXPECT_FALSE(vault_load(vault_ids()));
}

// Locks the keyring for good in this session: run alone (see CMakeLists.txt).
TEST_F(VaultTest, LockedKeyringIsAStoreErrorNotAMissingRecord) {
    ASSERT_TRUE(vault_save(vault_ids(), kRecord.to_json()));
    GError* error = nullptr;
    fw::GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error));
    ASSERT_TRUE(service) << (error ? error->message : "");
    fw::GObjectListPtr collections(secret_service_get_collections(service.get()));
    ASSERT_GE(secret_service_lock_sync(service.get(), collections.get(), nullptr, nullptr, &error), 1)
        << (error ? error->message : "");

    EXPECT_FALSE(vault_load(vault_ids()));
    EXPECT_FALSE(vault_delete(vault_ids()));
    EXPECT_FALSE(vault_save(vault_ids(), kRecord.to_json()));
}

class SignOutTest : public KeyringTest {
protected:
    void SetUp() override {
        KeyringTest::SetUp();
        if (IsSkipped()) return;
        platform_.reply("/api/auth/logout", {.status = 204});
    }
    SigninContext context(const std::string& base) {
        return signin_context(MapEnv({{"KOLVA_SIGNIN_DIR", dir_}}), base);
    }

    fake::FakePlatform platform_;
    kolva::testing::TempDir temp_{"kolva-signout-test"};
    const std::string dir_ = temp_.path().string();
};

TEST_F(SignOutTest, LogsOutDeletesAndRaisesTheMarker) {
    ASSERT_TRUE(vault_save(vault_ids(), kRecord.to_json()));
    auto ctx = context(platform_.base_url());

    EXPECT_EQ(shared_sign_out(ctx), true);
    const auto logouts = platform_.requests_to("/api/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-0123456789"})");
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    const std::int64_t first = read_signed_out_at(dir_);
    EXPECT_GT(first, 0);
    EXPECT_FALSE(fs::exists(dir_ + "/device.lock"));

    EXPECT_EQ(shared_sign_out(ctx), false);
    EXPECT_EQ(platform_.requests_to("/api/auth/logout").size(), 1u);
    EXPECT_GT(read_signed_out_at(dir_), first);
}

TEST_F(SignOutTest, InvalidStoredRecordIsRemovedWithoutLogOut) {
    secret_tool_store(R"({"v":1,"user_id":"user-1"})");
    auto ctx = context(platform_.base_url());
    EXPECT_EQ(shared_sign_out(ctx), false);
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    EXPECT_TRUE(platform_.requests().empty());
    EXPECT_GT(read_signed_out_at(dir_), 0);
}

TEST_F(SignOutTest, UnreachablePlatformDoesNotStopTheSignOut) {
    ASSERT_TRUE(vault_save(vault_ids(), kRecord.to_json()));
    std::string gone;
    {
        fake::FakePlatform closed;
        gone = closed.base_url();
    }
    auto ctx = context(gone);
    EXPECT_EQ(shared_sign_out(ctx), true);
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
}

TEST_F(SignOutTest, BusyLockChangesNothing) {
    ASSERT_TRUE(vault_save(vault_ids(), kRecord.to_json()));
    std::ofstream(dir_ + "/device.lock") << "1\n";
    auto ctx = context(platform_.base_url());
    ctx.lock_timeout = 100ms;
    EXPECT_EQ(shared_sign_out(ctx), std::unexpected(SigninError::busy()));
    EXPECT_EQ(secret_tool_lookup(), kRecord.to_json());
    EXPECT_EQ(read_signed_out_at(dir_), 0);
    EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace
}  // namespace kolva::signin
