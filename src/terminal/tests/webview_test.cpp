// The terminal's events in a real page: a program's output arrives in
// order and byte for byte, and a page that goes away mid-stream does not
// stall the session.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "families.hpp"
#include "fw/handles.hpp"
#include "shell_host.hpp"
#include "temp_dir.hpp"
#include "webview_harness.hpp"

namespace {

namespace fs = std::filesystem;

// Mixed UTF-8 text of one to four bytes a character, with line ends.
std::string sample_text(std::size_t bytes) {
    const char* pieces[] = {"a", "Z", " ", "\n", "\xC3\xA9", "\xD0\xB6", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    std::string out;
    std::uint32_t state = 12345;
    while (out.size() < bytes) {
        state = state * 1103515245u + 12345u;
        out += pieces[(state >> 16) % std::size(pieces)];
    }
    return out;
}

struct Fixture {
    kolva::testing::TempDir temp{"kolva-pty-page"};
    const fs::path& dir = temp.path();
    std::string script, text;

    explicit Fixture(std::size_t bytes) {
        text = sample_text(bytes);
        std::ofstream(dir / "text", std::ios::binary) << text;
        // The program: cat with the terminal's output processing off, so that
        // what the page receives is exactly what cat wrote.
        script = (dir / "cat.sh").string();
        std::ofstream(script) << "#!/bin/sh\nstty -opost\nexec cat " << (dir / "text").string() << "\n";
        chmod(script.c_str(), 0755);
    }
};

// Runs `body` with the window "tester" on a local page that may call the
// terminal commands and listen to their events.
void with_page(const std::function<void(fw::App, const fw::Window&)>& body) {
    kolva::testing::with_page({"pty_spawn", "pty_write", "pty_kill"}, {"tester"}, body, kolva::manage_family_states);
}

const char kListen[] = R"(
    window.seen = [];
    window.text = {};
    await window.__SHELL__.event.listen("pty-data", e => {
        window.seen.push("data");
        window.text[e.payload.id] = (window.text[e.payload.id] || "") + e.payload.data;
    });
    await window.__SHELL__.event.listen("pty-exit", e => window.seen.push("exit:" + e.payload.id));
    return true;)";

TEST(TerminalPage, OutputArrivesWholeAndInOrder) {
    Fixture fixture(3 << 20);
    with_page([&](fw::App, const fw::Window& w) {
        ASSERT_TRUE(fwtest::eval(w, kListen));
        auto spawned = fwtest::invoke(w, "pty_spawn", {{"shell", fixture.script}});
        ASSERT_EQ(spawned, (fw::Json{{"ok", true}, {"value", {{"id", 1}, {"shell", fixture.script}}}}));
        ASSERT_TRUE(fwtest::wait_until(
            [&] { return fwtest::eval(w, "return window.seen.includes('exit:1');").value_or(false) == true; },
            std::chrono::seconds(60)));
        auto received = fwtest::eval(w, R"(
            const bytes = new TextEncoder().encode(window.text[1]);
            const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
            return {length: bytes.length, sha256: Array.from(digest, b => b.toString(16).padStart(2, "0")).join(""),
                    exits: window.seen.filter(s => s.startsWith("exit")).length,
                    last: window.seen[window.seen.length - 1]};)");
        ASSERT_TRUE(received) << received.error();
        fw::GFreePtr<> expected(g_compute_checksum_for_data(
            G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(fixture.text.data()), fixture.text.size()));
        EXPECT_EQ(*received, (fw::Json{{"length", fixture.text.size()},
                                       {"sha256", expected.get()},
                                       {"exits", 1},
                                       {"last", "exit:1"}}));
    });
}

TEST(TerminalPage, APageThatGoesAwayDoesNotStallTheSession) {
    Fixture fixture(16 << 20);
    with_page([&](fw::App app, const fw::Window& w) {
        kolva::testing::EventLog log(app, {"pty-data", "pty-exit"});
        ASSERT_TRUE(fwtest::eval(w, kListen));
        ASSERT_TRUE(fwtest::invoke(w, "pty_spawn", {{"shell", fixture.script}})["ok"]);
        ASSERT_TRUE(log.wait_for([](auto& events) { return events.size() > 50; }));
        ASSERT_TRUE(w.close());
        ASSERT_TRUE(fwtest::wait_until([&] { return !w.alive(); }));
        // Whatever the page had not taken when it went, the rest flows.
        ASSERT_TRUE(log.wait_for([](auto& events) { return !events.empty() && events.back().name == "pty-exit"; },
                                 std::chrono::seconds(60)));
        std::size_t bytes = 0;
        for (const auto& e : log.events())
            if (e.name == "pty-data") bytes += e.payload["data"].get<std::string>().size();
        EXPECT_EQ(bytes, fixture.text.size());
    });
}

}  // namespace
