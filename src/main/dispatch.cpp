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

// Runs the body and answers the page: now, or once its blocking job is over.
// A body or a blocking job's last step that throws fails the request, and a
// lock it held stays poisoned.
void answer(const Command& command, fw::PageRequest& request) {
    auto reply = fw::guarded(command.name, [&] {
        return std::visit([&](auto body) -> fw::Result<Reply> { return body(request); }, command.body);
    });
    if (!reply) return request.responder.reject(reply.error());
    if (auto* value = std::get_if<fw::Json>(&*reply)) return request.responder.resolve(*value);
    auto& blocking = std::get<Blocking>(*reply);
    request.app.run_blocking(
        blocking.kind, std::move(blocking.job),
        [&command, responder = request.responder, then = std::move(blocking.then)](fw::Result<fw::Json> outcome) {
            if (!then) return responder.settle(outcome);
            responder.settle(fw::guarded(command.name, [&] { return then(std::move(outcome)); }));
        });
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
