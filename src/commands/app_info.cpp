/*
 * Builds one flat reply from the program's version, its folders as display text and the schema
 * version read from the open database; a failed read gives an error instead of a partial reply.
 */
#include "commands/app_info.hpp"

#include "logging/log.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::commands {

CommandResult get_app_info_command(CommandContext& context) {
    const std::string home = error::display_text(support::home_dir_or_root());
    const std::string data_dir = error::display_text(support::app_data_dir());
    const std::string log_dir = error::display_text(logging::log_dir());
    error::Result<std::int64_t> version = 0;
    {
        // The connection is read under its own mutex, released before the reply is built.
        std::lock_guard lock(context.state->db->mutex);
        version = context.state->db->connection.user_version();
    }
    if (!version) return app_failure(std::move(version.error()));
    nlohmann::ordered_json info;
    info["version"] = VELMOR_VERSION;
    info["home"] = home;
    info["dataDir"] = data_dir;
    info["logDir"] = log_dir;
    info["schemaVersion"] = *version;
    info["debug"] = false;
    return info;
}

}  // namespace velmor::commands
