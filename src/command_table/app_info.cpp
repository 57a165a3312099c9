/*
 * Builds one JSON reply from the app's paths, the database's schema version and the user's
 * folders. Paths go through display_text first, because the JSON library refuses to serialize
 * invalid UTF-8 by default. Reading the schema version is the one step whose failure is returned
 * as an error; a folder without a path becomes null instead.
 */
#include "command_table/app_info.hpp"

#include "logging/log.hpp"
#include "platform/user_dirs.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::command_table {
namespace {

// The folders the scan pages start with, as user-dirs.dirs names them
// ("~/Name" inside the home folder); null for one switched off.
nlohmann::ordered_json user_folders_json(const std::string& home) {
    const platform::UserDirs dirs = platform::UserDirs::read(home);
    // The key is kept even when there is no path, so the reply has the same five folder keys each
    // time.
    const auto folder = [&](platform::UserFolder which) {
        const auto path = dirs.display_path(which);
        return path ? nlohmann::ordered_json(error::display_text(*path)) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json folders;
    folders["download"] = folder(platform::UserFolder::Download);
    folders["desktop"] = folder(platform::UserFolder::Desktop);
    folders["documents"] = folder(platform::UserFolder::Documents);
    folders["videos"] = folder(platform::UserFolder::Videos);
    folders["pictures"] = folder(platform::UserFolder::Pictures);
    return folders;
}

}  // namespace

commands::CommandResult get_app_info_command(commands::CommandContext& context) {
    const std::string home = error::display_text(support::home_dir_or_root());
    const std::string data_dir = error::display_text(support::app_data_dir());
    const std::string log_dir = error::display_text(support::app_log_dir());
    // Declared outside the block so that the mutex is held for the read alone and the result is
    // checked after its release.
    error::Result<std::int64_t> version = 0;
    {
        std::lock_guard lock(context.state->db->mutex);
        version = context.state->db->connection.user_version();
    }
    if (!version) return commands::app_failure(std::move(version.error()));
    nlohmann::ordered_json info;
    info["version"] = VELMOR_VERSION;
    info["home"] = home;
    info["dataDir"] = data_dir;
    info["logDir"] = log_dir;
    info["schemaVersion"] = *version;
    info["debug"] = false;
    // Takes the home path afresh, not the display text above, in which replaced bytes could name a
    // different folder.
    info["userFolders"] = user_folders_json(support::home_dir_or_root());
    return info;
}

}  // namespace velmor::command_table
