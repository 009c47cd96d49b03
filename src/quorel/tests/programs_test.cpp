// Listing the installed AppImages and launching programs, against a private
// home and folders of programs that write a marker file when started.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fixture.hpp"
#include "quorel/quorel.hpp"

namespace {

using namespace quorel_test;

using QuorelPrograms = PrivateRoot;

TEST_F(QuorelPrograms, ListsTheAppImagesOfTheFolder) {
    fs::create_directories(applications() / "Folder.AppImage");  // the entry's type is not looked at
    for (const char* file : {"MyApp-1.2.3-x86_64.AppImage", "Tool_v2.0.AppImage", "app-x86_64.AppImage",
                             "Build.12.AppImage", "Editor.AppImage", "tool-1.0.appimage", "twice.AppImage.AppImage",
                             "notes.txt", ".tool.AppImage.123-1", "caf\xc3\xa9-3.1.AppImage", "bad\xff.AppImage"})
        write_file(applications() / file, "");
    struct Row {
        std::string key, name, version;
    };
    std::vector<Row> expected = {
        {"Build.12.AppImage", "Build.12", ""},
        {"Editor.AppImage", "Editor", ""},
        {"Folder.AppImage", "Folder", ""},
        {"MyApp-1.2.3-x86_64.AppImage", "MyApp-1.2.3-x86_64", "1.2.3"},
        {"Tool_v2.0.AppImage", "Tool_v2.0", "2.0"},
        {"app-x86_64.AppImage", "app-x86_64", "64"},
        {"bad\xef\xbf\xbd.AppImage", "bad\xef\xbf\xbd", ""},
        {"caf\xc3\xa9-3.1.AppImage", "caf\xc3\xa9-3.1", "3.1"},
        {"tool-1.0.appimage", "tool-1.0.appimage", "1.0"},
        {"twice.AppImage.AppImage", "twice", ""},
    };
    fw::Json listed = kolva::quorel::list_job(kolva::quorel::home_folder());
    ASSERT_TRUE(listed.is_array());
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a["key"] < b["key"]; });
    ASSERT_EQ(listed.size(), expected.size()) << listed.dump(2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& row = expected[i];
        EXPECT_EQ(listed[i], fw::Json({{"key", row.key},
                                       {"location", (applications() / row.key).string()},
                                       {"name", row.name},
                                       {"version", row.version}}));
    }
}

TEST_F(QuorelPrograms, NothingToListIsAnEmptyList) {
    EXPECT_EQ(kolva::quorel::list_job(std::nullopt), fw::Json::array());
    EXPECT_EQ(kolva::quorel::list_job(kolva::quorel::home_folder()), fw::Json::array()) << "no Applications folder";
    write_file(applications(), "");
    EXPECT_EQ(kolva::quorel::list_job(kolva::quorel::home_folder()), fw::Json::array()) << "Applications is a file";
}

TEST_F(QuorelPrograms, LaunchesOnlyInstalledProgramsThatCarryThePlatformsName) {
    const fs::path kolva = root / "kolva-apps", other = root / "other";
    const fs::path persian = root / "\u06A9\u0648\u0644\u0648\u0627";
    const fs::path markers = root / "markers";
    for (const auto& dir : {kolva, other, persian, markers, kolva / "sub"}) fs::create_directories(dir);
    auto program = [&](const fs::path& path, std::string_view marker) {
        write_file(path, marker_program(markers / std::string(marker), marker), fs::perms(0755));
    };
    program(kolva / "tool", "tool");
    program(root / "KolvaStudio", "studio");
    program(persian / "run", "persian");
    program(other / "tool", "other");
    program(other / "kolva-tool", "other-kolva");
    program(root / "bin" / "kolva-path", "path-search");
    write_file(kolva / "data", "not a program");
    fs::create_symlink(other / "tool", kolva / "link");
    ASSERT_EQ(chdir(root.c_str()), 0);

    struct Case {
        std::string path;
        fw::Result<void> answer;
        std::string marker;  // what the started program writes
    };
    const fw::Result<void> started{};
    const auto refused = fw::fail("not a Kolva program"), missing = fw::fail("not installed"),
               denied = fw::fail("Permission denied (os error 13)");
    for (const auto& c : std::initializer_list<Case>{
             {"\"" + (kolva / "tool").string() + "\"", started, "tool"},
             {(root / "KolvaStudio").string(), started, "studio"},  // the name in any case
             {(persian / "run").string(), started, "persian"},
             {"other/kolva-tool", started, "other-kolva"},  // relative to the working folder
             {(other / "tool").string(), refused, ""},
             {"", refused, ""},
             {"\"\"", refused, ""},
             {(kolva / "missing").string(), missing, ""},
             {(kolva / ".." / "other" / "tool").string(), refused, ""},
             {(kolva / "link").string(), refused, ""},
             {"kolva-path", missing, ""},  // a bare name is no PATH search
             {(kolva / "sub").string(), denied, ""},
             {(kolva / "data").string(), denied, ""},
         }) {
        auto launched = kolva::quorel::launch_program(c.path);
        EXPECT_EQ(launched ? "" : launched.error(), c.answer ? "" : c.answer.error()) << c.path;
        if (!c.marker.empty()) {
            EXPECT_EQ(wait_for_file(markers / c.marker), c.marker + "\n") << c.path;
        }
    }
    EXPECT_EQ(names_in(markers), (std::set<std::string>{"tool", "studio", "persian", "other-kolva"}));
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
