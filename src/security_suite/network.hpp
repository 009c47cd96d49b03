// Connections, firewall rules and the signature-mirror probe, through the
// outside programs `ss`, `ufw` and `curl`. A program that cannot start, or
// runs past its time-out, counts as empty output. ufw is ended gently at
// its time-out, so that it can end without leaving the firewall half changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"

namespace kolva::security {

// One established connection as `ss -tunp` prints it; "" for a field the
// line lacks.
struct ConnectionRow {
    std::string local;
    std::string pid;
    std::string remote;
};
// The rows of the lines of `ss -tunp` output that contain "ESTAB".
std::vector<ConnectionRow> connection_rows(std::string_view output);
// Runs `ss -tunp`.
std::vector<ConnectionRow> inspect_connections();

// The lines of `ufw status verbose` output that contain "ALLOW", trimmed.
std::vector<std::string> firewall_rule_rows(std::string_view output);
// Runs `ufw status verbose`.
std::vector<std::string> firewall_rules(const Patience& patience);

// "allow" for exactly "allow", "deny" for anything else.
std::string_view normalised_action(std::string_view action);
// The arguments with which ufw adds the rule for the normalised action on
// the port; none without a port, which names no rule.
std::optional<std::vector<std::string>> ufw_rule_args(std::string_view action, std::optional<std::uint16_t> port);
// Asks ufw for the rule. Whatever ufw makes of it only goes to the log.
void set_firewall_rule(std::string_view action, std::optional<std::uint16_t> port, const Patience& patience);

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

}  // namespace kolva::security
