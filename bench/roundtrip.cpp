// Command round trip as the page sees it: a raw WebKitGTK message handler
// with reply (the baseline) against a command of our framework, both
// answering the length of the text they receive. Prints the medians for an
// empty argument and a 2 MiB base64 argument, and their ratios.
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include <webkit2/webkit2.h>

#include "webview_harness.hpp"

namespace {

// Page-side measurement: `call(text)` is awaited `batch` times per sample;
// the median of the samples' per-call times, in milliseconds.
const char kMeasure[] = R"JS(
  const text = size ? 'QUJD'.repeat(size / 4) : '';
  const samples = [];
  for (let i = 0; i < 3; ++i) await call(text);
  for (let s = 0; s < rounds; ++s) {
    const t0 = performance.now();
    for (let i = 0; i < batch; ++i) await call(text);
    samples.push((performance.now() - t0) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
)JS";

std::string measure_script(const char* call, int size, int rounds, int batch) {
    return std::string("const call = ") + call + "; const size = " + std::to_string(size) +
           "; const rounds = " + std::to_string(rounds) + "; const batch = " + std::to_string(batch) + ";" + kMeasure;
}

struct Case {
    const char* name;
    int size, rounds, batch;
};
constexpr Case kCases[] = {{"empty argument", 0, 21, 200}, {"2 MiB argument", 2 * 1024 * 1024, 41, 1}};

gboolean on_baseline_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    JSCValue* length = jsc_value_new_number(jsc_value_get_context(value), double(std::strlen(text)));
    webkit_script_message_reply_return_value(reply, length);
    g_object_unref(length);
    g_free(text);
    return TRUE;
}

double run_in_view(WebKitWebView* view, const std::string& js) {
    std::string body = "return await (async () => {" + js + "})();";
    double result = -1;
    bool done = false;
    struct State { double* result; bool* done; } state{&result, &done};
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (v) {
                *s->result = jsc_value_to_double(v);
                g_object_unref(v);
            } else {
                std::fprintf(stderr, "baseline script failed: %s\n", error->message);
                g_clear_error(&error);
            }
            *s->done = true;
        },
        &state);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return result;
}

std::vector<double> baseline() {
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_baseline_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>baseline</p>", "https://baseline.invalid/");
    while (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) g_main_context_iteration(nullptr, TRUE);

    std::vector<double> medians;
    for (const Case& c : kCases)
        medians.push_back(run_in_view(WEBKIT_WEB_VIEW(view),
                                      measure_script("t => window.webkit.messageHandlers.bench.postMessage(t)", c.size,
                                                     c.rounds, c.batch)));
    gtk_widget_destroy(window);
    g_object_unref(content);
    return medians;
}

std::vector<double> framework() {
    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html><p>framework</p>");
    fw::Builder builder;
    builder.invoke_handler([](fw::PageRequest& request) {
        if (request.command != "bench_len") return false;
        auto data = request.args().text("data");
        data ? request.responder.resolve(data->size()) : request.responder.reject(data.error());
        return true;
    });
    std::vector<double> medians;
    auto context = fwtest::make_context(fwtest::grant({"bench_len"}, {"main"}, {}), assets.table());
    fwtest::run(builder, std::move(context), {}, [&](fw::App app) {
        fw::WindowSpec spec;
        spec.label = "main";
        spec.page = fw::Page::local("index.html");
        auto window = app.create_window(spec);
        if (!window || !fwtest::wait_loaded(*window)) return;
        for (const Case& c : kCases) {
            auto median = fwtest::eval(*window, measure_script("t => window.__SHELL__.core.invoke('bench_len', {data: t})",
                                                               c.size, c.rounds, c.batch));
            medians.push_back(median && median->is_number() ? median->get<double>() : -1);
        }
    });
    return medians;
}

}  // namespace

int main() {
    auto base = baseline();
    auto ours = framework();
    if (base.size() != std::size(kCases) || ours.size() != std::size(kCases)) {
        std::fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    std::printf("%-16s %14s %14s %8s\n", "round trip", "baseline ms", "framework ms", "ratio");
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        std::printf("%-16s %14.4f %14.4f %8.3f\n", kCases[i].name, base[i], ours[i], ours[i] / base[i]);
    return 0;
}
