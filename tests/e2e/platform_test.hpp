// What the end-to-end tests share: the fake platform on https://app.kolva.io
// inside tests/e2e/in-platform-namespace.sh, the shell under test, and the
// reports that test pages send with fetch('/report/NAME', {method: 'POST'}).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_platform.hpp"
#include "shell_process.hpp"

namespace e2e {

inline constexpr auto kWait = std::chrono::seconds(30);

// Page-side helpers: report(name, data) posts to /report/NAME; call(cmd,
// args) invokes a shell command and answers {ok: result} or {err: text}.
inline constexpr const char* kPageHelpers = R"JS(
function report(name, data) {
  return fetch('/report/' + name, {method: 'POST', body: JSON.stringify(data)});
}
async function call(cmd, args) {
  try { return {ok: await window.__SHELL__.core.invoke(cmd, args)}; }
  catch (e) { return {err: String(e)}; }
}
)JS";

// The whole file, empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes `text` to `path` and makes it executable (0755).
void write_program(const std::string& path, const std::string& text);

class PlatformTest : public ::testing::Test {
protected:
    // Skips outside the namespace or without a display; starts the platform on port 443.
    void SetUp() override;
    // Shows the shell's standard error when the test failed, and ends the shell.
    void TearDown() override;

    // The body of the first report of that name, as JSON (null when none came).
    nlohmann::json wait_for_report(const fake::FakePlatform& server, const std::string& name);
    nlohmann::json wait_for_report(const std::string& name) { return wait_for_report(*platform_, name); }

    std::optional<fake::FakePlatform> platform_;
    std::optional<ShellProcess> shell_;
};

}  // namespace e2e
