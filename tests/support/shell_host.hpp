// Running the shell's commands in tests: the real application with the state
// that the setup hook registers in this executable's build, and a call that
// goes through the real dispatcher and waits for the answer, as a page's
// invoke would.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.hpp"
#include "fw/app.hpp"

namespace kolva::testing {

struct Event {
    std::string name;
    fw::Json payload;
};

// The application runs for the life of the host, on the thread that runs
// every application of the test process. Set the environment that the test
// needs before the host starts: adding a variable reallocates the process's
// environment under the threads that read it.
class ShellHost {
public:
    // Starts the application and registers the families' state as the setup
    // hook does, after `setup` when one is given.
    explicit ShellHost(std::function<void(fw::App)> setup = nullptr);
    ~ShellHost();  // ends the application
    ShellHost(const ShellHost&) = delete;
    ShellHost& operator=(const ShellHost&) = delete;

    const fw::App& app() const { return app_; }

    // The command's answer, or its error text; "Command NAME not found" for a
    // name the dispatcher does not know, "no answer" when none came within
    // `wait`. Main-thread commands run on the main thread, tasks on the
    // runtime, as in the shell. `from` is the calling window and `page` the
    // sending document's address.
    fw::Result<fw::Json> call(std::string_view command, fw::Json args = fw::Json::object(), fw::Window from = {},
                              std::string page = {},
                              std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

    // The same for a row of the test's own (which must outlive its task).
    fw::Result<fw::Json> run(const Command& row, fw::Json args = fw::Json::object(),
                             std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

    // Hands the row's request to the dispatcher as run does, without waiting:
    // the answer comes through the future.
    std::future<fw::Result<fw::Json>> start(const Command& row, fw::Json args = fw::Json::object()) const;

private:
    // Hands a request to `start` on the main thread; its answer, or "Command
    // NAME not found" at once.
    std::future<fw::Result<fw::Json>> begin(std::string_view command, fw::Json args, fw::Window from, std::string page,
                                            const std::function<bool(fw::PageRequest&)>& start) const;
    static fw::Result<fw::Json> wait_for(std::future<fw::Result<fw::Json>> answer, std::chrono::milliseconds wait);

    fw::App app_;
    std::promise<void> stop_;
    std::future<void> finished_;
};

// Records the named events that the application emits from now on.
class EventLog {
public:
    EventLog(const fw::App& app, std::vector<std::string> names);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    std::vector<Event> events() const;
    // Waits until `done` holds for the events so far; false after `limit`.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State;
    fw::App app_;
    std::shared_ptr<State> state_;
    std::vector<std::uint64_t> ids_;
};

// Runs `body` once the window "tester" (900 x 600) has loaded a local page
// that may call `commands` and listen to events, granted to the windows named
// by `windows` (the tester and any window it opens). `setup` runs as the setup
// hook; the families' state is registered only where `setup` does it.
void with_page(const std::vector<std::string>& commands, const std::vector<std::string>& windows,
               const std::function<void(fw::App, const fw::Window&)>& body,
               const std::function<void(fw::App)>& setup = nullptr);

}  // namespace kolva::testing
