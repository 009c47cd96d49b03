#include "dispatch.hpp"

#include <algorithm>
#include <vector>

#include "signin/commands.hpp"
#include "speech.hpp"
#include "splash.hpp"
#include "update.hpp"
#include "window_commands.hpp"

namespace kolva {
namespace {

// Every row of every family, ordered by name for an exact-byte search.
const std::vector<const Command*>& command_table() {
    static const std::vector<const Command*> table = [] {
        std::vector<const Command*> rows;
        for (auto family : {splash_commands(), update_commands(), speech_commands(), window_commands(),
                            signin::signin_commands()})
            for (const Command& row : family) rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->name < b->name; });
        return rows;
    }();
    return table;
}

void answer(const fw::PageRequest& request, const fw::Result<fw::Json>& result) {
    result ? request.responder.resolve(*result) : request.responder.reject(result.error());
}

}  // namespace

bool dispatch_command(fw::PageRequest& request) {
    const auto& table = command_table();
    std::string_view name = request.command;
    auto it = std::lower_bound(table.begin(), table.end(), name, [](auto* row, std::string_view n) { return row->name < n; });
    if (it == table.end() || (*it)->name != name) return false;
    const Command& command = **it;
    if (command.runs == Runs::Main) {
        answer(request, command.body(request));
        return true;
    }
    fw::App app = request.app;
    app.spawn([&command, request = std::move(request)]() mutable { answer(request, command.body(request)); });
    return true;
}

}  // namespace kolva
