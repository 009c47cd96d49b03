// systemctl's rows and the autostart entries that both the system monitor and
// the PC optimizer list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/system_listings.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(SystemListings, ServiceRows) {
    auto records = kolva::service_records(
        "cron.service loaded active running Regular background program processing daemon\r\n"
        "  dbus.service   loaded\tactive  running\n"
        "broken.service loaded active\n"
        "\n"
        "x.service not-found inactive dead  two   blanks \n"
        "\u00a0u.service\u3000loaded\u2003active\u2028running\u205fwide\u2029 words\t\n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (fw::Json{{"DisplayName", "Regular background program processing daemon"},
                                    {"Name", "cron.service"},
                                    {"StartType", "loaded"},
                                    {"Status", "active/running"}}));
    EXPECT_EQ(records[1]["DisplayName"], "");
    EXPECT_EQ(records[1]["Name"], "dbus.service");
    EXPECT_EQ(records[2]["DisplayName"], "two blanks");
    EXPECT_EQ(records[2]["Status"], "inactive/dead");
    EXPECT_EQ(records[3], (fw::Json{{"DisplayName", "wide words"},
                                    {"Name", "u.service"},
                                    {"StartType", "loaded"},
                                    {"Status", "active/running"}}));
}

TEST(SystemListings, DesktopEntryValues) {
    const std::string text =
        "[Desktop Entry]\n"
        "Name[de]=Uhr\n"
        "Name =Spaced\n"
        " Name=Indented\n"
        "Exec=\n"
        "Name=Clock\n"
        "[Other]\n"
        "Hidden=true\n"
        "Name=Second\n";
    EXPECT_EQ(kolva::desktop_entry_value(text, "Name"), "Clock");
    EXPECT_EQ(kolva::desktop_entry_value(text, "Exec"), "");
    EXPECT_EQ(kolva::desktop_entry_value(text, "Hidden"), "true");  // a later group counts too
    EXPECT_EQ(kolva::desktop_entry_value(text, "Icon"), std::nullopt);
    EXPECT_EQ(kolva::desktop_entry_value("Exec= a b \\s ", "Exec"), " a b \\s ");  // unchanged
}

TEST(SystemListings, AutostartFolders) {
    auto folders = kolva::autostart_folders(nullptr);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "/.config/autostart");
    EXPECT_EQ(folders[1].location, "/etc/xdg/autostart");
    EXPECT_EQ(kolva::autostart_folders("/home/u")[0].location, "/home/u/.config/autostart");
    EXPECT_EQ(kolva::autostart_folders("/home/\xff")[0].path, "/.config/autostart");
}

TEST(SystemListings, StartupEntries) {
    const kolva::testing::TempDir temp("kolva-autostart-test");
    const fs::path& root = temp.path();
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    auto write = [&](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
    write(root / "a/clock.desktop", "[Desktop Entry]\nName=Clock\nExec=xclock -digital\n");
    write(root / "a/nameless.desktop", "Exec=run\nHidden=True\n");
    write(root / "a/hidden.desktop", "Name=Off\nHidden=true\n");
    write(root / "a/blank.desktop", "Hidden=true \n");
    write(root / "a/one.desktop", "Hidden=1\n");
    write(root / "a/caps.DESKTOP", "Name=Caps\n");
    write(root / "a/later.desktop.bak", "Name=Backup\n");
    write(root / "a/.desktop", "Name=Dot\n");
    write(root / "a/latin1.desktop", "Name=Caf\xe9\nExec=x\n");  // not UTF-8: read as empty
    write(root / "a/big.desktop", std::string(1 << 20, '#') + "\nName=Big\n");  // read whole
    ASSERT_EQ(mkfifo((root / "a/pipe.desktop").c_str(), 0600), 0);
    fs::create_directories(root / "a/folder.desktop");
    write(root / "b/other.desktop", "Name=Other\n");

    std::vector<kolva::AutostartFolder> folders{
        {root / "a", "/home/u/.config/autostart"}, {root / "missing", "/x"}, {root / "b", "/etc/xdg/autostart"}};
    auto entries = kolva::startup_entries(folders);

    std::map<std::string, fw::Json> by_name;
    for (const auto& e : entries) by_name[e["Name"]] = e;
    EXPECT_EQ(by_name.size(), entries.size());
    EXPECT_EQ((std::set<std::string>{"Clock", "nameless", "Off", "blank", "one", "latin1", "Big", "pipe", "folder",
                                     "Other"}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& [name, e] : by_name) names.insert(name);
                  return names;
              }());
    EXPECT_EQ(by_name["Clock"], (fw::Json{{"Command", "xclock -digital"},
                                          {"Enabled", true},
                                          {"Location", "/home/u/.config/autostart"},
                                          {"Name", "Clock"}}));
    EXPECT_EQ(by_name["nameless"]["Command"], "run");
    EXPECT_EQ(by_name["nameless"]["Enabled"], true);
    EXPECT_EQ(by_name["Off"]["Enabled"], false);
    EXPECT_EQ(by_name["blank"]["Enabled"], true);
    EXPECT_EQ(by_name["one"]["Enabled"], true);
    // Unreadable, not UTF-8 or not a regular file: an empty text.
    for (const char* empty : {"latin1", "pipe", "folder"}) {
        EXPECT_EQ(by_name[empty]["Command"], nullptr) << empty;
        EXPECT_EQ(by_name[empty]["Enabled"], true) << empty;
    }
    EXPECT_EQ(by_name["Other"]["Location"], "/etc/xdg/autostart");
    EXPECT_EQ(entries.back()["Name"], "Other");  // folders in their order
}

}  // namespace
