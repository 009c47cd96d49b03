// The software installer bridge through the real shell binary: the
// platform's catalogue page (https://app.kolva.io/app/quorel-desktop) drives
// the page script's install bridge with postMessage requests, and the panel
// page calls the six commands itself. pkexec is a recording script on the
// shell's PATH, so nothing reaches the machine's package manager, except in
// the one case run inside the polkit fixture, where a real package goes
// through the real pkexec and apt-get into a private package database;
// AppImages go to a temporary home. Runs inside tests/e2e/in-platform-namespace.sh and
// under a display. The pages report with fetch('/report/NAME', {method: 'POST'}).
#include "platform_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::kWait;

constexpr const char* kCatalogue = "https://app.kolva.io/app/quorel-desktop";

// Page-side helpers of the catalogue: ask(request) posts a bridge request,
// until(predicate) waits for a reply that matches, job(key) waits for the end
// of an install job and answers all of its replies.
constexpr const char* kCatalogueLib = R"JS(
const replies = [];
window.addEventListener('message', (e) => {
  if (e.source === window && e.data && e.data.kolvaQuorelReply === 1) replies.push(e.data);
});
function ask(request) { window.postMessage(Object.assign({kolvaQuorel: 1}, request), '*'); }
async function until(predicate) {
  for (;;) {
    const hit = replies.find(predicate);
    if (hit) return hit;
    await new Promise((r) => setTimeout(r, 20));
  }
}
const FINAL = ['installed', 'failed', 'cancelled'];
async function job(key) {
  await until((r) => r.op === 'state' && r.key === key && FINAL.includes(r.state));
  return replies.filter((r) => r.key === key);
}
)JS";

std::string page(const std::string& lib, const std::string& script) {
    return "<!doctype html><html><head><meta charset=utf-8><title>catalogue</title></head><body><script>" +
           std::string(e2e::kPageHelpers) + lib + "(async () => {" + script + "})();</script></body></html>";
}

using e2e::read_file;
using e2e::write_program;

// Waits (bounded) until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + kWait; !done();) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// An "AppImage": a script that writes `version` to $KOLVA_E2E_MARKERS/`version`
// (the environment is the shell's), padded to `size` bytes.
std::string app_image(const std::string& version, std::size_t size) {
    const std::string marker = "\"$KOLVA_E2E_MARKERS/" + version;
    std::string text = "#!/bin/sh\necho " + version + " > " + marker + ".part\" && mv " + marker + ".part\" " + marker +
                       "\"\nexit 0\n";
    text.resize(size, '#');
    return text;
}

json states(const json& replies) {
    json out = json::array();
    for (const auto& r : replies)
        if (r["op"] == "state") out.push_back(r["state"]);
    return out;
}

json progress(const json& replies) {
    json out = json::array();
    for (const auto& r : replies)
        if (r["op"] == "progress") out.push_back(r);
    return out;
}

class QuorelE2E : public e2e::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        for (const char* dir : {"tmp", "home", "bin", "markers"}) fs::create_directory(work_.path().string() + "/" + dir);
        // Records its arguments, then exits 0 as a package run that went well.
        write_program(bin() / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root() / "pkexec.args").string() +
                                            "'\nexit 0\n");
    }

    fs::path root() const { return work_.path(); }
    fs::path bin() const { return root() / "bin"; }
    fs::path markers() const { return root() / "markers"; }
    fs::path downloads() const { return root() / "tmp" / "kolva-quorel"; }
    fs::path applications() const { return root() / "home" / "Applications"; }

    void start_shell(std::vector<std::string> args) {
        const char* path = std::getenv("PATH");
        shell_.emplace(KOLVA_SHELL_BINARY, std::move(args),
                       std::map<std::string, std::string>{
                           {"KOLVA_SHARED_SIGNIN", "0"},
                           {"TMPDIR", (root() / "tmp").string()},
                           {"HOME", (root() / "home").string()},
                           {"PATH", bin().string() + (path ? std::string(":") + path : "")},
                           {"KOLVA_E2E_MARKERS", markers().string()}});
    }

    bool no_download_left() const {
        return eventually([&] { return fs::exists(downloads()) && fs::is_empty(downloads()); });
    }

    kolva::testing::TempDir work_{"kolva-quorel-e2e"};
};

// Download with progress, install, list, launch, replace by a newer version;
// a cancelled and a size-mismatched download leave no file; a .deb goes to
// pkexec apt-get.
TEST_F(QuorelE2E, CatalogueInstallsListsLaunchesAndReplacesPrograms) {
    // 64 KiB in 1 KiB pieces, one every 20 ms: long enough for progress
    // replies, which come every 500 ms.
    const std::size_t size = 64 * 1024;
    const std::string v1 = app_image("v1", size), v2 = app_image("v2", size);
    platform_->reply("/dl/kolva-tool-1.0.AppImage", {.body = v1, .content_type = "application/octet-stream",
                                                     .stream_piece = 1024});
    platform_->reply("/dl/v2/kolva-tool-1.0.AppImage", {.body = v2, .content_type = "application/octet-stream"});
    platform_->reply("/dl/slow.AppImage", {.body = std::string(1 << 20, 'x'),
                                           .content_type = "application/octet-stream", .stream_piece = 1024});
    platform_->reply("/dl/kolva-pkg.deb", {.body = "!<arch>\n", .content_type = "application/octet-stream"});
    platform_->page("/app/quorel-desktop", page(kCatalogueLib, R"JS(
  ask({op: 'hello'});
  await until((r) => r.op === 'hello');
  const size = )JS" + std::to_string(size) + R"JS(;

  ask({op: 'install', key: 'tool', url: '/dl/kolva-tool-1.0.AppImage', size, kind: 'appimage'});
  await report('first', await job('tool'));
  replies.length = 0;
  ask({op: 'installed', id: 1});
  const listed = await until((r) => r.op === 'installed');
  ask({op: 'launch', id: 2, path: listed.apps.length ? listed.apps[0].location : ''});
  await report('listed', {listed, launched: await until((r) => r.op === 'launched')});

  replies.length = 0;
  ask({op: 'install', key: 'tool', url: 'https://app.kolva.io/dl/v2/kolva-tool-1.0.AppImage'});
  const second = await job('tool');
  ask({op: 'installed', id: 3});
  const relisted = await until((r) => r.op === 'installed');
  ask({op: 'launch', id: 4, path: relisted.apps.length ? relisted.apps[0].location : ''});
  await report('replaced', {second, relisted, launched: await until((r) => r.op === 'launched')});

  replies.length = 0;
  ask({op: 'install', key: 'slow', url: '/dl/slow.AppImage'});
  await until((r) => r.op === 'progress' && r.key === 'slow');
  ask({op: 'cancel', key: 'slow'});
  await report('cancelled', await job('slow'));

  replies.length = 0;
  ask({op: 'install', key: 'off', url: '/dl/kolva-tool-1.0.AppImage', size: size + 5000});
  await report('mismatch', await job('off'));

  replies.length = 0;
  ask({op: 'install', key: 'deb', url: '/dl/kolva-pkg.deb'});
  await report('deb', await job('deb'));
)JS"));
    start_shell({kCatalogue});

    const std::string installed = (applications() / "kolva-tool-1.0.AppImage").string();
    json first = wait_for_report("first");
    EXPECT_EQ(states(first), json({"downloading", "verifying", "installing", "installed"})) << first.dump(2);
    EXPECT_EQ(first.back()["path"], installed);
    json steps = progress(first);
    ASSERT_GE(steps.size(), 2u) << "progress while downloading, then the last one";
    EXPECT_LT(steps[0]["received"].get<std::size_t>(), size);
    EXPECT_GT(steps[0]["rate"].get<double>(), 0);
    EXPECT_EQ(steps.back(), json({{"kolvaQuorelReply", 1}, {"op", "progress"}, {"key", "tool"},
                                  {"received", size}, {"total", size}, {"rate", 0}}));
    EXPECT_EQ(read_file(installed), v1);
    EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));

    const json app = {{"key", "kolva-tool-1.0.AppImage"}, {"location", installed}, {"name", "kolva-tool-1.0"},
                      {"version", "1.0"}};
    json listed = wait_for_report("listed");
    EXPECT_EQ(listed["listed"]["apps"], json::array({app})) << listed.dump(2);
    EXPECT_EQ(listed["launched"], json({{"kolvaQuorelReply", 1}, {"op", "launched"}, {"id", 2}}));
    EXPECT_TRUE(eventually([&] { return fs::exists(markers() / "v1"); })) << "the installed program did not run";

    json replaced = wait_for_report("replaced");
    EXPECT_EQ(states(replaced["second"]), json({"downloading", "verifying", "installing", "installed"}));
    EXPECT_EQ(replaced["relisted"]["apps"], json::array({app}));
    EXPECT_EQ(replaced["launched"], json({{"kolvaQuorelReply", 1}, {"op", "launched"}, {"id", 4}}));
    EXPECT_TRUE(eventually([&] { return fs::exists(markers() / "v2"); })) << "the new version did not run";
    EXPECT_EQ(read_file(installed), v2);

    json cancelled = wait_for_report("cancelled");
    EXPECT_EQ(states(cancelled), json({"downloading", "cancelled"})) << cancelled.dump(2);
    EXPECT_TRUE(no_download_left()) << "the cancelled download stays";

    json mismatch = wait_for_report("mismatch");
    EXPECT_EQ(states(mismatch), json({"downloading", "verifying", "failed"}));
    EXPECT_EQ(mismatch.back()["reason"], "size differs from the catalogue");
    EXPECT_TRUE(no_download_left()) << "the mismatched download stays";

    json deb = wait_for_report("deb");
    EXPECT_EQ(states(deb), json({"downloading", "verifying", "installing", "installed"})) << deb.dump(2);
    EXPECT_EQ(deb.back()["path"], "");
    const std::string args = read_file(root() / "pkexec.args");
    EXPECT_TRUE(args.starts_with("apt-get\ninstall\n-y\n--no-remove\n" + downloads().string() + "/.")) << args;
    EXPECT_TRUE(args.ends_with("-kolva-pkg.deb\n")) << args;
    EXPECT_TRUE(no_download_left()) << "the package file stays after the run";
    EXPECT_EQ(fs::directory_iterator(applications())->path().filename(), "kolva-tool-1.0.AppImage");
    EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1);
}

// The Debian package's state in the package database ("" when unknown).
std::string package_status(const std::string& package) {
    std::string out;
    if (FILE* query = popen(("dpkg-query -W -f='${Status}' " + package + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, query)) out.append(buffer, n);
        pclose(query);
    }
    return out;
}

// A real Debian package, built here, installed from the catalogue through the
// shell's pkexec apt-get. ctest runs it as root inside
// tests/fixture/with-polkit.sh (quorel_e2e_package), where the package
// database is a private copy and /opt an empty tmpfs.
TEST_F(QuorelE2E, ARealPackageInstallsThroughPkexecAndAptGet) {
    if (!std::getenv("KOLVA_POLKIT_ANSWER")) GTEST_SKIP() << "runs inside tests/fixture/with-polkit.sh";
    const std::string package = "kolva-e2e-fixture";
    const fs::path tree = root() / "tree", payload = "/opt/kolva-e2e-fixture/marker";
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / payload.parent_path().relative_path());
    std::ofstream(tree / "DEBIAN" / "control")
        << "Package: " << package
        << "\nVersion: 1.0\nArchitecture: all\nMaintainer: kolva tests <tests@kolva.io>\n"
           "Description: installed by the installer bridge's end-to-end test\n";
    std::ofstream(tree / payload.relative_path()) << "installed\n";
    const fs::path deb = root() / "fixture.deb";
    ASSERT_EQ(std::system(("dpkg-deb --root-owner-group --build '" + tree.string() + "' '" + deb.string() +
                           "' >/dev/null").c_str()),
              0);
    ASSERT_EQ(package_status(package), "") << "the package is installed already";
    fs::remove(bin() / "pkexec");  // the machine's own from here

    platform_->reply("/dl/kolva-e2e-fixture_1.0_all.deb",
                     {.body = read_file(deb.string()), .content_type = "application/octet-stream"});
    platform_->page("/app/quorel-desktop", page(kCatalogueLib, R"JS(
  ask({op: 'install', key: 'deb', url: '/dl/kolva-e2e-fixture_1.0_all.deb'});
  await report('deb', await job('deb'));
)JS"));
    start_shell({kCatalogue});

    json replies = wait_for_report("deb");
    EXPECT_EQ(states(replies), json({"downloading", "verifying", "installing", "installed"})) << replies.dump(2);
    EXPECT_EQ(package_status(package), "install ok installed");
    EXPECT_EQ(read_file(payload.string()), "installed\n");
    EXPECT_TRUE(no_download_left()) << "the package file stays after the run";
}

// The panel page in the main window, on the application host, gets the
// answers of all six commands.
TEST_F(QuorelE2E, PanelGetsTheAnswersOfTheSixCommands) {
    platform_->page("/app/photogrammetry", page("", R"JS(
  const out = {};
  out.begin = await call('kolva_quorel_begin', {filename: 'C:\\dl\\Kolva Setup.AppImage', total: 3});
  out.chunk = await call('kolva_quorel_chunk', {data: 'QUJD'});
  out.bad_piece = await call('kolva_quorel_chunk', {data: '%%'});
  out.no_data = await call('kolva_quorel_chunk', {});
  out.bad_name = await call('kolva_quorel_begin', {filename: 5});
  out.install = await call('kolva_quorel_install', {kind: null});
  out.install_again = await call('kolva_quorel_install', {});
  out.installed = await call('kolva_quorel_installed');
  out.launch = await call('kolva_quorel_launch', {path: out.install.ok ? out.install.ok.path : ''});
  out.launch_foreign = await call('kolva_quorel_launch', {path: '/usr/bin/id'});
  out.launch_missing = await call('kolva_quorel_launch', {path: '/opt/kolva/none'});
  out.begin_deb = await call('kolva_quorel_begin', {filename: 'pkg.deb', total: null});
  out.cancel = await call('kolva_quorel_cancel');
  out.chunk_after_cancel = await call('kolva_quorel_chunk', {data: 'QUJD'});
  await report('answers', out);
)JS"));
    start_shell({});

    const std::string installed = (applications() / "KolvaSetup.AppImage").string();
    json expected = {
        {"begin", {{"ok", (downloads() / "KolvaSetup.AppImage").string()}}},
        {"chunk", {{"ok", 3}}},
        {"bad_piece", {{"err", "bad base64"}}},
        {"no_data", {{"err", "command kolva_quorel_chunk missing required key data"}}},
        {"bad_name",
         {{"err", "invalid args `filename` for command `kolva_quorel_begin`: invalid type: integer `5`, expected a "
                  "string"}}},
        {"install", {{"ok", {{"exit", 0}, {"path", installed}}}}},
        {"install_again", {{"err", "no download in progress"}}},
        {"installed",
         {{"ok", json::array({{{"key", "KolvaSetup.AppImage"},
                               {"location", installed},
                               {"name", "KolvaSetup"},
                               {"version", ""}}})}}},
        // Three bytes "ABC" are no program.
        {"launch", {{"err", "Exec format error (os error 8)"}}},
        {"launch_foreign", {{"err", "not a Kolva program"}}},
        {"launch_missing", {{"err", "not installed"}}},
        {"begin_deb", {{"ok", (downloads() / "pkg.deb").string()}}},
        {"cancel", {{"ok", nullptr}}},
        {"chunk_after_cancel", {{"err", "no download in progress"}}},
    };
    json answers = wait_for_report("answers");
    EXPECT_EQ(answers, expected) << answers.dump(2);
    EXPECT_TRUE(fs::is_empty(downloads()));
}

}  // namespace
