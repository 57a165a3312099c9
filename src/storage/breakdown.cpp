#include "storage/breakdown.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "database/connection.hpp"
#include "support/path_components.hpp"
#include "filesystem/safety.hpp"
#include "jobs/progress.hpp"
#include "platform/user_dirs.hpp"
#include "security/desktop_entry.hpp"
#include "state/app_state.hpp"
#include "storage/location_measure.hpp"
#include "support/paths.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::storage {
namespace {

struct CategoryRow {
    std::string_view id;
    std::string_view label;
    std::vector<std::string> locations;
};

std::string in(const std::string& base, std::string_view relative) { return support::join_path(base, relative); }

// The user-dirs.dirs folders, each when not switched off.
std::vector<std::string> user_folders(const platform::UserDirs& dirs,
                                      std::initializer_list<platform::UserFolder> folders) {
    std::vector<std::string> paths;
    for (const platform::UserFolder folder : folders) {
        if (auto path = dirs.path(folder)) paths.push_back(std::move(*path));
    }
    return paths;
}

// The programs the user's own desktop entries ($XDG_DATA_HOME/applications)
// start, when they are files inside the home folder: applications unpacked or
// built by the user, which no package manager accounts for.
std::vector<std::string> programs_of_own_entries(const std::string& home, const std::string& applications) {
    std::vector<std::string> programs;
    const std::string real_home = support::real_path(home).value_or(home);
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(applications, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
        if (entries.depth() >= 1) entries.disable_recursion_pending();  // entries and one level of subfolders
        if (entries->path().extension() != ".desktop") continue;
        const auto entry = security::read_desktop_entry(entries->path().string());
        if (!entry || entry->type != "Application") continue;
        const std::optional<std::string>& program = entry->program ? entry->program : entry->try_exec;
        if (!program) continue;
        const auto real = support::real_path(*program);
        struct stat status {};
        if (!real || !support::lies_inside(*real, real_home) || ::stat(real->c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        if (std::find(programs.begin(), programs.end(), *real) == programs.end()) programs.push_back(*real);
    }
    return programs;
}

// Table order is also the order of equal sizes in the result. Each row reads
// where a Linux desktop keeps the data that the macOS row names:
//
// | id           | macOS                                              | Linux                                          |
// |--------------|----------------------------------------------------|------------------------------------------------|
// | applications | /Applications, ~/Applications                      | Flatpak's system and user installations,       |
// |              |                                                    | Snap's package files, /opt, AppImages in       |
// |              |                                                    | ~/Applications, the programs of the user's own |
// |              |                                                    | desktop entries                                |
// | documents    | ~/Documents, ~/Desktop                             | the documents and desktop folders (*)          |
// | photos       | ~/Pictures                                         | the pictures folder (*)                        |
// | videos       | ~/Movies                                           | the videos folder (*)                          |
// | music        | ~/Music                                            | the music folder (*)                           |
// | downloads    | ~/Downloads                                        | the download folder (*)                        |
// | developer    | ~/Library/Developer, ~/.npm, ~/.cargo, ~/.rustup,  | ~/.npm, ~/.cargo, ~/.rustup, ~/.gradle, ~/.m2, |
// |              | ~/.gradle, ~/.m2, ~/Library/Android, ~/.android,   | ~/.android, ~/Android (Android Studio's SDK),  |
// |              | ~/Library/pnpm                                     | $XDG_DATA_HOME/pnpm (pnpm's store)             |
// | caches       | ~/Library/Caches, /Library/Caches, ~/.cache        | $XDG_CACHE_HOME                                |
// | mail         | ~/Library/Mail, ~/Library/Messages                 | Thunderbird's profiles (plain, Snap, Flatpak), |
// |              |                                                    | Evolution's mail, contacts and calendars       |
// | icloud       | ~/Library/Mobile Documents                         | none: the row is listed and stays empty        |
//
// (*) as user-dirs.dirs names them: a localized home names them in its own language.
std::vector<CategoryRow> category_table(const std::string& home, const support::XdgBaseDirs& xdg,
                                        const platform::UserDirs& dirs) {
    using platform::UserFolder;
    const auto h = [&](std::string_view relative) { return in(home, relative); };
    std::vector<std::string> applications{h("Applications"), "/var/lib/flatpak", in(xdg.data, "flatpak"),
                                          "/var/lib/snapd/snaps", "/opt"};
    for (std::string& program : programs_of_own_entries(home, in(xdg.data, "applications"))) {
        applications.push_back(std::move(program));
    }
    return {
        {"applications", "Applications", std::move(applications)},
        {"documents", "Documents", user_folders(dirs, {UserFolder::Documents, UserFolder::Desktop})},
        {"photos", "Photos", user_folders(dirs, {UserFolder::Pictures})},
        {"videos", "Videos", user_folders(dirs, {UserFolder::Videos})},
        {"music", "Music", user_folders(dirs, {UserFolder::Music})},
        {"downloads", "Downloads", user_folders(dirs, {UserFolder::Download})},
        {"developer", "Developer Data",
         {h(".npm"), h(".cargo"), h(".rustup"), h(".gradle"), h(".m2"), h(".android"), h("Android"),
          in(xdg.data, "pnpm")}},
        {"caches", "Caches", {xdg.cache}},
        {"mail", "Mail & Messages",
         {h(".thunderbird"), h("snap/thunderbird/common/.thunderbird"),
          h(".var/app/org.mozilla.Thunderbird/.thunderbird"), in(xdg.data, "evolution")}},
        {"icloud", "iCloud Drive (local)", {}},
    };
}

constexpr std::string_view kApfsUnavailableNote =
    "System volume details were unavailable; System Data and Other are combined.";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t floor_difference(std::uint64_t minuend, std::uint64_t subtrahend) {
    return minuend > subtrahend ? minuend - subtrahend : 0;
}

// Each category measures its own locations one after the other; the ten run
// side by side, and the folders of each location too, in an arena of this
// job, so another job's parallel work never runs inside our wait (nor ours
// inside theirs).
error::Result<std::vector<StorageCategory>> measure_categories(const std::vector<StorageCategorySpec>& specs,
                                                               jobs::JobProgress& progress) {
    std::vector<error::Result<StorageCategory>> results(specs.size());
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, specs.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    results[i] = measure_storage_category(specs[i], progress);
                }
            },
            tbb::simple_partitioner());
    });
    std::vector<StorageCategory> categories;
    categories.reserve(results.size());
    for (auto& result : results) {
        if (!result) return error::fail(std::move(result.error()));  // the first failure in table order
        categories.push_back(std::move(*result));
    }
    return categories;
}

}  // namespace

std::vector<StorageCategorySpec> storage_category_specs(const std::string& home) {
    const std::string normal_home = support::normalize_absolute_path(home).value_or(home);
    std::vector<StorageCategorySpec> specs;
    std::vector<std::string> listed;  // every location so far, in any row
    const auto already_measured = [&](const std::string& location) {
        return std::any_of(listed.begin(), listed.end(), [&](const std::string& earlier) {
            return support::path_text_is_under(location, earlier);
        });
    };
    for (CategoryRow& row : category_table(normal_home, support::xdg_base_dirs(normal_home),
                                           platform::UserDirs::read(normal_home))) {
        StorageCategorySpec spec{std::string(row.id), std::string(row.label), {}};
        for (std::string& location : row.locations) {
            if (already_measured(location)) continue;
            listed.push_back(location);
            spec.locations.push_back(std::move(location));
        }
        specs.push_back(std::move(spec));
    }
    return specs;
}

error::Result<StorageCategory> measure_storage_category(const StorageCategorySpec& spec, jobs::JobProgress& progress) {
    StorageCategory category{spec.id, spec.label, 0, {}, "measured"};
    for (const std::string& location : spec.locations) {
        struct stat info {};
        if (::stat(location.c_str(), &info) != 0) continue;  // absent locations are simply not part of it
        auto size = measure_location(location, progress);
        if (!size) return error::fail(std::move(size.error()));
        category.bytes = saturating_add(category.bytes, *size);
        category.locations.push_back(location);
    }
    jobs::record_scanned_item(progress, spec.label, category.bytes);
    return category;
}

StorageBreakdown assemble_storage_breakdown(const VolumeUsage& volume, std::vector<StorageCategory> measured,
                                            const ApfsReading& apfs, std::uint64_t inaccessible_locations,
                                            std::string measured_at) {
    std::uint64_t measured_sum = 0;
    for (const StorageCategory& category : measured) measured_sum = saturating_add(measured_sum, category.bytes);

    StorageBreakdown breakdown;
    breakdown.measured_at = std::move(measured_at);
    breakdown.total_bytes = volume.total_bytes;
    breakdown.used_bytes = volume.used_bytes;
    breakdown.available_bytes = volume.available_bytes;
    breakdown.categories = std::move(measured);
    breakdown.inaccessible_locations = inaccessible_locations;
    if (apfs.usage) {
        breakdown.categories.push_back({"system",
                                        "System Data",
                                        apfs.usage->system_bytes,
                                        {"APFS System, Preboot, Recovery and VM volumes"},
                                        "derived"});
        breakdown.categories.push_back(
            {"other",
             "Other",
             floor_difference(apfs.usage->data_bytes, measured_sum),
             {"Remaining data volume usage (other users, app data, snapshots, unreadable folders)"},
             "derived"});
    } else {
        if (apfs.failed) breakdown.notes.emplace_back(kApfsUnavailableNote);
        breakdown.categories.push_back(
            {"other", "System & Other", floor_difference(volume.used_bytes, measured_sum), {}, "derived"});
    }
    if (inaccessible_locations > 0) {
        constexpr std::string_view kUnreadableNote =
            "{} items could not be read: they belong to other users or to the system.";
        breakdown.notes.push_back(
            fmt::format(fmt::runtime(kUnreadableNote), inaccessible_locations));
    }
    std::stable_sort(breakdown.categories.begin(), breakdown.categories.end(),
                     [](const StorageCategory& a, const StorageCategory& b) { return a.bytes > b.bytes; });
    return breakdown;
}

nlohmann::ordered_json storage_breakdown_json(const StorageBreakdown& breakdown) {
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const StorageCategory& category : breakdown.categories) {
        nlohmann::ordered_json item;
        item["id"] = category.id;
        item["label"] = category.label;
        item["bytes"] = category.bytes;
        item["locations"] = category.locations;
        item["method"] = category.method;
        categories.push_back(std::move(item));
    }
    nlohmann::ordered_json record;
    record["measuredAt"] = breakdown.measured_at;
    record["totalBytes"] = breakdown.total_bytes;
    record["usedBytes"] = breakdown.used_bytes;
    record["availableBytes"] = breakdown.available_bytes;
    record["categories"] = std::move(categories);
    record["inaccessibleLocations"] = breakdown.inaccessible_locations;
    record["notes"] = breakdown.notes;
    return record;
}

void serialize_storage_breakdown(const StorageBreakdown& breakdown, std::string& out) {
    // Location paths are file names and need not be UTF-8: such bytes are
    // written as U+FFFD rather than failing the whole breakdown.
    out += storage_breakdown_json(breakdown).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

error::Result<void> record_storage_breakdown(database::Db& db, const StorageBreakdown& breakdown) {
    std::string summary;
    serialize_storage_breakdown(breakdown, summary);
    const std::lock_guard lock(db.mutex);
    auto written = db.connection.run(
        "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
        "bytes_scanned, errors, summary_json) VALUES (?1, 'storage', '[]', 'completed', ?2, ?2, 0, ?3, ?4, ?5)",
        support::new_uuid_v4(), breakdown.measured_at, breakdown.used_bytes, breakdown.inaccessible_locations, summary);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

error::Result<nlohmann::json> run_storage_breakdown_job(state::AppState& state, jobs::JobProgress& progress) {
    auto volume = read_data_volume_usage();
    if (!volume) return error::fail(std::move(volume.error()));
    jobs::set_job_phase(progress, "measuring");
    const std::vector<StorageCategorySpec> specs = storage_category_specs(support::home_dir_or_root());
    progress.total = specs.size();
    auto measured = measure_categories(specs, progress);
    if (!measured) return error::fail(std::move(measured.error()));
    const ApfsReading apfs = read_apfs_role_usage(*state.process_runner);
    const StorageBreakdown breakdown =
        assemble_storage_breakdown(*volume, std::move(*measured), apfs, progress.errors.load(), support::now_rfc3339());
    if (auto stored = record_storage_breakdown(*state.db, breakdown); !stored) return error::fail(stored.error());
    return nlohmann::json(storage_breakdown_json(breakdown));
}

}  // namespace velmor::storage
