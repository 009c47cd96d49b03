#include "webview_harness.hpp"

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <thread>

#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include "../../src/internal.hpp"

namespace fwtest {

Assets& Assets::add(std::string key, std::string content) {
    auto entry = std::make_unique<Entry>();
    entry->key = std::move(key);
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    entry->data.resize(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &size, entry->data.data());
    entry->data.resize(size);
    entries_.push_back(std::move(entry));
    return *this;
}

fw::AssetTable Assets::table() const {
    table_.clear();
    for (const auto& e : entries_) table_.push_back({e->key, e->data});
    return fw::AssetTable(table_);
}

fw::AppContext make_context(fw::AccessTable access, fw::AssetTable assets) {
    fw::AppContext context;
    context.config.identifier = "org.example.fwtest";
    context.config.with_global_api = true;
    context.config.bundle_type = "appimage";
    context.identity.product_name = "Test-app";
    context.identity.version = *fw::SemVer::parse("2.3.4");
    context.identity.identifier = "org.example.fwtest";
    context.assets = assets;
    context.access = std::move(access);
    context.global_api_scripts = std::vector<std::string>{std::string(fw::page_api_script())};
    return context;
}

fw::AccessTable grant(const std::vector<std::string>& keys, const std::vector<std::string>& windows,
                      const std::vector<std::string>& remote_patterns) {
    fw::AccessTable table;
    table.has_app_manifest = true;
    for (const auto& key : keys) {
        std::vector<fw::CommandGrant> grants;
        auto globs = [&] {
            std::vector<fw::Glob> out;
            for (const auto& w : windows) out.push_back(*fw::Glob::compile(w));
            return out;
        };
        grants.push_back({fw::ExecutionOrigin::local(), globs(), {}});
        for (const auto& pattern : remote_patterns)
            grants.push_back({*fw::ExecutionOrigin::remote(pattern), globs(), {}});
        table.allowed.emplace(key, std::move(grants));
    }
    return table;
}

int run(fw::Builder& builder, fw::AppContext context, std::function<void(fw::App)> setup,
        std::function<void(fw::App)> body) {
    // Web data of its own: test processes running side by side must not
    // share one data folder.
    char folder[] = "/tmp/fwtest-XXXXXX";
    const bool made = mkdtemp(folder) != nullptr;
    if (made) {
        setenv("XDG_DATA_HOME", folder, 1);
        setenv("XDG_CACHE_HOME", folder, 1);
    }
    std::thread worker;
    builder.setup([&](fw::App app) -> fw::Result<void> {
        if (setup) setup(app);
        worker = std::thread([app, &body] {
            body(app);
            // The application outlives the run, and the next run's loop would
            // still hand its pages' requests to handlers that refer to this
            // test's objects: its windows go with the test.
            for (const fw::Window& window : app.windows()) (void)window.close();
            app.exit(0);
        });
        return {};
    });
    auto status = builder.run(std::move(context));
    if (worker.joinable()) worker.join();
    std::error_code ignored;
    if (made) std::filesystem::remove_all(folder, ignored);
    return status ? *status : 100;
}

fw::Result<fw::Json> eval(const fw::Window& window, const std::string& js) {
    using Done = std::promise<fw::Result<fw::Json>>;
    auto done = std::make_shared<Done>();
    auto result = done->get_future();
    std::string body = "return JSON.stringify(await (async () => {" + js + "\n})());";
    auto started = window.with_webview([&](WebKitWebView* view) {
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto promise = fw::unbox_owned<std::shared_ptr<Done>>(data);
                GError* raw_error = nullptr;
                fw::GObjectPtr<JSCValue> value(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &raw_error));
                fw::GErrorPtr error(raw_error);
                if (!value) return (*promise)->set_value(fw::fail(error ? error->message : "script failed"));
                fw::GFreePtr<> text(jsc_value_to_string(value.get()));
                (*promise)->set_value(jsc_value_is_undefined(value.get())
                                          ? fw::Json(nullptr)
                                          : fw::Json::parse(text ? text.get() : "null", nullptr, false));
            },
            fw::box<std::shared_ptr<Done>>(done));
    });
    if (!started) return fw::fail(started.error());
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fw::fail("script timed out");
    return result.get();
}

fw::Json invoke(const fw::Window& window, const std::string& command, const fw::Json& args,
                std::chrono::milliseconds wait) {
    std::string js = "const call = window.__SHELL__.core.invoke(" + fw::Json(command).dump() + ", " + args.dump() +
                     ").then(v => ({ok: true, value: v === undefined ? null : v}), e => ({ok: false, value: e}));"
                     "const late = new Promise(r => setTimeout(() => r({pending: true}), " +
                     std::to_string(wait.count()) + "));"
                     "return await Promise.race([call, late]);";
    auto result = eval(window, js);
    return result ? *result : fw::Json{{"script_error", result.error()}};
}

void on_main(const std::function<void()>& f) { fw::call_on_main([&] { f(); }); }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

bool wait_loaded(const fw::Window& window, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
            auto ready = eval(window, "return document.readyState === 'complete' && !!window.__SHELL__;");
            return ready && *ready == true;
        },
        limit);
}

}  // namespace fwtest
