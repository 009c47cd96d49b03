#include "shell_host.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "families.hpp"
#include "webview_harness.hpp"

namespace kolva::testing {
namespace {

class Recorder final : public fw::Responder::Sink {
public:
    // An answer written as JSON text reaches the test as the tree a page would parse.
    void resolve(const fw::Json& value) override {
        const auto* text = fw::json_text_of(value);
        answer_.set_value(text ? fw::Json::parse(text->begin(), text->end()) : value);
    }
    void reject(const std::string& text) override { answer_.set_value(fw::fail(text)); }
    std::future<fw::Result<fw::Json>> future() { return answer_.get_future(); }

private:
    std::promise<fw::Result<fw::Json>> answer_;
};

}  // namespace

std::future<fw::Result<fw::Json>> ShellHost::begin(std::string_view command, fw::Json args, fw::Window from,
                                                   std::string page,
                                                   const std::function<bool(fw::PageRequest&)>& start) const {
    auto recorder = std::make_shared<Recorder>();
    auto answer = recorder->future();
    fw::PageRequest request{std::string(command), std::move(args), std::move(page), std::move(from), app_, {},
                            fw::Responder(recorder)};
    bool known = false;
    fwtest::on_main([&] { known = start(request); });
    if (!known) recorder->reject(fmt::format("Command {} not found", command));
    return answer;
}

fw::Result<fw::Json> ShellHost::wait_for(std::future<fw::Result<fw::Json>> answer, std::chrono::milliseconds wait) {
    if (answer.wait_for(wait) != std::future_status::ready) return fw::fail("no answer");
    return answer.get();
}

fw::Result<fw::Json> ShellHost::call(std::string_view command, fw::Json args, fw::Window from, std::string page,
                                     std::chrono::milliseconds wait) const {
    return wait_for(begin(command, std::move(args), std::move(from), std::move(page), dispatch_command), wait);
}

std::future<fw::Result<fw::Json>> ShellHost::start(const Command& row, fw::Json args) const {
    return begin(row.name, std::move(args), {}, {}, [&row](fw::PageRequest& request) {
        run_command(row, request);
        return true;
    });
}

fw::Result<fw::Json> ShellHost::run(const Command& row, fw::Json args, std::chrono::milliseconds wait) const {
    return wait_for(start(row, std::move(args)), wait);
}

namespace {

// WebKit binds itself to the first thread that runs it: every application of
// the process runs on this one thread, one after another.
class UiThread {
public:
    static UiThread& get() {
        static UiThread* thread = new UiThread;  // lives as long as the process
        return *thread;
    }
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

private:
    UiThread() {
        std::thread([this] {
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty(); });
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace

ShellHost::ShellHost(std::function<void(fw::App)> setup) {
    auto started = std::make_shared<std::promise<fw::App>>();
    auto app = started->get_future();
    auto finished = std::make_shared<std::promise<void>>();
    finished_ = finished->get_future();
    UiThread::get().post([setup = std::move(setup), started, finished, stop = stop_.get_future().share()] {
        fw::Builder builder;
        builder.invoke_handler(dispatch_command);
        fwtest::Assets assets;
        int status = fwtest::run(
            builder, fwtest::make_context({}, assets.table()),
            [&](fw::App app) {
                if (setup) setup(app);
                manage_family_states(app);
            },
            [&](fw::App app) {
                started->set_value(app);
                stop.wait();
            });
        EXPECT_EQ(status, 0);
        try {
            started->set_exception(std::make_exception_ptr(std::runtime_error("the application did not start")));
        } catch (const std::future_error&) {
            // it did start
        }
        finished->set_value();
    });
    app_ = app.get();  // throws when it did not start
}

ShellHost::~ShellHost() {
    stop_.set_value();
    finished_.wait();
}

struct EventLog::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
};

EventLog::EventLog(const fw::App& app, std::vector<std::string> names) : app_(app), state_(std::make_shared<State>()) {
    for (auto& name : names) {
        ids_.push_back(app_.listen(name, [state = state_, name](const std::string& payload) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->events.push_back({name, fw::Json::parse(payload)});
            state->changed.notify_all();
        }));
    }
}

EventLog::~EventLog() {
    for (auto id : ids_) app_.unlisten(id);
}

std::vector<Event> EventLog::events() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->events;
}

bool EventLog::wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                        std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return done(state_->events); });
}

void with_page(const std::vector<std::string>& commands, const std::vector<std::string>& windows,
               const std::function<void(fw::App, const fw::Window&)>& body,
               const std::function<void(fw::App)>& setup) {
    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html><title>t</title><body>tester</body>");
    std::vector<std::string> keys = commands;
    keys.push_back("plugin:event|listen");
    fw::Builder builder;
    builder.invoke_handler(dispatch_command);
    fw::Window tester;
    int status = fwtest::run(
        builder, fwtest::make_context(fwtest::grant(keys, windows, {}), assets.table()),
        [&](fw::App app) {
            if (setup) setup(app);
            fw::WindowSpec spec;
            spec.label = "tester";
            spec.page = fw::Page::local("index.html");
            spec.width = 900;
            spec.height = 600;
            tester = *app.create_window(spec);
        },
        [&](fw::App app) {
            ASSERT_TRUE(fwtest::wait_loaded(tester));
            body(app, tester);
        });
    EXPECT_EQ(status, 0);
}

}  // namespace kolva::testing
