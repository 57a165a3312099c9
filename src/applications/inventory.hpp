// src/applications/inventory.hpp: the installed-applications job: discovery,
// package owners, sizes and last use, the sorted list and its stored summary.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "applications/discovery.hpp"
#include "applications/last_used.hpp"
#include "commands/command.hpp"
#include "error/error.hpp"
#include "jobs/outcome.hpp"
#include "security/program_trust.hpp"
#include "support/time.hpp"

namespace velmor::filesystem {
class SafetyPolicy;
}
namespace velmor::jobs {
class JobProgress;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::applications {

struct InstalledApp {
    std::string name;
    std::string bundle_id;
    std::optional<std::string> version;
    std::string path;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> last_opened;  // RFC 3339, +00:00
    bool is_system = false;
    bool is_app_store = false;
    std::optional<std::string> executable;
    bool is_protected = false;
};

// {name, bundleId, version, path, sizeBytes, lastOpened, isSystem, isAppStore, executable, protected}.
void to_json(nlohmann::json& json, const InstalledApp& app);
void to_json(nlohmann::ordered_json& json, const InstalledApp& app);

// Whether `path` lies inside the home folder, lexically or once every link is followed.
[[nodiscard]] bool inside_home(const std::string& path, std::span<const std::string> home_forms);

// The values of the user's exclusions of kind application.
[[nodiscard]] std::set<std::string> protected_bundle_ids(const filesystem::SafetyPolicy& policy);

// At least 10 bytes, the first 10 being "com.apple." (case matters).
[[nodiscard]] bool is_apple_bundle_id(std::string_view bundle_id) noexcept;

// A discovered application with what the package database says of it.
struct OwnedApp {
    DiscoveredApp app;
    std::optional<std::string> package;  // the entry's package, else the program's
    std::optional<security::PackageFacts> package_facts;
};

// The paths dpkg is asked about for one application: its entry and its
// program, each when it lies outside the home folder; none for a Flatpak or Snap.
struct OwnerQuestions {
    std::optional<std::string> entry;
    std::optional<std::string> program;
};
[[nodiscard]] OwnerQuestions owner_questions(const DiscoveredApp& app, std::span<const std::string> home_forms);

// The owner look-ups of the whole list: one dpkg-query --search run per 1,000
// paths (entries and programs outside the home folder; Flatpak and Snap
// applications are not asked about), then one --show run per 1,000 packages.
[[nodiscard]] std::vector<OwnedApp> look_up_owners(std::vector<DiscoveredApp> apps, security::ProgramTrust& trust,
                                                   std::span<const std::string> home_forms);

struct MeasureContext {
    std::vector<std::string> home_forms;      // the home folder, lexically and resolved
    std::set<std::string> protected_ids;      // values of the application exclusions
    std::vector<MountEntry> mounts;
};

// The application's record: size, last use and marks.
[[nodiscard]] InstalledApp measure_application(const OwnedApp& owned, const MeasureContext& context);

// By the Unicode lower-case form of the name, byte order; equal keys keep their order.
void sort_applications(std::vector<InstalledApp>& apps);

// The ApplicationsSummary of a sorted list: count, unusedCount, unusedBytes, largest.
[[nodiscard]] nlohmann::json summarize_applications(const std::vector<InstalledApp>& sorted,
                                                    support::SystemTime cutoff);

// The job body. `roots` says where to look.
[[nodiscard]] error::Result<jobs::JobOutcome> run_applications_job(state::AppState& state, jobs::JobProgress& progress,
                                                                   const ApplicationRoots& roots);

// Starts the "applications" job; replies its id.
[[nodiscard]] commands::CommandResult start_list_applications_command(commands::CommandContext& context);

}  // namespace velmor::applications
