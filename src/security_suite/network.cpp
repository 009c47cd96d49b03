/*
 * Runs ss, ufw and curl and builds the page's answers from what they print. The commands work
 * inside state.records.with, where a helper runs the program; for the two listings a parser then
 * picks the lines that count and a JSON helper makes the array. The parsers and ufw_rule_args use
 * their arguments alone and start nothing.
 */
#include "network.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/text.hpp"
#include "kolva/config.hpp"

namespace kolva::security_suite {
namespace {

// With both -t and -u, ss prints the protocol as a first column, and connection_rows counts on it:
// with one of them left out, the fields would move by one.
std::vector<ConnectionRow> established_connections() { return connection_rows(run_and_capture("ss", {"-tunp"})); }

std::vector<std::string> allow_rules(const Patience& patience) {
    auto status = capture({"ufw", {"status", "verbose"}, Stdio::Inherit, {}, patience.timeout, patience.grace});
    return firewall_rule_rows(status ? lossy_utf8(status->out) : "");
}

void ask_ufw(std::string_view action, std::optional<std::uint16_t> port, const Patience& patience) {
    auto args = ufw_rule_args(action, port);
    if (!args) {
        fmt::print(stderr, "security: fw_set_rule: no port, no rule asked of ufw\n");
        return;
    }
    auto ran = run_and_wait({"ufw", *args, Stdio::Null, {}, patience.timeout, patience.grace});
    std::string rule = fmt::format("ufw {}", fmt::join(*args, " "));
    // The order matters: `ran` can be read only once the program has started, and a run ended at
    // its time-out is logged as that, not by its status.
    if (!ran) fmt::print(stderr, "security: fw_set_rule: {} did not start: {}\n", rule, ran.error());
    else if (ran->timed_out) fmt::print(stderr, "security: fw_set_rule: {} ran past its time-out\n", rule);
    else if (ran->status != 0)
        fmt::print(stderr, "security: fw_set_rule: {} failed with status {}\n", rule, ran->status);
}

fw::Json connections_json(const std::vector<ConnectionRow>& rows) {
    fw::Json out = fw::Json::array();
    for (const auto& row : rows) out.push_back({{"local", row.local}, {"pid", row.pid}, {"remote", row.remote}});
    return out;
}

fw::Json rules_json(const std::vector<std::string>& rules) {
    fw::Json out = fw::Json::array();
    for (const auto& rule : rules) out.push_back({{"rule", rule}});
    return out;
}

fw::Json report_json(const SignatureUpdateReport& report) {
    return {{"message", report.message}, {"mirror", report.mirror}, {"online", report.online}};
}

}  // namespace

std::vector<ConnectionRow> connection_rows(std::string_view output) {
    std::vector<ConnectionRow> rows;
    for (auto line : split_lines(output)) {
        if (line.find("ESTAB") == std::string_view::npos) continue;
        auto f = fw::split_space(line);
        // A short line gives empty strings instead of a read past the end; ss leaves the process
        // out when it may not see the owner. From "tcp ESTAB 0 0 A B users:(...)" the row gets
        // local A, remote B and the users text as pid.
        auto field = [&](std::size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); };
        // type, state, receive queue, send queue, local, peer, process
        rows.push_back({field(4), field(6), field(5)});
    }
    return rows;
}

fw::Result<fw::Json> inspect_connections(SecurityState& state) {
    return state.records.with([](SecurityRecords&) {
        return fw::Json{{"connections", connections_json(established_connections())}, {"engine", "ss"}};
    });
}

std::vector<std::string> firewall_rule_rows(std::string_view output) {
    std::vector<std::string> rules;
    // The match is case-sensitive: "22/tcp ALLOW IN Anywhere" is kept, while ufw's "Default:"
    // line, with its lower-case "allow", is not.
    for (auto line : split_lines(output))
        if (line.find("ALLOW") != std::string_view::npos) rules.emplace_back(fw::trim_space(line));
    return rules;
}

fw::Result<fw::Json> firewall_rules(SecurityState& state) {
    return state.records.with([&](SecurityRecords&) {
        return fw::Json{{"engine", "ufw"}, {"rules", rules_json(allow_rules(state.ufw))}};
    });
}

std::string_view normalised_action(std::string_view action) { return action == "allow" ? "allow" : "deny"; }

std::optional<std::vector<std::string>> ufw_rule_args(std::string_view action, std::optional<std::uint16_t> port) {
    if (!port) return std::nullopt;
    // Port 22 with "Allow" gives "deny from any to any port 22", as only the exact lower-case word
    // allows.
    return std::vector<std::string>{std::string(normalised_action(action)), "from", "any", "to", "any", "port",
                                    std::to_string(*port)};
}

fw::Result<fw::Json> set_firewall_rule(SecurityState& state, const std::string& name, std::string_view action,
                                       std::optional<std::uint16_t> port) {
    return state.records.with([&](SecurityRecords&) {
        ask_ufw(action, port, state.ufw);
        return fw::Json{{"action", normalised_action(action)}, {"engine", "ufw"}, {"set", name}};
    });
}

std::string signature_mirror() { return fmt::format("https://{}/clamav", config::kAppHost); }

SignatureUpdateReport probe_mirror(const std::string& mirror) {
    // The body goes to /dev/null and -w prints the status, so the captured text is the code alone.
    // Without a reply curl prints 000, which counts as offline.
    std::string code =
        run_and_capture("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", mirror});
    bool online = fw::trim_space(code) == "200";
    return {online ? "signatures updated" : "offline \u2014 last signatures kept", mirror, online};
}

fw::Result<fw::Json> update_signatures(SecurityState& state) {
    return state.records.with([](SecurityRecords&) { return report_json(probe_mirror(signature_mirror())); });
}

}  // namespace kolva::security_suite
