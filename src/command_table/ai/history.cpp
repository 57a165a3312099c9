// The most recent AI exchanges, newest first, as the assistant page lists them.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "command_table/ai/ai_commands.hpp"
#include "database/connection.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"

namespace velmor::command_table {
namespace {

constexpr std::uint32_t kDefaultLimit = 100;
constexpr std::uint32_t kLargestLimit = 500;

// Field order matters: read_row fills this by position, in the order of the SELECT's columns.
struct HistoryRow {
    std::string id;
    std::string kind;
    std::string prompt;
    std::optional<std::string> response_json;
    std::string status;
    std::optional<std::string> error_kind;
    std::string created_at;
};

// Column numbers follow the SELECT in ai_history_command, so a change to either must be made in
// both. Only response_json and error_kind may be NULL.
error::Result<HistoryRow> read_row(database::Statement& row) {
    HistoryRow out;
    auto id = row.column_text(0);
    auto kind = row.column_text(1);
    auto prompt = row.column_text(2);
    auto response = row.column_optional_text(3);
    auto status = row.column_text(4);
    auto error_kind = row.column_optional_text(5);
    auto created_at = row.column_text(6);
    // Each pointer is null for a column that was read. The first failure in column order is copied
    // out, and past this loop every value can be dereferenced.
    for (const error::AppError* failure :
         {id ? nullptr : &id.error(), kind ? nullptr : &kind.error(), prompt ? nullptr : &prompt.error(),
          response ? nullptr : &response.error(), status ? nullptr : &status.error(),
          error_kind ? nullptr : &error_kind.error(), created_at ? nullptr : &created_at.error()}) {
        if (failure != nullptr) return error::fail(*failure);
    }
    return HistoryRow{std::move(*id),     std::move(*kind),       std::move(*prompt),    std::move(*response),
                      std::move(*status), std::move(*error_kind), std::move(*created_at)};
}

// Moves the texts out of the row, which is spent afterwards.
nlohmann::ordered_json entry_json(HistoryRow& row) {
    nlohmann::ordered_json response = nullptr;
    if (row.response_json) {
        // With exceptions turned off, parse returns a discarded value for broken text. A stored
        // {"a": thus gives a null response, and the entry is still listed instead of failing the
        // whole history.
        response = nlohmann::ordered_json::parse(*row.response_json, nullptr, false);
        if (response.is_discarded()) response = nullptr;
    }
    return {{"id", std::move(row.id)},
            {"kind", std::move(row.kind)},
            {"prompt", std::move(row.prompt)},
            {"response", std::move(response)},
            {"status", std::move(row.status)},
            {"errorKind", row.error_kind ? nlohmann::ordered_json(*row.error_kind) : nlohmann::ordered_json(nullptr)},
            {"createdAt", std::move(row.created_at)}};
}

}  // namespace

commands::CommandResult ai_history_command(commands::CommandContext& context) {
    auto limit = context.args.optional("limit", support::read_u32);
    if (!limit) return commands::argument_failure(std::move(limit.error()));
    // No limit gives 100, 0 is raised to 1 and 2000 is cut to 500, so an out-of-range number is
    // adjusted, not refused.
    const std::uint32_t bounded = std::clamp(limit->value_or(kDefaultLimit), std::uint32_t{1}, kLargestLimit);

    database::Db& db = *context.state->db;
    // The lambda ends the lock with the query: the rows are already read into memory, and their
    // JSON is parsed without holding up other users of the database.
    auto rows = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_all(db.connection,
                                   "SELECT id, kind, prompt, response_json, status, error_kind, created_at "
                                   "FROM ai_history ORDER BY created_at DESC LIMIT ?1",
                                   read_row, std::int64_t{bounded});
    }();
    if (!rows) return commands::app_failure(std::move(rows.error()));

    // Starts as an array so that an empty history is sent as [] and not as null.
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (HistoryRow& row : *rows) entries.push_back(entry_json(row));
    return entries;
}

}  // namespace velmor::command_table
