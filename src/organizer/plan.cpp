/*
 * Checks proposed moves and turns them into a plan, writes plans as JSON and keeps recent ones in
 * memory. Each move passes the source checks, then the destination checks, then gets a final name
 * that is free on disk and unclaimed by earlier moves of the same plan. A failed check marks that
 * one operation as rejected and the rest go on. Nothing is moved or reserved on disk here, so a
 * plan describes the disk as it was when checked, and revalidation repeats the checks on a cached
 * plan.
 */
#include "organizer/plan.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "filesystem/file_record.hpp"
#include "support/path_components.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::organizer {
namespace {

using error::ErrorKind;

constexpr std::uint64_t kLastNumberedName = 9999;

// What the source checks learn, for the destination checks and the result.
struct CheckedSource {
    std::string path;  // normalised
    // Compared with the destination's volume, since a rename cannot cross volumes.
    dev_t device = 0;
    std::uint64_t size_bytes = 0;
    filesystem::SafetyLevel safety = filesystem::SafetyLevel::Safe;
};

struct CheckedDestination {
    std::string folder;  // normalised
    std::string name;
};

error::AppError blocked(std::string message) { return error::make_error(ErrorKind::BlockedPath, std::move(message)); }
error::AppError protected_path(std::string message) {
    return error::make_error(ErrorKind::ProtectedPath, std::move(message));
}

// Two reasons "a" and "b" become "a; b"; an empty list gives an empty text.
std::string joined_reasons(const std::vector<std::string>& reasons) {
    std::string joined;
    for (const std::string& reason : reasons) {
        if (!joined.empty()) joined += "; ";
        joined += reason;
    }
    return joined;
}

float clamped_confidence(float confidence) {
    // NaN has to be caught here, as it would pass both the comparison and std::min. Infinity also
    // becomes 0, not 1, while a finite 1.7 becomes 1.
    if (!std::isfinite(confidence) || confidence < 0) return 0;
    return std::min(confidence, 1.0F);
}

// The shortest decimal text that reads back as the same float, as a JSON
// number: written as a double, 0.9F would show as 0.8999999761581421.
nlohmann::ordered_json confidence_json(float confidence) {
    std::array<char, 32> text{};
    // One byte is held back for the terminator that strtod needs, because to_chars writes none.
    // 0.9F becomes the text "0.9" and then the double nearest to 0.9.
    const auto written = std::to_chars(text.data(), text.data() + text.size() - 1, confidence);
    *written.ptr = '\0';
    return std::strtod(text.data(), nullptr);
}

// "report.pdf" -> ("report", "pdf"); "notes" -> ("notes", none).
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
    const auto extension = support::lexical_extension(name);
    if (!extension) return {name, std::nullopt};
    // The extra 1 drops the dot: "report.pdf" has 10 characters and its extension 3, so the stem
    // is the first 6.
    return {name.substr(0, name.size() - extension->size() - 1), extension};
}

std::string numbered_name(std::string_view name, std::string_view number) {
    const auto [stem, extension] = split_name(name);
    // The number goes before the extension so the file keeps its type: "report.pdf" with "2" gives
    // "report 2.pdf", and "notes" gives "notes 2".
    return extension ? fmt::format("{} {}.{}", stem, number, *extension) : fmt::format("{} {}", stem, number);
}

// Trailing separators are not part of the name: "/a/b/" is "b" in "/a".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

tl::expected<CheckedSource, error::AppError> check_source(const filesystem::SafetyPolicy& policy,
                                                          std::string_view source,
                                                          std::unordered_set<std::string>& seen_sources) {
    auto normalized = support::normalize_absolute_path(source);
    if (!normalized) return tl::unexpected(error::invalid_path_error("source is not a valid path"));
    // The plan, the history and undo carry paths as text: a replaced byte would name another file.
    if (error::display_text(*normalized) != *normalized) {
        return tl::unexpected(error::invalid_path_error("path is not valid UTF-8"));
    }
    // The normalised path is recorded, so two spellings of one file count as a repeat. It is
    // recorded before the later checks, so a second mention is refused as a repeat even when the
    // first was refused for another reason.
    if (!seen_sources.insert(*normalized).second) {
        return tl::unexpected(error::invalid_argument_error("file appears more than once in the plan"));
    }
    const auto metadata = filesystem::read_own_metadata(*normalized);
    if (!metadata) return tl::unexpected(metadata.error());
    // A package is a folder on disk but moves as one item, so it is let through where other
    // folders are refused.
    const bool is_package = S_ISDIR(metadata->stx_mode) && filesystem::is_package_path(*normalized);
    if (!S_ISREG(metadata->stx_mode) && !is_package) {
        return tl::unexpected(error::invalid_argument_error("only files can be organized"));
    }
    const filesystem::PathSafety verdict =
        filesystem::classify_path_safety(policy, *normalized, filesystem::SafetyPurpose::Organize);
    // Levels are compared by rank: Review and whatever ranks below it may be planned, and a higher
    // level is refused with the policy's reasons.
    if (verdict.level > filesystem::SafetyLevel::Review) {
        return tl::unexpected(protected_path(joined_reasons(verdict.reasons)));
    }
    // The metadata gives the device as major and minor numbers; makedev joins them into the dev_t
    // form that stat reports for the destination.
    return CheckedSource{std::move(*normalized), makedev(metadata->stx_dev_major, metadata->stx_dev_minor),
                         metadata->stx_size, verdict.level};
}

// The volume the destination folder will be on: that of its nearest existing
// folder, links followed.
std::optional<dev_t> destination_device(std::string_view folder) {
    std::string current(folder);
    while (true) {
        struct stat status{};
        // For a planned folder /home/u/Downloads/Images that does not exist yet, stat fails and
        // the next round asks about /home/u/Downloads. A stat failure of another kind also moves
        // one level up.
        if (::stat(current.c_str(), &status) == 0) return status.st_dev;
        // The root is its own parent here, so without this exit a failing stat on "/" would loop
        // forever.
        if (current == "/") return std::nullopt;
        current = std::string(support::lexical_parent_or_root(current));
    }
}

void count_operations(OrganizationPlan& plan) {
    plan.valid_count = static_cast<std::uint64_t>(
        std::count_if(plan.operations.begin(), plan.operations.end(), [](const auto& op) { return op.valid; }));
    // Taken as the remainder, so the two counts add up to the number of operations.
    plan.rejected_count = plan.operations.size() - plan.valid_count;
}

}  // namespace

std::optional<error::AppError> check_destination_folder(const filesystem::SafetyPolicy& policy,
                                                        std::string_view folder, std::string_view home,
                                                        std::span<const std::string> data_dir_forms) {
    // The home test comes first because the Library and hidden-name tests below work on the part
    // of the path under home.
    const auto below_home = support::relative_below(folder, home);
    if (!below_home) return blocked("destination must be inside your home folder");
    if (below_home->empty()) return blocked("destination cannot be your home folder itself");
    const bool in_data_dir = std::any_of(data_dir_forms.begin(), data_dir_forms.end(), [&](const std::string& data) {
        // A match with nothing below it counts too, so the data folder itself is refused along
        // with its contents.
        return support::relative_below(folder, data).has_value();
    });
    // Only the first name under home is compared: "Library/Caches" is refused, while
    // "Projects/Library" passes this test. Without a slash, find returns npos and substr keeps the
    // whole name.
    const bool in_library = below_home->substr(0, below_home->find('/')) == "Library";
    if (in_library || in_data_dir) {
        return blocked("destination is inside a folder that applications manage");
    }
    bool hidden = false;
    // Every name on the way is looked at, so "Documents/.store/a" is refused although its last
    // folder is not hidden.
    support::for_each_name(*below_home, [&](std::string_view name) { hidden = hidden || name.starts_with('.'); });
    if (hidden) return blocked("destination is a hidden folder");
    if (const auto repository = filesystem::find_repository_root(policy, folder)) {
        return protected_path(fmt::format("destination is inside a source repository ({})", *repository));
    }
    return std::nullopt;
}

namespace {

tl::expected<CheckedDestination, error::AppError> check_destination(const filesystem::SafetyPolicy& policy,
                                                                    std::string_view destination,
                                                                    const CheckedSource& source) {
    const std::string_view trimmed = without_trailing_slashes(destination);
    const auto parent = support::lexical_parent(trimmed);
    if (!parent) return tl::unexpected(error::invalid_path_error("destination has no folder"));
    // Only the folder part is normalised. The file name stays as written and is judged on its own
    // further down.
    auto folder = support::normalize_absolute_path(*parent);
    if (!folder) return tl::unexpected(error::invalid_path_error("destination must be absolute"));
    const std::string& home = policy.home_forms().front();
    if (auto refused = check_destination_folder(policy, *folder, home, policy.data_dir_forms())) {
        return tl::unexpected(std::move(*refused));
    }
    // This matters for packages, which are folders: renaming one to a place inside itself cannot
    // work. A destination folder equal to the source is refused as well.
    if (support::relative_below(*folder, source.path)) {
        return tl::unexpected(error::invalid_path_error("cannot move a file into itself"));
    }
    const std::string_view name = trimmed.substr(trimmed.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        return tl::unexpected(error::invalid_path_error("destination has no file name"));
    }
    if (name.starts_with('.') || name.find('/') != std::string_view::npos) {
        return tl::unexpected(error::invalid_path_error("invalid destination name"));
    }
    // This must come before a free name is looked for. Otherwise the file would count as occupying
    // its own destination, and a file already in place would be renamed to something like "report
    // 2.pdf".
    if (support::join_path(*folder, name) == source.path) {
        return tl::unexpected(error::invalid_argument_error("file is already in place"));
    }
    // An unknown volume is an empty optional, which never equals a device number, so it is refused
    // too.
    if (destination_device(*folder) != source.device) {
        return tl::unexpected(error::invalid_path_error("moves across volumes are not supported"));
    }
    return CheckedDestination{std::move(*folder), std::string(name)};
}

// The candidate, or the next numbered name that is free on disk and not yet planned.
std::pair<std::string, bool> final_destination(const CheckedDestination& destination,
                                               const std::unordered_set<std::string>& planned) {
    const std::string candidate = support::join_path(destination.folder, destination.name);
    // The flag in the reply tells whether the name differs from the one asked for, and becomes the
    // operation's renamed.
    if (!filesystem::entry_exists(candidate) && !planned.contains(candidate)) return {candidate, false};
    std::string chosen = unique_free_path(candidate);
    // unique_free_path sees only the disk, so names given to earlier moves are skipped here. If
    // "a.pdf" is on disk and "a 2.pdf" is planned, the first try and counter 2 both give "a
    // 2.pdf", and counter 3 gives "a 3.pdf".
    for (std::uint64_t counter = 2; planned.contains(chosen); ++counter) {
        chosen = unique_free_path(
            support::join_path(destination.folder, numbered_name(destination.name, std::to_string(counter))));
    }
    return {chosen, true};
}

PlanOperation rejected(PlanOperation operation, const error::AppError& error) {
    // The details of a checked move are reset, while index, source, destination and reason stay so
    // the user can see what was refused. The safety becomes Blocked whichever check failed.
    operation.valid = false;
    operation.renamed = false;
    operation.size_bytes = 0;
    operation.safety = filesystem::SafetyLevel::Blocked;
    operation.rejection = error::format_app_error(error);
    return operation;
}

}  // namespace

std::vector<PlanOperation> validate_plan_operations(const filesystem::SafetyPolicy& policy,
                                                    const std::vector<ProposedMove>& moves) {
    // Both sets live for one call, so repeats and name clashes are found within one list of moves,
    // not across plans.
    std::unordered_set<std::string> seen_sources;
    std::unordered_set<std::string> planned;
    std::vector<PlanOperation> operations;
    operations.reserve(moves.size());
    for (const ProposedMove& move : moves) {
        PlanOperation operation;
        // Refused moves are pushed as well, so the current size is the position of this move in
        // the input.
        operation.index = operations.size();
        operation.source = error::display_text(move.source);
        operation.destination = error::display_text(move.destination);
        // Text is made valid first and then cut by whole characters, so the cut cannot leave half
        // a UTF-8 sequence.
        operation.reason =
            std::string(support::first_scalar_values(error::display_text(move.reason), kMaxReasonCharacters));
        operation.confidence = clamped_confidence(move.confidence);
        // The source goes in as its original bytes, not as operation.source: the display text has
        // bad bytes already replaced, and the UTF-8 check would find nothing.
        auto source = check_source(policy, move.source, seen_sources);
        if (!source) {
            operations.push_back(rejected(std::move(operation), source.error()));
            continue;
        }
        // The destination is checked as the user reads it.
        auto destination = check_destination(policy, operation.destination, *source);
        if (!destination) {
            operations.push_back(rejected(std::move(operation), destination.error()));
            continue;
        }
        auto [final_path, renamed] = final_destination(*destination, planned);
        // Only an accepted move claims its name, so a refused one does not push later files to a
        // higher number.
        planned.insert(final_path);
        operation.destination = std::move(final_path);
        operation.renamed = renamed;
        operation.size_bytes = source->size_bytes;
        operation.safety = source->safety;
        operation.valid = true;
        operations.push_back(std::move(operation));
    }
    return operations;
}

std::string unique_free_path(std::string_view path) {
    const std::string original(path);
    if (!filesystem::entry_exists(original)) return original;
    const std::string folder(support::lexical_parent_or_root(path));
    // Each candidate is built from the original name, so numbers do not pile up: "a.pdf" leads to
    // "a 2.pdf", then "a 3.pdf". A name that already ends in a number gets another, as in "a 2
    // 2.pdf".
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (std::uint64_t number = 2; number <= kLastNumberedName; ++number) {
        std::string candidate = support::join_path(folder, numbered_name(name, std::to_string(number)));
        // Free means free at this moment; nothing holds the name until the move is carried out.
        if (!filesystem::entry_exists(candidate)) return candidate;
    }
    return support::join_path(folder, numbered_name(name, support::new_uuid_v4()));
}

ProposedMove proposed_move_of(const PlanOperation& operation) {
    // For a valid operation the destination is the final path, so a new check starts from the
    // numbered name and not from the one first proposed.
    return {operation.source, operation.destination, operation.reason, operation.confidence};
}

OrganizationPlan build_organization_plan(std::string origin, OrganizerFolder folder,
                                         std::optional<std::string> instruction, std::optional<std::string> summary,
                                         std::vector<PlanOperation> operations, std::vector<std::string> data_sent) {
    // Members are filled in declared order; the two zeros are the counts, which count_operations
    // sets from the operations just moved in.
    OrganizationPlan plan{support::new_uuid_v4(), std::move(origin), folder, std::move(instruction),
                          std::move(summary), support::now_rfc3339(), std::move(operations), 0, 0,
                          std::move(data_sent)};
    count_operations(plan);
    return plan;
}

nlohmann::ordered_json write_organization_plan_json(const OrganizationPlan& plan) {
    nlohmann::ordered_json operations = nlohmann::ordered_json::array();
    for (const PlanOperation& operation : plan.operations) {
        nlohmann::ordered_json item;
        item["index"] = operation.index;
        item["source"] = operation.source;
        item["destination"] = operation.destination;
        item["reason"] = operation.reason;
        item["confidence"] = confidence_json(operation.confidence);
        item["sizeBytes"] = operation.size_bytes;
        item["safety"] = filesystem::safety_level_text(operation.safety);
        item["valid"] = operation.valid;
        // Absent optional values are written as null, so the key is present in every item.
        item["rejection"] = operation.rejection ? nlohmann::ordered_json(*operation.rejection) : nullptr;
        item["renamed"] = operation.renamed;
        operations.push_back(std::move(item));
    }
    nlohmann::ordered_json json;
    json["id"] = plan.id;
    json["origin"] = plan.origin;
    json_write_folder_field(json, plan.folder);
    json["instruction"] = plan.instruction ? nlohmann::ordered_json(*plan.instruction) : nullptr;
    json["summary"] = plan.summary ? nlohmann::ordered_json(*plan.summary) : nullptr;
    json["createdAt"] = plan.created_at;
    json["operations"] = std::move(operations);
    json["validCount"] = plan.valid_count;
    json["rejectedCount"] = plan.rejected_count;
    json["dataSent"] = plan.data_sent;
    return json;
}

void PlanCache::cache(const OrganizationPlan& plan) {
    const std::lock_guard lock(mutex_);
    // A new version of a plan goes in front of its older entry, which stays until it is pushed out
    // or forgotten. The plan beyond the sixteenth drops off the back.
    plans_.push_front(plan);
    while (plans_.size() > kMaxCachedPlans) plans_.pop_back();
}

std::optional<OrganizationPlan> PlanCache::find(std::string_view id) const {
    const std::lock_guard lock(mutex_);
    // The search runs from the newest entry, so of several versions with one id the latest is
    // found. The caller gets a copy and can change it without holding the lock.
    const auto found = std::find_if(plans_.begin(), plans_.end(), [&](const auto& plan) { return plan.id == id; });
    if (found == plans_.end()) return std::nullopt;
    return *found;
}

void PlanCache::forget(std::string_view id) {
    const std::lock_guard lock(mutex_);
    // Every version with this id has to go; removing just the newest would let find return an
    // older one.
    std::erase_if(plans_, [&](const OrganizationPlan& plan) { return plan.id == id; });
}

std::size_t PlanCache::size() const {
    const std::lock_guard lock(mutex_);
    return plans_.size();
}

error::Result<OrganizationPlan> revalidate_organization_plan(const filesystem::SafetyPolicy& policy, PlanCache& cache,
                                                            std::string_view id) {
    // This is a private copy, so its operations can be moved out below while the cached version
    // stays whole.
    auto plan = cache.find(id);
    if (!plan) return error::fail(error::make_error(ErrorKind::NotFound));
    std::vector<PlanOperation> kept;
    std::vector<ProposedMove> moves;
    std::vector<std::uint64_t> indexes;
    for (PlanOperation& operation : plan->operations) {
        if (operation.valid) {
            moves.push_back(proposed_move_of(operation));
            indexes.push_back(operation.index);
        } else {
            // A rejected operation is not tried again, so once refused it stays refused through
            // later revalidations of the same plan.
            kept.push_back(std::move(operation));
        }
    }
    std::vector<PlanOperation> checked = validate_plan_operations(policy, moves);
    // Validation numbers its results from 0, so the plan's own numbers are put back. With 0 and 2
    // valid and 1 rejected, the results 0 and 1 become 0 and 2, and the sort below puts 1 between
    // them.
    for (std::size_t at = 0; at < checked.size(); ++at) checked[at].index = indexes[at];
    checked.insert(checked.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    std::stable_sort(checked.begin(), checked.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    plan->operations = std::move(checked);
    // A move that was valid may have been refused now, so the counts are taken again before the
    // plan is cached.
    count_operations(*plan);
    // Caching copies the plan, so it has to happen before the plan is moved into the reply.
    cache.cache(*plan);
    return std::move(*plan);
}

}  // namespace velmor::organizer
