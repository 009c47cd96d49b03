// A Debian package built here with dpkg-deb, downloaded into the slot and
// installed for real: pkexec asks polkit, which answers as the fixture says,
// and apt-get installs into the fixture's private copy of the package
// database. Runs only inside tests/fixture/with-polkit.sh, as an
// unprivileged user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "common/process.hpp"
#include "fixture.hpp"
#include "quorel/quorel.hpp"

namespace {

using namespace quorel_test;

constexpr const char* kPackage = "kolva-quorel-fixture";

std::string package_status() {
    return kolva::run_and_capture("dpkg-query", {"--show", "--showformat=${Status}", kPackage});
}

TEST(QuorelDeb, InstallsThroughPkexecAsPolkitAnswers) {
    const char* answer = std::getenv("KOLVA_POLKIT_ANSWER");
    // As root pkexec would ask no one, and outside the fixture apt-get would
    // reach the machine's own package database.
    if (!answer || geteuid() == 0) GTEST_SKIP() << "run through tests/fixture/with-polkit.sh";
    const fs::path tmp = std::getenv("TMPDIR");
    const fs::path tree = tmp / "tree", payload = "/opt/kolva-quorel-fixture/marker";
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / payload.parent_path().relative_path());
    write_file(tree / "DEBIAN" / "control",
               std::string("Package: ") + kPackage +
                   "\nVersion: 1.0\nArchitecture: all\nMaintainer: kolva tests <tests@kolva.io>\n"
                   "Description: installed by the installer bridge's test\n");
    write_file(tree / payload.relative_path(), "installed\n");
    const fs::path deb = tmp / "fixture.deb";
    auto built = kolva::run_and_wait({"dpkg-deb", {"--root-owner-group", "--build", tree.string(), deb.string()},
                                      kolva::Stdio::Null});
    ASSERT_TRUE(built && built->status == 0) << "dpkg-deb failed";
    ASSERT_EQ(package_status(), "") << "the package is installed already";

    kolva::quorel::DownloadSlot slot;
    const std::string bytes = read_file(deb);
    ASSERT_TRUE(kolva::quorel::begin_download(slot, "kolva-quorel-fixture_1.0_all.deb", bytes.size()));
    ASSERT_TRUE(kolva::quorel::append_download(slot, b64(bytes)));
    auto taken = kolva::quorel::take_download(slot);
    ASSERT_TRUE(taken) << taken.error();
    auto installed = kolva::quorel::install_job(*taken, "", kolva::quorel::home_folder());
    EXPECT_FALSE(fs::exists(taken->path())) << "the download is deleted whatever the exit";

    if (std::string_view(answer) == "no") {
        EXPECT_EQ(shown(installed), shown(fw::Json({{"exit", 127}}))) << "pkexec's status when polkit says no";
        EXPECT_EQ(package_status(), "");
        EXPECT_FALSE(fs::exists(payload));
        return;
    }
    ASSERT_EQ(shown(installed), shown(fw::Json({{"exit", 0}})));
    EXPECT_EQ(package_status(), "install ok installed");
    EXPECT_EQ(read_file(payload), "installed\n");

    auto removed = kolva::run_and_wait({"pkexec", {"apt-get", "remove", "-y", kPackage}, kolva::Stdio::Null});
    ASSERT_TRUE(removed && removed->status == 0) << "apt-get remove failed";
    EXPECT_EQ(package_status(), "");
    EXPECT_FALSE(fs::exists(payload));
}

}  // namespace
