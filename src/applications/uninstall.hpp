// src/applications/uninstall.hpp: what uninstalling one application would
// move to the Trash (its entry or AppImage, its program in the home folder,
// and what it left in the XDG folders), why it may be refused, and the
// "uninstall" job that hands the user's selection to the cleanup execution.
// Where each macOS source of these facts lives on Linux: linux_homes.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "applications/discovery.hpp"
#include "applications/inventory.hpp"
#include "commands/command.hpp"
#include "error/error.hpp"
#include "filesystem/safety.hpp"
#include "support/paths.hpp"

namespace velmor::platform {
class AppHandle;
class ProcInfo;
}  // namespace velmor::platform
namespace velmor::support {
class ProcessRunner;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::applications {

struct UninstallItem {
    std::string path;
    std::string kind;  // "Application", "AppImage", "Program", or the leftover's label
    std::uint64_t size_bytes = 0;  // allocated bytes
    filesystem::SafetyLevel level = filesystem::SafetyLevel::Blocked;
    std::vector<std::string> reasons;
    bool selected_by_default = false;
};

struct UninstallPreview {
    InstalledApp app;
    bool is_running = false;
    std::vector<UninstallItem> items;  // the application, its program, then the leftovers in path order
    std::uint64_t total_bytes = 0;     // of the items selected by default
    std::optional<std::string> blocked_reason;
};

// {path, kind, sizeBytes, level, reasons, selectedByDefault}.
void to_json(nlohmann::ordered_json& json, const UninstallItem& item);
// {app, isRunning, items, totalBytes, blockedReason}.
void to_json(nlohmann::ordered_json& json, const UninstallPreview& preview);

// What leftovers are looked for by.
struct LeftoverQuery {
    std::string bundle_id;
    std::string name;
    // The application's program inside the home folder: autostart entries that start it are its own.
    std::optional<std::string> program;
    std::optional<std::string> icon;  // the entry's Icon value
    std::string path_variable;        // for the programs of autostart entries
};

struct Leftover {
    std::string path;
    std::string kind;
};

// The leftover candidates that exist (a dangling link counts), in path order
// compared name by name, each path once (the first candidate keeps its kind).
// None when the identifier or the name is not one plain path component.
[[nodiscard]] std::vector<Leftover> find_leftovers(const support::XdgBaseDirs& homes, const LeftoverQuery& query);

// Whether a process of this user runs `program`: its exe link names the
// program's real path (with " (deleted)" after it once the file was replaced).
[[nodiscard]] bool is_program_running(const platform::ProcInfo& proc, const std::string& program);

// What a preview reads: the policy, where applications and leftovers are, the
// package database (through `runner`) and the running processes.
struct UninstallContext {
    const filesystem::SafetyPolicy& policy;
    ApplicationRoots roots;
    support::XdgBaseDirs homes;
    std::shared_ptr<support::ProcessRunner> runner;
    const platform::ProcInfo& proc;
};

// The preview of the application at `path` (a desktop entry or an AppImage).
// InvalidPath "invalid app path" or "not an application bundle"; InvalidArgument
// "the application has no readable desktop entry". A blocked application is
// not an error: its reason is in the preview.
[[nodiscard]] error::Result<UninstallPreview> build_uninstall_preview(const UninstallContext& context,
                                                                      std::string_view path);

// The purpose the cleanup execution checks one selected (normalised) path
// under: uninstall for the preview's application and program items, the
// leftover purpose for everything else.
[[nodiscard]] filesystem::SafetyPurpose choose_safety_purpose(const UninstallPreview& preview, std::string_view path);

// Checks the request against a fresh preview and starts the "uninstall" job;
// replies its id. Refused, before anything moves: an unconfirmed request, a
// path that is no application, a blocked application (ProtectedPath with the
// reason) and a selection not made of the preview's exact path texts.
[[nodiscard]] error::Result<std::string> start_uninstall_job(const std::shared_ptr<state::AppState>& state,
                                                             const std::shared_ptr<platform::AppHandle>& app,
                                                             const UninstallContext& context, std::string_view app_path,
                                                             std::vector<std::string> paths, bool confirmed);

[[nodiscard]] commands::CommandResult uninstall_preview_command(commands::CommandContext& context);
[[nodiscard]] commands::CommandResult uninstall_application_command(commands::CommandContext& context);

}  // namespace velmor::applications
