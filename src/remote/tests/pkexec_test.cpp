// pkexec for real: a new password reaches the engine, which runs as root,
// when polkit says yes; when it says no nothing runs and the command still
// answers, with pkexec's status in the log. Runs only inside
// tests/fixture/with-polkit.sh, as an unprivileged user, after
// install-engine.sh (beside this file) has put a root-owned engine under /opt
// that records who it runs as and its arguments in "record" beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "remote/remote.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kEngine = "/opt/kolva-remote-desktop/kolvaremotedesktop";
const fs::path kRecord = kEngine.parent_path() / "record";

TEST(RemotePolkit, SetPasswordRunsTheEngineAsRootAsPolkitAnswers) {
    const char* answer = std::getenv("KOLVA_POLKIT_ANSWER");
    // As root pkexec would ask no one.
    if (!answer || geteuid() == 0)
        GTEST_SKIP() << "run through tests/fixture/with-polkit.sh (needs root), which runs this as an unprivileged user";
    ASSERT_TRUE(fs::is_regular_file(kEngine)) << "no engine: the fixture's --prepare step is install-engine.sh";

    // The shell's own search: nothing beside this executable, so /opt's.
    const std::string password = " open sesame ";
    testing::internal::CaptureStderr();
    auto set = kolva::remote::set_remote_password(password, kolva::remote::installed_candidates());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set) << set.error();

    if (std::string_view(answer) == "no") {
        // pkexec's own complaint comes first; the family logs the status.
        EXPECT_TRUE(log.ends_with("remote: pkexec exited with status 127\n")) << log;
        EXPECT_FALSE(fs::exists(kRecord)) << "the engine ran although polkit said no";
        return;
    }
    EXPECT_EQ(log, "");
    std::stringstream record;
    record << std::ifstream(kRecord).rdbuf();
    EXPECT_EQ(record.str(), "uid 0\n" + kEngine.string() + "\n--password\n" + password + "\n");
}

}  // namespace
