// Command round trip as the page sees it: a raw WebKitGTK program (a script
// message handler with reply) against the shell (its page channel, permission
// check and dispatcher), for a small command (`tts_available`, answered from
// its cached probe) and a 2 MiB base64 chunk to `kolva_update_chunk`. The raw
// handler does the same work for the chunk: it decodes the text and appends
// the bytes to a file.
//
// Both run in one application, their samples alternating. Prints, for each
// kind of call, the median round trip of both and their ratio, and per call
// the CPU time and the allocations of the main thread, where both handle
// their requests (the difference is the shell's own handling).
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "common/base64.hpp"
#include "dispatch.hpp"
#include "families.hpp"
#include "fw/handles.hpp"
#include "webview_harness.hpp"

// ---- allocations on the main thread -----------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<pthread_t> g_counted{};
std::atomic<long> g_allocations{0};
void count() {
    if (pthread_equal(pthread_self(), g_counted.load(std::memory_order_relaxed))) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    count();
    return __libc_realloc(p, size);
}

namespace {

// One sample in the page: `call(text)` awaited `batch` times (after three
// calls to warm up, on the first sample); the time per call, in milliseconds.
const char kSample[] = R"JS(
  if (!window.benchText) {
    window.benchText = size ? 'QUJD'.repeat(size / 4) : '';
    for (let i = 0; i < 3; ++i) await call(benchText);
  }
  const t0 = performance.now();
  for (let i = 0; i < batch; ++i) await call(benchText);
  return (performance.now() - t0) / batch;
)JS";

struct Case {
    const char* name;
    int size, rounds, batch;
    const char* shell_call;
};
constexpr const char* kRawCall = "t => window.webkit.messageHandlers.bench.postMessage(t)";
constexpr Case kCases[] = {
    {"small command", 0, 61, 500, "t => window.__SHELL__.core.invoke('tts_available')"},
    {"2 MiB chunk", 2 * 1024 * 1024, 21, 4, "t => window.__SHELL__.core.invoke('kolva_update_chunk', {data: t})"},
};

std::string sample_script(const char* call, const Case& c) {
    return std::string("const call = ") + call + "; const size = " + std::to_string(c.size) +
           "; const batch = " + std::to_string(c.batch) + ";" + kSample;
}

// Medians of the samples; the main thread's CPU time and allocations per call.
struct Figures {
    std::vector<double> samples;
    double cpu_us = 0, allocations = 0;
    long calls = 0;
    double median() {
        std::sort(samples.begin(), samples.end());
        return samples.empty() ? -1 : samples[samples.size() / 2];
    }
};

double cpu_us(pthread_t thread) {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) == 0) clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs one sample and adds it, with the main thread's work meanwhile, to `f`.
template <class Sample>
void measure(pthread_t main_thread, Figures& f, long calls, Sample sample) {
    double cpu = cpu_us(main_thread);
    long allocations = g_allocations.load();
    double ms = sample();
    f.cpu_us += cpu_us(main_thread) - cpu;
    f.allocations += double(g_allocations.load() - allocations);
    f.calls += calls;
    f.samples.push_back(ms);
}

std::string g_folder;

// The raw handler: an empty text is the small call (answered true), else the
// text is decoded and appended, and the byte count answered.
gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    fw::GFreePtr<> text(jsc_value_to_string(value));
    JSCContext* js = jsc_value_get_context(value);
    fw::GObjectPtr<JSCValue> answer;
    if (!*text) {
        answer.reset(jsc_value_new_boolean(js, TRUE));
    } else {
        auto bytes = kolva::decode_base64(text.get());
        int fd = open((g_folder + "/raw.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (bytes && fd >= 0 && write(fd, bytes->data(), bytes->size()) < 0) bytes = fw::fail("write");
        if (fd >= 0) close(fd);
        answer.reset(jsc_value_new_number(js, bytes ? double(bytes->size()) : -1));
    }
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}

// The raw program's window: a plain webview of WebKit's default context.
WebKitWebView* raw_view() {
    fw::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bench", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::bench", G_CALLBACK(on_raw_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<!doctype html><p>raw</p>", "https://raw.invalid/");
    return view;
}

// Runs an async function body in the raw view from the benchmark's thread.
double run_in_raw(WebKitWebView* view, const std::string& js) {
    auto done = std::make_shared<std::promise<double>>();
    auto result = done->get_future();
    std::string body = "return await (async () => {" + js + "})();";
    fwtest::on_main([&] {
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto promise = fw::unbox_owned<std::shared_ptr<std::promise<double>>>(data);
                GError* raw_error = nullptr;
                fw::GObjectPtr<JSCValue> v(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &raw_error));
                fw::GErrorPtr error(raw_error);
                (*promise)->set_value(v ? jsc_value_to_double(v.get()) : -1);
                if (error) std::fprintf(stderr, "raw script failed: %s\n", error->message);
            },
            fw::box<std::shared_ptr<std::promise<double>>>(done));
    });
    return result.get();
}

}  // namespace

int main() {
    char folder[] = "/tmp/kolva-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    g_folder = folder;
    setenv("TMPDIR", folder, 1);
    g_counted = pthread_self();

    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html><p>shell</p>");
    fw::Builder builder;
    builder.invoke_handler(kolva::dispatch_command);
    auto context = fwtest::make_context(
        fwtest::grant({"tts_available", "kolva_update_begin", "kolva_update_chunk"}, {"main"}, {}), assets.table());
    pthread_t main_thread = pthread_self();
    WebKitWebView* raw = nullptr;
    std::vector<Figures> raw_figures(std::size(kCases)), shell_figures(std::size(kCases));
    bool complete = false;
    fwtest::run(
        builder, std::move(context),
        [&](fw::App app) {
            kolva::manage_family_states(app);
            raw = raw_view();
        },
        [&](fw::App app) {
            fw::WindowSpec spec;
            spec.label = "main";
            spec.page = fw::Page::local("index.html");
            auto window = app.create_window(spec);
            if (!window || !fwtest::wait_loaded(*window)) return;
            if (!fwtest::wait_until([&] { return run_in_raw(raw, "return document.readyState === 'complete' ? 1 : 0;") == 1; }))
                return;
            if (!fwtest::eval(*window, "return await window.__SHELL__.core.invoke('kolva_update_begin', {filename: 'bench.AppImage'});"))
                return;
            // Samples of the two alternate, so that both meet the same load.
            for (std::size_t i = 0; i < std::size(kCases); ++i) {
                const Case& c = kCases[i];
                for (int round = 0; round < c.rounds; ++round) {
                    measure(main_thread, raw_figures[i], c.batch, [&] { return run_in_raw(raw, sample_script(kRawCall, c)); });
                    measure(main_thread, shell_figures[i], c.batch, [&] {
                        auto ms = fwtest::eval(*window, sample_script(c.shell_call, c));
                        return ms && ms->is_number() ? ms->get<double>() : -1;
                    });
                }
            }
            complete = true;
        });
    std::string cleanup = std::string("rm -rf '") + folder + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder);
    if (!complete) {
        std::fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    std::printf("%-14s %10s %10s %7s | %12s %12s | %11s %11s\n", "round trip", "raw ms", "shell ms", "ratio",
                "raw cpu us", "shell cpu us", "raw allocs", "shell allocs");
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        Figures& r = raw_figures[i];
        Figures& s = shell_figures[i];
        double raw_ms = r.median(), shell_ms = s.median();
        std::printf("%-14s %10.4f %10.4f %7.3f | %12.1f %12.1f | %11.1f %11.1f\n", kCases[i].name, raw_ms, shell_ms,
                    shell_ms / raw_ms, r.cpu_us / double(r.calls), s.cpu_us / double(s.calls),
                    r.allocations / double(r.calls), s.allocations / double(s.calls));
    }
    std::printf("(cpu and allocs: the main thread, where both handle their requests, per call)\n");
    return 0;
}
