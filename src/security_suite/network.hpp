// Connections, firewall rules and the signature-mirror probe, through the
// outside programs `ss`, `ufw` and `curl`. A program that cannot start, or
// runs past its time-out, counts as empty output. ufw is ended gently at
// its time-out, so that it can end without leaving the firewall half changed.
// The commands' work holds the state's lock while its program runs, only to
// keep them in step with the rest of the suite: none reads or changes the
// state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"
#include "security_suite/state.hpp"

namespace kolva::security_suite {

// One established connection as `ss -tunp` prints it; "" for a field the
// line lacks.
struct ConnectionRow {
    std::string local;
    std::string pid;
    std::string remote;
};
// The rows of the lines of `ss -tunp` output that contain "ESTAB".
std::vector<ConnectionRow> connection_rows(std::string_view output);
// Runs `ss -tunp`: {"connections", "engine"}.
fw::Result<fw::Json> inspect_connections(SecurityState& state);

// The lines of `ufw status verbose` output that contain "ALLOW", trimmed.
std::vector<std::string> firewall_rule_rows(std::string_view output);
// Runs `ufw status verbose` with the state's patience: {"engine", "rules"}.
fw::Result<fw::Json> firewall_rules(SecurityState& state);

// "allow" for exactly "allow", "deny" for anything else.
std::string_view normalised_action(std::string_view action);
// The arguments with which ufw adds the rule for the normalised action on
// the port; none without a port, which names no rule.
std::optional<std::vector<std::string>> ufw_rule_args(std::string_view action, std::optional<std::uint16_t> port);
// Asks ufw for the rule, with the state's patience. Whatever ufw makes of it
// only goes to the log: the answer echoes what was asked, {"action",
// "engine", "set"}, the name going into no argument.
fw::Result<fw::Json> set_firewall_rule(SecurityState& state, const std::string& name, std::string_view action,
                                       std::optional<std::uint16_t> port);

// The signature mirror on the platform's application host.
std::string signature_mirror();

struct SignatureUpdateReport {
    std::string message;
    std::string mirror;
    bool online;
};
// Asks `mirror` for its status with curl (5 s at most, redirects not
// followed): online only when it answers 200.
SignatureUpdateReport probe_mirror(const std::string& mirror);
// Probes the signature mirror: the report as the page gets it.
fw::Result<fw::Json> update_signatures(SecurityState& state);

}  // namespace kolva::security_suite
