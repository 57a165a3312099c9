#include "cleanup/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <nlohmann/json.hpp>

#include "cleanup/execute.hpp"
#include "jobs/progress.hpp"
#include "storage/location_measure.hpp"

namespace velmor::cleanup {
namespace {

// Allocated bytes of an item, a folder measured by every worker of the arena
// at once, as the storage job measures: a preview of a large folder is still
// a reply on the command thread. Unreadable entries are not counted.
std::uint64_t measure_item(const std::string& path) {
    jobs::JobProgress progress("", "cleanup_preview", nullptr, std::make_shared<jobs::JobControl>());
    return storage::measure_location(path, progress).value_or(0);
}

CleanupPreviewItem evaluate_one(const std::string& path, const filesystem::SafetyPolicy& policy,
                                const platform::Trash& trash, filesystem::SafetyPurpose purpose) {
    CleanupPreviewItem item;
    struct stat status{};
    item.exists = ::lstat(path.c_str(), &status) == 0;
    // The execution's own rule, so the preview never promises what the execution refuses.
    filesystem::PathSafety verdict = judge_cleanup_item(policy, trash, path, purpose);
    item.level = verdict.level;
    item.reasons = std::move(verdict.reasons);
    // A blocked item is refused whatever its size, and may be the whole disk: it is not measured.
    if (item.exists && item.level != filesystem::SafetyLevel::Blocked) {
        item.size_bytes = measure_item(path);
        item.allowed = item.level == filesystem::SafetyLevel::Safe || item.level == filesystem::SafetyLevel::Review;
    }
    item.path = error::display_text(path);
    return item;
}

nlohmann::ordered_json item_json(const CleanupPreviewItem& item) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = item.path;
    json["sizeBytes"] = item.size_bytes;
    json["level"] = filesystem::safety_level_text(item.level);
    json["reasons"] = item.reasons;
    json["allowed"] = item.allowed;
    json["exists"] = item.exists;
    return json;
}

}  // namespace

std::vector<CleanupPreviewItem> evaluate_cleanup_preview_items(const std::vector<std::string>& paths,
                                                               const filesystem::SafetyPolicy& policy,
                                                               const platform::Trash& trash,
                                                               filesystem::SafetyPurpose purpose) {
    // Sized in advance and written by index: the order is the input order
    // whatever the order in which the measurements finish.
    std::vector<CleanupPreviewItem> items(paths.size());
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size(), 1), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                items[i] = evaluate_one(paths[i], policy, trash, purpose);
        });
    });
    return items;
}

error::Result<nlohmann::ordered_json> preview_cleanup(const filesystem::SafetyPolicy& policy,
                                                      const platform::Trash& trash,
                                                      const std::vector<std::string>& paths) {
    auto selection = normalize_cleanup_selection(paths);
    if (!selection) return error::fail(std::move(selection.error()));
    const std::vector<CleanupPreviewItem> items =
        evaluate_cleanup_preview_items(*selection, policy, trash, filesystem::SafetyPurpose::Cleanup);

    std::uint64_t total_bytes = 0;
    std::uint64_t allowed = 0;
    filesystem::SafetyLevel risk = filesystem::SafetyLevel::Safe;
    nlohmann::ordered_json item_list = nlohmann::ordered_json::array();
    for (const CleanupPreviewItem& item : items) {
        if (item.allowed) {
            total_bytes += item.size_bytes;
            ++allowed;
            risk = std::max(risk, item.level);
        }
        item_list.push_back(item_json(item));
    }
    const std::uint64_t excluded = items.size() - allowed;
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    if (excluded > 0) {
        warnings.push_back(fmt::format("{} item(s) are protected, blocked or missing and will be skipped.", excluded));
    }

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["totalBytes"] = total_bytes;
    reply["itemCount"] = allowed;
    reply["estimatedRisk"] = filesystem::safety_level_text(risk);
    reply["requiresReviewAcknowledgement"] = risk == filesystem::SafetyLevel::Review;
    reply["reversible"] = true;
    reply["items"] = std::move(item_list);
    reply["excludedCount"] = excluded;
    reply["warnings"] = std::move(warnings);
    return reply;
}

}  // namespace velmor::cleanup
