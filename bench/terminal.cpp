// Terminal output flood: 64 MiB of UTF-8 text written by cat in a
// pseudo-terminal and received by a page that counts and hashes it, through
// the shell's pty_spawn and "pty-data" events, against (A) the same bytes read
// raw from a pseudo-terminal and (B) a raw WebKitGTK program that reads the
// terminal on its main loop and hands each read to the page through the same
// WebKit call (evaluate_javascript). Each runs in a process of its own, which
// reports its throughput, its peak memory and its web process's; the shell's
// run also times a cheap command (pty_resize) during the flood.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include "common/process.hpp"
#include "dispatch.hpp"
#include "families.hpp"
#include "fw/handles.hpp"
#include "webview_harness.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRead = 16384;

// ---- the data and the program ---------------------------------------------

std::string sample_text(std::size_t bytes) {
    const char* pieces[] = {"lorem ", "ipsum ", "\n", "\xC3\xA9t\xC3\xA9 ", "\xD0\xB6\xD0\xB8\xD1\x82\xD1\x8C ",
                            "\xE2\x82\xAC ", "\xE4\xB8\xAD\xE6\x96\x87 ", "\xF0\x9F\x98\x80 ", "\xD9\x81\xD8\xA7 "};
    std::string out;
    out.reserve(bytes + 16);
    std::uint32_t state = 7;
    while (out.size() < bytes) {
        state = state * 1103515245u + 12345u;
        out += pieces[(state >> 16) % std::size(pieces)];
    }
    return out;
}

std::uint32_t fnv1a(std::string_view bytes, std::uint32_t h = 0x811c9dc5u) {
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// The program of every run: cat with the terminal's output processing off,
// so that every byte arrives as written.
std::string write_program(const fs::path& dir, std::size_t bytes) {
    std::string text = sample_text(bytes);
    std::ofstream(dir / "text", std::ios::binary) << text;
    std::string script = (dir / "cat.sh").string();
    std::ofstream(script) << "#!/bin/sh\nstty -opost\nexec cat " << (dir / "text").string() << "\n";
    chmod(script.c_str(), 0755);
    return script;
}

// ---- measuring -------------------------------------------------------------

long status_kb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// The largest peak resident size among the web processes below this one.
long web_process_peak_kb() {
    long peak = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with("WebKitWebProces")) continue;
        // Below us: one of its ancestors is this process.
        pid_t pid = std::stoi(name);
        for (pid_t at = pid; at > 1; at = pid_t(status_kb(at, "PPid:"))) {
            if (at == getpid()) {
                peak = std::max(peak, status_kb(pid, "VmHWM:"));
                break;
            }
        }
    }
    return peak;
}

struct Terminal {
    fw::Fd master;
    kolva::Child child;
};

Terminal start_program(const std::string& script) {
    Terminal t;
    t.master = fw::Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    grantpt(t.master.get());
    unlockpt(t.master.get());
    char path[128];
    ptsname_r(t.master.get(), path, sizeof path);
    kolva::Spawn spawn{script};
    spawn.terminal = path;
    t.child = std::move(*kolva::spawn_child(spawn));
    return t;
}

void reap(const Terminal& t) { waitpid(t.child.pid, nullptr, 0); }

// ---- (A) raw reads -----------------------------------------------------------

fw::Json run_raw(const std::string& script) {
    auto t0 = Clock::now();
    Terminal t = start_program(script);
    std::vector<char> buffer(kRead);
    std::size_t bytes = 0;
    std::uint32_t hash = 0x811c9dc5u;
    for (;;) {
        ssize_t n = read(t.master.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hash = fnv1a(std::string_view(buffer.data(), std::size_t(n)), hash);
        bytes += std::size_t(n);
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    reap(t);
    return {{"bytes", bytes}, {"hash", hash}, {"ms", ms}, {"peak_kb", status_kb(getpid(), "VmHWM:")}, {"web_kb", 0}};
}

// ---- the page's side -----------------------------------------------------------

const char kPageState[] = R"JS(
  window.bench = (() => {
    const encoder = new TextEncoder();
    const s = {bytes: 0, events: 0, hash: 0x811c9dc5, t0: 0, t1: 0, done: false, rtts: []};
    s.take = text => {
      const b = encoder.encode(text);
      let h = s.hash;
      for (let i = 0; i < b.length; ++i) h = Math.imul(h ^ b[i], 16777619);
      s.hash = h;
      s.bytes += b.length;
      ++s.events;
    };
    s.end = () => { s.t1 = performance.now(); s.done = true; };
    s.report = () => {
      const r = s.rtts.slice().sort((a, b) => a - b);
      return {bytes: s.bytes, events: s.events, hash: s.hash >>> 0, ms: s.t1 - s.t0, rtt_median: r[r.length >> 1] || 0,
              rtt_max: r[r.length - 1] || 0, rtt_count: r.length};
    };
    return s;
  })();
)JS";

// ---- (B) raw WebKitGTK -------------------------------------------------------

// A JavaScript string literal of valid UTF-8 text.
std::string js_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += char(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += char(c);
    }
    return out + "\"";
}

struct RawView {
    WebKitWebView* view;
    fw::Fd master;
    std::string pending;  // an incomplete character at the end of a read
    std::vector<char> buffer = std::vector<char>(kRead);
    bool ended = false;
};

void run_script(WebKitWebView* view, const std::string& js) {
    webkit_web_view_evaluate_javascript(view, js.data(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_output(gint, GIOCondition, gpointer data) {
    auto* raw = static_cast<RawView*>(data);
    ssize_t n = read(raw->master.get(), raw->buffer.data(), raw->buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        run_script(raw->view, "bench.end();");
        raw->ended = true;
        return G_SOURCE_REMOVE;
    }
    raw->pending.append(raw->buffer.data(), std::size_t(n));
    const char* end = nullptr;
    g_utf8_validate(raw->pending.data(), gssize(raw->pending.size()), &end);
    std::size_t valid = std::size_t(end - raw->pending.data());
    run_script(raw->view, "bench.take(" + js_string(std::string_view(raw->pending).substr(0, valid)) + ");");
    raw->pending.erase(0, valid);
    return G_SOURCE_CONTINUE;
}

fw::Json evaluate(WebKitWebView* view, const std::string& js) {
    fw::Json result;
    bool done = false;
    struct State { fw::Json* result; bool* done; } state{&result, &done};
    webkit_web_view_evaluate_javascript(
        view, js.data(), gssize(js.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<State*>(data);
            fw::GObjectPtr<JSCValue> v(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr));
            if (v) {
                fw::GFreePtr<> text(jsc_value_to_json(v.get(), 0));
                *s->result = fw::Json::parse(text ? text.get() : "null", nullptr, false);
            }
            *s->done = true;
        },
        &state);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return result;
}

fw::Json run_webkit(const std::string& script) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>baseline</p>", "https://baseline.invalid/");
    while (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) g_main_context_iteration(nullptr, TRUE);
    evaluate(WEBKIT_WEB_VIEW(view), std::string(kPageState) + "bench.t0 = performance.now(); true;");

    RawView raw{WEBKIT_WEB_VIEW(view)};
    Terminal t = start_program(script);
    fcntl(t.master.get(), F_SETFL, fcntl(t.master.get(), F_GETFL) | O_NONBLOCK);
    raw.master = std::move(t.master);
    g_unix_fd_add(raw.master.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_output, &raw);
    while (!raw.ended) g_main_context_iteration(nullptr, TRUE);
    while (evaluate(raw.view, "bench.done") != true) g_main_context_iteration(nullptr, FALSE);
    fw::Json report = evaluate(raw.view, "bench.report()");
    report["peak_kb"] = status_kb(getpid(), "VmHWM:");
    report["web_kb"] = web_process_peak_kb();
    reap(t);
    gtk_widget_destroy(window);
    return report;
}

// ---- the shell ----------------------------------------------------------------------

fw::Json run_shell(const std::string& script) {
    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html><p>terminal</p>");
    auto context = fwtest::make_context(
        fwtest::grant({"pty_spawn", "pty_resize", "plugin:event|listen"}, {"main"}, {}), assets.table());
    fw::Builder builder;
    builder.invoke_handler(kolva::dispatch_command);
    fw::Json report;
    fwtest::run(builder, std::move(context), kolva::manage_family_states, [&](fw::App app) {
        fw::WindowSpec spec;
        spec.label = "main";
        spec.page = fw::Page::local("index.html");
        auto window = app.create_window(spec);
        if (!window || !fwtest::wait_loaded(*window)) return;
        auto started = fwtest::eval(*window, std::string(kPageState) + R"JS(
          const s = window.bench, shell = window.__SHELL__;
          await shell.event.listen("pty-data", e => s.take(e.payload.data));
          await shell.event.listen("pty-exit", () => s.end());
          s.t0 = performance.now();
          const {id} = await shell.core.invoke("pty_spawn", {shell: )JS" + fw::Json(script).dump() + R"JS(});
          (async () => {
            while (!s.done) {
              const t = performance.now();
              await shell.core.invoke("pty_resize", {id, cols: 100, rows: 30});
              s.rtts.push(performance.now() - t);
              await new Promise(r => setTimeout(r, 5));
            }
          })();
          return id;)JS");
        if (!started) return (void)std::fprintf(stderr, "shell run did not start: %s\n", started.error().c_str());
        fwtest::wait_until([&] { return fwtest::eval(*window, "return bench.done;").value_or(false) == true; },
                           std::chrono::minutes(5));
        report = *fwtest::eval(*window, "return bench.report();");
        report["peak_kb"] = status_kb(getpid(), "VmHWM:");
        report["web_kb"] = web_process_peak_kb();
    });
    return report;
}

// ---- the driver ------------------------------------------------------------------------

struct Run {
    std::string name, mode;
    std::size_t bytes;
    std::vector<fw::Json> reports;  // one a round
    fw::Json report;                // the round of the median throughput
};

double mbps(const fw::Json& report) { return report["bytes"].get<double>() / (report["ms"].get<double>() * 1000.0); }

fw::Json run_child(const std::string& mode, const std::string& script) {
    kolva::Spawn spawn{"/proc/self/exe", {mode, script}};
    spawn.timeout = std::chrono::minutes(10);
    auto captured = kolva::capture(spawn);
    if (!captured) return nullptr;
    return fw::Json::parse(captured->out, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        std::string mode = argv[1];
        fw::Json report = mode == "--raw" ? run_raw(argv[2]) : mode == "--webkit" ? run_webkit(argv[2]) : run_shell(argv[2]);
        std::printf("%s\n", report.dump().c_str());
        return 0;
    }
    char pattern[] = "/tmp/kolva-bench-terminal-XXXXXX";
    fs::path root = mkdtemp(pattern);
    std::vector<Run> runs = {{"(A) raw pty read", "--raw", 64 << 20},
                             {"(B) raw WebKitGTK", "--webkit", 64 << 20},
                             {"kolva", "--shell", 64 << 20},
                             {"kolva, 8 MiB", "--shell", 8 << 20}};
    // The machine may be shared: the runs take turns, round after round, and
    // each is judged by its median round.
    constexpr int kRounds = 3;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        for (auto& run : runs) {
            fs::path dir = root / (run.mode + std::to_string(run.bytes));
            std::string script = (dir / "cat.sh").string();
            if (round == 0) {
                fs::create_directories(dir);
                write_program(dir, run.bytes);
            }
            std::ifstream in(dir / "text", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            fw::Json report = run_child(run.mode, script);
            if (!report.is_object() || report["bytes"] != text.size() || report["hash"] != fnv1a(text)) {
                std::fprintf(stderr, "%s: wrong or no result: %s\n", run.name.c_str(), report.dump().c_str());
                ok = false;
            }
            run.reports.push_back(std::move(report));
        }
    }
    fs::remove_all(root);
    if (!ok) return 1;

    double worst_rtt = 0;
    for (auto& run : runs) {
        std::sort(run.reports.begin(), run.reports.end(), [](auto& a, auto& b) { return mbps(a) < mbps(b); });
        run.report = run.reports[run.reports.size() / 2];
        if (run.mode == "--shell" && run.bytes == runs[2].bytes)
            for (const auto& r : run.reports) worst_rtt = std::max(worst_rtt, r["rtt_max"].get<double>());
    }
    std::printf("terminal flood: UTF-8 text written by cat in a pseudo-terminal, counted and hashed by the reader "
                "(median of %d rounds)\n", kRounds);
    std::printf("%-20s %6s %8s %12s %16s %14s\n", "run", "MiB", "MB/s", "bytes/event", "process peak MB",
                "web peak MB");
    for (const auto& r : runs) {
        double events = r.report.value("events", 0.0);
        std::printf("%-20s %6zu %8.1f %12.0f %16.1f %14.1f\n", r.name.c_str(), r.bytes >> 20, mbps(r.report),
                    events ? r.report["bytes"].get<double>() / events : 0.0, r.report["peak_kb"].get<double>() / 1024,
                    r.report["web_kb"].get<double>() / 1024);
    }
    std::printf("ratios: kolva / (A) %.3f, kolva / (B) %.3f\n", mbps(runs[2].report) / mbps(runs[0].report),
                mbps(runs[2].report) / mbps(runs[1].report));
    const auto& shell = runs[2].report;
    std::printf("pty_resize round trip during the 64 MiB flood: median %.2f ms, max %.2f ms (%d calls); "
                "max over all rounds %.2f ms\n",
                shell["rtt_median"].get<double>(), shell["rtt_max"].get<double>(), shell["rtt_count"].get<int>(),
                worst_rtt);
    return 0;
}
