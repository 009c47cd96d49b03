#include "dispatch.hpp"

#include <algorithm>
#include <vector>

#include "families.hpp"

namespace kolva {
namespace {

// Every row of every family, ordered by name for an exact-byte search.
const std::vector<const Command*>& command_table() {
    static const std::vector<const Command*> table = [] {
        std::vector<const Command*> rows;
        for (const Family* family : families())
            for (const Command& row : family->commands) rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->name < b->name; });
        return rows;
    }();
    return table;
}

// Runs the body and answers the page; a lock that a throwing body held
// stays poisoned.
void answer(const Command& command, fw::PageRequest& request) {
    fw::Result<fw::Json> result;
    try {
        result = command.body(request);
    } catch (...) {
        result = fw::fail(fw::exception_text(command.name));
    }
    result ? request.responder.resolve(*result) : request.responder.reject(result.error());
}

}  // namespace

void run_command(const Command& command, fw::PageRequest& request) {
    if (command.runs == Runs::Main) return answer(command, request);
    fw::App app = request.app;
    app.spawn([&command, request = std::move(request)]() mutable { answer(command, request); });
}

bool dispatch_command(fw::PageRequest& request) {
    const auto& table = command_table();
    std::string_view name = request.command;
    auto it = std::lower_bound(table.begin(), table.end(), name, [](auto* row, std::string_view n) { return row->name < n; });
    if (it == table.end() || (*it)->name != name) return false;
    run_command(**it, request);
    return true;
}

}  // namespace kolva
