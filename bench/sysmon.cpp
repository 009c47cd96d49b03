// The system monitor against the programs a user would run instead, with
// 1,000 extra sleeping processes on the machine: sysmon_processes against
// `ps -eo pid,ppid,user,comm,stat,rss,vsz,etimes` as a whole process, and
// sysmon_snapshot against `free`, `df` and `cat /proc/loadavg` together.
// Prints the medians, their ratios, and how long each command holds the
// main thread (the command and writing its answer as JSON text).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/process.hpp"
#include "dispatch.hpp"
#include "shell_host.hpp"
#include "webview_harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSleepers = 1000;
constexpr int kRounds = 31;

double ms_of(const std::function<void()>& run) {
    auto t0 = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void run_program(const std::string& program, std::vector<std::string> args) {
    if (!kolva::capture({program, std::move(args), kolva::Stdio::Inherit, {}, std::chrono::seconds(30)}))
        std::fprintf(stderr, "%s did not start\n", program.c_str());
}

class Sink final : public fw::Responder::Sink {
public:
    void resolve(const fw::Json& value) override { text = value.dump(); }
    void reject(const std::string& error) override { text = error; }
    std::string text;
};

// How long the command holds the main thread, as the dispatcher runs it for
// a page: the body and writing its answer as JSON text.
double hold_ms(const fw::App& app, const char* command) {
    double ms = 0;
    fwtest::on_main([&] {
        auto sink = std::make_shared<Sink>();
        fw::PageRequest request{command, fw::Json::object(), {}, {}, app, {}, fw::Responder(sink)};
        ms = ms_of([&] { kolva::dispatch_command(request); });
        if (sink->text.empty() || sink->text.front() != '{') std::fprintf(stderr, "%s: %s\n", command, sink->text.c_str());
    });
    return ms;
}

struct Figures {
    double baseline, call, hold;
};

// Baseline, call through the test host and main-thread hold, taken in turns
// in every round so that the machine's load weighs on all three alike.
Figures measure(const kolva::testing::ShellHost& shell, const char* command, const std::function<void()>& baseline) {
    std::vector<double> base, call, hold;
    for (int i = 0; i <= kRounds; ++i) {
        double b = ms_of(baseline);
        double c = ms_of([&] {
            if (!shell.call(command)) std::fprintf(stderr, "%s failed\n", command);
        });
        double h = hold_ms(shell.app(), command);
        if (i == 0) continue;  // warming up
        base.push_back(b), call.push_back(c), hold.push_back(h);
    }
    return {median(base), median(call), median(hold)};
}

}  // namespace

int main() {
    // The sleepers, forked before any thread exists; they die with the benchmark.
    std::vector<pid_t> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) pause();
        }
        if (pid > 0) sleepers.push_back(pid);
    }

    Figures processes, snapshot;
    {
        kolva::testing::ShellHost shell;
        processes = measure(shell, "sysmon_processes",
                            [] { run_program("ps", {"-eo", "pid,ppid,user,comm,stat,rss,vsz,etimes"}); });
        snapshot = measure(shell, "sysmon_snapshot", [] {
            run_program("free", {});
            run_program("df", {});
            run_program("cat", {"/proc/loadavg"});
        });
    }
    for (pid_t pid : sleepers) kill(pid, SIGKILL);
    for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);

    std::printf("with %d extra sleeping processes; medians of %d rounds\n", kSleepers, kRounds);
    std::printf("%-17s %12s %9s %9s %11s %11s  %s\n", "", "baseline ms", "call ms", "main ms", "call ratio",
                "main ratio", "baseline (target)");
    auto row = [](const char* name, const Figures& f, const char* baseline) {
        std::printf("%-17s %12.3f %9.3f %9.3f %11.3f %11.3f  %s\n", name, f.baseline, f.call, f.hold,
                    f.call / f.baseline, f.hold / f.baseline, baseline);
    };
    row("sysmon_processes", processes, "ps -eo pid,ppid,user,comm,stat,rss,vsz,etimes (<= 0.6)");
    row("sysmon_snapshot", snapshot, "free + df + cat /proc/loadavg (<= 0.1)");
    return 0;
}
