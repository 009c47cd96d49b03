// Self-update through the real shell binary: a panel page of the fake
// platform fetches an installer from the platform, hands it to the shell in
// base64 pieces and has it started; the shell then ends itself. Runs inside
// tests/e2e/in-platform-namespace.sh and under a display. The pages report
// what they see with fetch('/report/NAME', {method: 'POST'}).
#include "platform_test.hpp"
#include "other_account.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

namespace {

using nlohmann::json;

constexpr const char* kPanelPath = "/app/photogrammetry";
using e2e::kWait;
constexpr auto kExitWait = std::chrono::seconds(10);
constexpr const char* kMarker = "update-e2e-marker";

// Page-side helper: send bytes as one base64 piece.
constexpr const char* kPageLib = R"JS(
function chunk(bytes) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return call('kolva_update_chunk', {data: btoa(text)});
}
)JS";

std::string page(const std::string& script) {
    return std::string("<!doctype html><html><head><meta charset=utf-8><title>update panel</title></head><body>"
                       "<script>") +
           e2e::kPageHelpers + kPageLib + script + "</script></body></html>";
}

using e2e::read_file;
using e2e::write_program;

// A record file is written under a temporary name and renamed into place, so
// once it exists it is whole.
std::optional<std::string> wait_for_file(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return read_file(path);
}

// A program that writes how it was started (its path, argument count and
// arguments, the marker from its environment, where its standard output and
// error go) to `record`, one item a line.
std::string recording_program(const std::string& record) {
    return "#!/bin/sh\n"
           "out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
           "printf '%s\\n' \"$0\" \"$#\" \"$@\" \"marker=$KOLVA_E2E_MARKER\" \"$out\" \"$err\" > '" +
           record + ".part'\nmv '" + record + ".part' '" + record + "'\n";
}

class UpdateE2E : public e2e::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        work_.emplace("kolva-update-e2e");
        std::filesystem::create_directory(tmp());
        std::filesystem::create_directory(work_->path().string() + "/bin");
        write_program(work_->path().string() + "/bin/xdg-open", recording_program(xdg_open_record()));
    }

    std::string tmp() const { return work_->path().string() + "/tmp"; }
    std::string download_dir() const { return tmp() + "/kolva-update"; }
    std::string xdg_open_record() const { return work_->path().string() + "/xdg-open.record"; }
    // Where the started recording program writes.
    std::string record() const { return tmp() + "/record"; }

    // The shell with the test's TMPDIR, the fake xdg-open first on its PATH
    // and the marker that the started programs record.
    void start_shell() {
        const char* path = std::getenv("PATH");
        shell_.emplace(KOLVA_SHELL_BINARY, std::vector<std::string>{},
                       std::map<std::string, std::string>{
                           {"KOLVA_SHARED_SIGNIN", "0"},
                           {"TMPDIR", tmp()},
                           {"PATH", work_->path().string() + "/bin" + (path ? std::string(":") + path : "")},
                           {"KOLVA_E2E_MARKER", kMarker}});
    }


    // The shell ends by itself, with status 0.
    void expect_clean_exit() {
        auto status = shell_->wait_for_exit(kExitWait);
        ASSERT_TRUE(status) << "the shell is still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    std::optional<kolva::testing::TempDir> work_;
};

// The installer (a program that records how it was started, as an AppImage
// would see it) is padded to k × 1000 bytes and sent in pieces that land on
// the rounding edges of the percentage: k bytes are 0.1 % (0), 5k bytes 0.5 %
// (rounds up to 1), 999k bytes 99.9 % (100).
TEST_F(UpdateE2E, PanelDownloadsAnAppImageWhichIsStartedAndTheShellExits) {
    std::string installer = read_file(KOLVA_START_RECORD);
    const std::size_t k = installer.size() / 1000 + 1;
    installer.resize(1000 * k, '\0');
    platform_->reply("/download/kolva-update.AppImage",
                     {.body = installer, .content_type = "application/octet-stream"});

    platform_->page(kPanelPath, page("const k = " + std::to_string(k) + ";\n" + R"JS(
(async () => {
  const events = [];
  await window.__SHELL__.event.listen('kolva://update-progress', (e) => events.push(JSON.stringify(e.payload)));
  const bytes = new Uint8Array(await (await fetch('/download/kolva-update.AppImage')).arrayBuffer());
  const begun = await call('kolva_update_begin', {filename: 'kolva-update.AppImage', total: bytes.length});
  const chunks = [];
  let at = 0;
  for (const size of [k, 4 * k, 994 * k, k]) {
    chunks.push(await chunk(bytes.subarray(at, at + size)));
    at += size;
  }
  for (let i = 0; i < 200 && events.length < chunks.length; ++i) await new Promise((r) => setTimeout(r, 50));
  await report('progress', {begun, chunks, events});
  await report('installed', await call('kolva_update_install'));
})();
)JS"));
    start_shell();

    json progress = wait_for_report("progress");
    const std::string download = download_dir() + "/kolva-update.AppImage";
    EXPECT_EQ(progress["begun"], json({{"ok", download}}));
    EXPECT_EQ(progress["chunks"], json::array({{{"ok", k}}, {{"ok", 5 * k}}, {{"ok", 999 * k}}, {{"ok", 1000 * k}}}));
    // The payloads as the page's JSON text, so the field order counts.
    auto event = [&](std::size_t received, int percent) {
        return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(1000 * k) +
               ",\"percent\":" + std::to_string(percent) + "}";
    };
    EXPECT_EQ(progress["events"], json::array({event(k, 0), event(5 * k, 1), event(999 * k, 100),
                                               event(1000 * k, 100)}))
        << progress.dump(2);

    EXPECT_EQ(wait_for_report("installed"), json({{"ok", nullptr}}));
    auto started = wait_for_file(record(), kWait);
    ASSERT_TRUE(started) << "the AppImage was not started";
    EXPECT_EQ(*started, download + "\nexe=" + download + "\nout=/dev/null\nerr=/dev/null\nmarker=" + kMarker + "\n");
    EXPECT_EQ(read_file(download), installer);
    struct stat st {};
    ASSERT_EQ(::stat(download.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    expect_clean_exit();
    EXPECT_FALSE(std::filesystem::exists(xdg_open_record())) << "an AppImage is started itself, not opened";
    EXPECT_TRUE(std::filesystem::exists(download)) << "the download stays";
}

// Once the download is on, the temporary folder lets anyone rename entries,
// and another account moves the download folder away after the last piece
// and puts its own in its place, holding its own program of the announced
// size under the download's name. The shell starts the file it wrote, never
// theirs.
TEST_F(UpdateE2E, AnotherAccountsProgramInTheDownloadsPlaceIsNeverStarted) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    std::filesystem::permissions(work_->path(), std::filesystem::perms(0755));
    const std::string installer = read_file(KOLVA_START_RECORD);
    std::string theirs = "#!/bin/sh\ntouch '" + work_->path().string() + "/theirs-ran'\n";
    theirs.resize(installer.size(), '#');
    write_program(work_->path().string() + "/theirs", theirs);
    platform_->reply("/download/kolva-update.AppImage",
                     {.body = installer, .content_type = "application/octet-stream"});
    platform_->route("/swap", [&](const fake::Request&) {
        std::filesystem::permissions(tmp(), std::filesystem::perms(0777));
        const bool swapped = kolva::testing::as_nobody("cd '" + tmp() +
                                                       "' && mv kolva-update moved && mkdir kolva-update && "
                                                       "cp ../theirs kolva-update/x.AppImage");
        return fake::Response{.status = swapped ? 200 : 500};
    });

    platform_->page(kPanelPath, page(R"JS(
(async () => {
  const bytes = new Uint8Array(await (await fetch('/download/kolva-update.AppImage')).arrayBuffer());
  const out = {};
  out.begun = await call('kolva_update_begin', {filename: 'x.AppImage', total: bytes.length});
  out.chunk = await chunk(bytes);
  out.swap = (await fetch('/swap', {method: 'POST'})).status;
  out.installed = await call('kolva_update_install');
  await report('installed', out);
})();
)JS"));
    start_shell();

    const std::string download = download_dir() + "/x.AppImage";
    EXPECT_EQ(wait_for_report("installed"), json({{"begun", {{"ok", download}}},
                                                  {"chunk", {{"ok", installer.size()}}},
                                                  {"swap", 200},
                                                  {"installed", {{"ok", nullptr}}}}));
    auto started = wait_for_file(record(), kWait);
    ASSERT_TRUE(started) << "the download was not started";
    EXPECT_EQ(*started, download + "\nexe=" + tmp() + "/moved/x.AppImage\nout=/dev/null\nerr=/dev/null\nmarker=" +
                            kMarker + "\n");
    expect_clean_exit();
    EXPECT_FALSE(std::filesystem::exists(work_->path().string() + "/theirs-ran"));
    EXPECT_EQ(read_file(download), theirs) << "their file is left as it was";
}

// Where another account could rename the download folder away, nothing is
// begun; and a download begun elsewhere is not handed to the desktop's
// opener once a folder on its way lets another account rename in it. Each
// refusal says on standard error which folder is at fault, and why.
TEST_F(UpdateE2E, NoUpdateWhereOthersCanRenameOnTheWay) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    namespace fs = std::filesystem;
    fs::permissions(work_->path(), fs::perms(0755));
    const passwd* nobody = getpwnam("nobody");
    // The test's temporary folder, and the folder above it, as the page asks.
    platform_->route("/spoil", [&](const fake::Request& request) {
        std::error_code tmp_mode, above_mode;
        const bool owned = chown(tmp().c_str(), request.query == "theirs" ? nobody->pw_uid : 0, 0) == 0;
        fs::permissions(tmp(), fs::perms(request.query == "open" ? 0777 : 0755), tmp_mode);
        fs::permissions(work_->path(), fs::perms(request.query == "above" ? 0777 : 0755), above_mode);
        return fake::Response{.status = owned && !tmp_mode && !above_mode ? 200 : 500};
    });
    platform_->page(kPanelPath, page(R"JS(
(async () => {
  const out = {};
  for (const spoil of ['open', 'theirs', 'none']) {
    out[spoil] = {spoiled: (await fetch('/spoil?' + spoil, {method: 'POST'})).status};
    out[spoil].begun = await call('kolva_update_begin', {filename: 'pkg.deb', total: 3});
  }
  out.chunk = await chunk([1, 2, 3]);
  out.above = (await fetch('/spoil?above', {method: 'POST'})).status;
  out.installed = await call('kolva_update_install');
  await report('refusals', out);
})();
)JS"));
    start_shell();

    const json denied = {{"err", "Permission denied (os error 13)"}};
    EXPECT_EQ(wait_for_report("refusals"),
              json({{"open", {{"spoiled", 200}, {"begun", denied}}},
                    {"theirs", {{"spoiled", 200}, {"begun", denied}}},
                    {"none", {{"spoiled", 200}, {"begun", {{"ok", download_dir() + "/pkg.deb"}}}}},
                    {"chunk", {{"ok", 3}}},
                    {"above", 200},
                    {"installed", denied}}));
    const std::string refused = "download folder: refused " + download_dir() + ": ";
    for (const std::string& line : {refused + tmp() + " is writable by group or others",
                                    refused + tmp() + " is owned by uid " + std::to_string(nobody->pw_uid),
                                    refused + work_->path().string() + " is writable by group or others"})
        EXPECT_NE(shell_->stderr_text().find(line + "\n"), std::string::npos) << line << "\n" << shell_->stderr_text();
    EXPECT_TRUE(shell_->running()) << "a refused install ends the shell";
    EXPECT_FALSE(fs::exists(xdg_open_record())) << "xdg-open was started";
    fs::permissions(work_->path(), fs::perms(0755));
}

// In a sticky temporary folder another account made both download folders'
// names first: "kolva-update" as a folder open to all holding a link in the
// download's place, "kolva-quorel" as a link to a folder of its own. The
// install and the update both go through, each in a private folder of ours
// beside the name, and nothing is written into or through their entries.
TEST_F(UpdateE2E, NamesAnotherAccountTookFirstStopNoUpdateAndNoInstall) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    namespace fs = std::filesystem;
    fs::permissions(work_->path(), fs::perms(0755));
    fs::permissions(tmp(), fs::perms(01777));
    const std::string target = work_->path().string() + "/target";
    std::ofstream(target) << "keep";
    ASSERT_TRUE(
        kolva::testing::as_nobody("cd '" + tmp() + "' && mkdir -m 777 kolva-update && ln -s '" + target +
                                  "' kolva-update/pkg.deb && mkdir -m 777 theirs && ln -s theirs kolva-quorel"));
    write_program(work_->path().string() + "/bin/pkexec", recording_program(work_->path().string() + "/pkexec.record"));
    platform_->page(kPanelPath, page(R"JS(
(async () => {
  const out = {};
  out.quorel_begun = await call('kolva_quorel_begin', {filename: 'tool.deb', total: 3});
  out.quorel_chunk = await call('kolva_quorel_chunk', {data: btoa('abc')});
  out.quorel_installed = await call('kolva_quorel_install');
  out.update_begun = await call('kolva_update_begin', {filename: 'pkg.deb', total: 3});
  out.update_chunk = await chunk([65, 66, 67]);
  await report('begun', out);
  await report('installed', await call('kolva_update_install'));
})();
)JS"));
    start_shell();

    json begun = wait_for_report("begun");
    const std::string quorel = begun["quorel_begun"].value("ok", ""), update = begun["update_begun"].value("ok", "");
    const std::regex made(tmp() + "/(kolva-update|kolva-quorel)-[A-Za-z0-9]{6}/(tool|pkg)\\.deb");
    EXPECT_TRUE(std::regex_match(quorel, made) && quorel.starts_with(tmp() + "/kolva-quorel-")) << begun.dump(2);
    EXPECT_TRUE(std::regex_match(update, made) && update.starts_with(tmp() + "/kolva-update-")) << begun.dump(2);
    EXPECT_EQ(begun["quorel_chunk"], json({{"ok", 3}}));
    EXPECT_EQ(begun["quorel_installed"], json({{"ok", {{"exit", 0}}}}));
    EXPECT_EQ(begun["update_chunk"], json({{"ok", 3}}));
    EXPECT_EQ(wait_for_report("installed"), json({{"ok", nullptr}}));

    auto packaged = wait_for_file(work_->path().string() + "/pkexec.record", kWait);
    ASSERT_TRUE(packaged) << "pkexec was not started";
    const std::string quorel_folder = fs::path(quorel).parent_path().string();
    EXPECT_TRUE(packaged->find("\n" + quorel_folder + "/.") != std::string::npos) << *packaged;
    auto opened = wait_for_file(xdg_open_record(), kWait);
    ASSERT_TRUE(opened) << "xdg-open was not started";
    EXPECT_EQ(*opened, work_->path().string() + "/bin/xdg-open\n1\n" + update + "\nmarker=" + kMarker +
                           "\n/dev/null\n/dev/null\n");
    expect_clean_exit();
    EXPECT_EQ(read_file(update), "ABC");
    for (const auto& [name, reason, used] :
         {std::tuple{"kolva-update", "is owned by uid " + std::to_string(getpwnam("nobody")->pw_uid),
                     fs::path(update).parent_path().string()},
          std::tuple{"kolva-quorel", std::string("is a symbolic link"), quorel_folder}}) {
        const std::string line =
            "download folder: " + tmp() + "/" + name + " " + reason + ": using " + used + " instead";
        EXPECT_NE(shell_->stderr_text().find(line + "\n"), std::string::npos) << line << "\n" << shell_->stderr_text();
    }
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(fs::is_symlink(tmp() + "/kolva-update/pkg.deb"));
    EXPECT_TRUE(fs::is_empty(tmp() + "/theirs"));
}

// A page that gets the order and the size wrong first is refused without the
// shell leaving; a .deb then goes to the desktop's opener.
TEST_F(UpdateE2E, RefusalsKeepTheShellAndADebGoesToXdgOpen) {
    platform_->page(kPanelPath, page(R"JS(
(async () => {
  const out = {};
  out.chunk_first = await chunk([65]);
  out.install_first = await call('kolva_update_install');
  await call('kolva_update_begin', {filename: 'kolva.deb', total: 10});
  await chunk([65, 66, 67, 68]);
  out.install_short = await call('kolva_update_install');
  out.begun = await call('kolva_update_begin', {filename: 'dl/pkg.deb'});
  out.chunk = await chunk([1, 2, 3]);
  await report('refusals', out);
  await report('installed', await call('kolva_update_install'));
})();
)JS"));
    start_shell();

    const std::string deb = download_dir() + "/pkg.deb";
    EXPECT_EQ(wait_for_report("refusals"), json::parse(R"({
        "chunk_first": {"err": "no download in progress"},
        "install_first": {"err": "no download in progress"},
        "install_short": {"err": "size mismatch"},
        "begun": {"ok": ")" + deb + R"("},
        "chunk": {"ok": 3}
    })"));
    EXPECT_EQ(read_file(download_dir() + "/kolva.deb"), "ABCD") << "a refused download stays";

    EXPECT_EQ(wait_for_report("installed"), json({{"ok", nullptr}}));
    auto opened = wait_for_file(xdg_open_record(), kWait);
    ASSERT_TRUE(opened) << "xdg-open was not started";
    EXPECT_EQ(*opened, work_->path().string() + "/bin/xdg-open\n1\n" + deb + "\nmarker=" + kMarker + "\n/dev/null\n/dev/null\n");
    expect_clean_exit();
}

}  // namespace
