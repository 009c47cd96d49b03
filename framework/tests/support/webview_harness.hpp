// Test support for real WebKitGTK windows: runs an application on the main
// thread and a test body on a second thread, and lets the body evaluate
// script in a window's page and wait for conditions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace fwtest {

// Local pages compressed at run time; keep the object alive while the app runs.
class Assets {
public:
    Assets& add(std::string key, std::string content);
    fw::AssetTable table() const;

private:
    struct Entry { std::string key; std::vector<std::uint8_t> data; };
    std::vector<std::unique_ptr<Entry>> entries_;
    mutable std::vector<fw::EmbeddedAsset> table_;
};

// A context with the page-API script and the given tables and pages.
fw::AppContext make_context(fw::AccessTable access, fw::AssetTable assets);

// Grants `keys` to windows matching `windows` on local pages and on the given
// remote patterns (constructor strings).
fw::AccessTable grant(const std::vector<std::string>& keys, const std::vector<std::string>& windows,
                      const std::vector<std::string>& remote_patterns);

// Runs the application; `setup` runs as the setup hook, then `body` on its
// own thread. The application ends when the body returns. The loop's status.
int run(fw::Builder& builder, fw::AppContext context, std::function<void(fw::App)> setup,
        std::function<void(fw::App)> body);

// Evaluates `js` as the body of an async function in the window's page; the
// JSON of its result, or the exception's text as an error.
fw::Result<fw::Json> eval(const fw::Window& window, const std::string& js);

// {"ok": bool, "value": result or rejection} of __SHELL__.core.invoke, or
// {"pending": true} when no answer came within `wait`.
fw::Json invoke(const fw::Window& window, const std::string& command, const fw::Json& args,
                std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// Runs f on the application's main thread and waits for it.
void on_main(const std::function<void()>& f);

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the page has loaded and the page API is there.
bool wait_loaded(const fw::Window& window, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace fwtest
