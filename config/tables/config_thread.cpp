// The configuration is built on a thread of its own whose stack does not
// depend on the process's default thread stack size.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "fw/result.hpp"
#include "kolva/config.hpp"

namespace kolva::config {
namespace {

struct ThreadJob {
    const std::function<void()>* body;
    bool failed = false;
};

void* thread_entry(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), "kolva-config");
    try {
        (*job->body)();
    } catch (const std::bad_alloc&) {
        std::abort();  // out of memory: no report, the process ends at once
    } catch (const std::exception& e) {
        std::fprintf(stderr, "configuration thread failed: %s\n", e.what());
        job->failed = true;
    } catch (...) {
        std::fprintf(stderr, "configuration thread failed\n");
        job->failed = true;
    }
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(101);
}

}  // namespace

void run_on_config_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigThreadStackSize);
    ThreadJob job{&body};
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack: " + fw::os_error(rc));

    pthread_join(thread, nullptr);
    if (job.failed) fatal("the generated application context failed while it was being created");
}

fw::AppContext run_on_config_thread(fw::AssetTable assets) {
    std::optional<fw::AppContext> context;
    run_on_config_stack([&] { context = context_thread_main(std::move(assets)); });
    return std::move(*context);
}

}  // namespace kolva::config
