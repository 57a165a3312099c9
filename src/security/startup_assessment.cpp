#include "security/startup_assessment.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <glib.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "error/error.hpp"
#include "support/uuid.hpp"
#include "support/wording.hpp"

namespace velmor::security {
namespace {

// Where a program that starts by itself should not live.
//
// | macOS                                              | Linux                 |
// |----------------------------------------------------|-----------------------|
// | /tmp/, /private/tmp/, /var/tmp/, /private/var/tmp/ | /tmp/, /var/tmp/      |
// | /private/var/folders/ (per-user temporary folders) | /dev/shm/, /run/user/ |
// | /Users/Shared/ as a prefix or anywhere             | none                  |
// | a hidden component                                 | the same rule         |
constexpr std::array<std::string_view, 4> kRiskyPrefixes{"/tmp/", "/var/tmp/", "/dev/shm/", "/run/user/"};

bool is_privileged(StartupCategory category) noexcept {
    switch (category) {
        case StartupCategory::launch_daemon:
        case StartupCategory::system_extension:
        case StartupCategory::kernel_extension:
        case StartupCategory::security_agent_plugin:
        case StartupCategory::authorization_plugin: return true;
        default: return false;
    }
}

std::string_view why_not_text(StartupCategory category) noexcept {
    switch (category) {
        case StartupCategory::launch_agent:
        case StartupCategory::launch_daemon:
            return support::linux_wording(
                "This one lives outside your own Library, so changing it needs an administrator. Use the app that "
                "installed it, or remove it in Terminal.");
        case StartupCategory::cron_job:
        case StartupCategory::periodic_script: return "Scheduled scripts are edited with crontab, not switched off.";
        case StartupCategory::shell_profile:
            return "This is a line in a file you own and edit yourself \u2014 open it and delete the line.";
        default:
            return support::linux_wording(
                "macOS does not offer an off switch for this kind of item. Remove the software that installed it.");
    }
}

std::string lower_case(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result = lowered != nullptr ? lowered : std::string(text);
    g_free(lowered);
    return result;
}

std::string with(std::string_view part_text, auto&&... values) {
    return fmt::format(fmt::runtime(support::linux_wording(part_text)), std::forward<decltype(values)>(values)...);
}

}  // namespace

bool is_risky_location(std::string_view program) noexcept {
    for (std::string_view prefix : kRiskyPrefixes) {
        if (program.starts_with(prefix)) return true;
    }
    for (const auto& component : std::filesystem::path(program)) {
        const std::string name = component.string();
        if (name.size() > 1 && name.front() == '.' && name != "..") return true;
    }
    return false;
}

Severity startup_severity(StartupCategory category, SignatureTrust trust, bool risky) noexcept {
    switch (trust) {
        case SignatureTrust::Apple:
        case SignatureTrust::Identified:
        case SignatureTrust::Missing: return risky ? Severity::Medium : Severity::Info;
        case SignatureTrust::AdHoc:
        case SignatureTrust::Unsigned:
        case SignatureTrust::Unknown:
            if (risky) return Severity::High;
            return is_privileged(category) ? Severity::Medium : Severity::Low;
        case SignatureTrust::Invalid: return Severity::High;
        case SignatureTrust::NotCode: return Severity::Info;
    }
    return Severity::Info;
}

namespace {

bool program_exists(const std::string& program) {
    struct stat metadata {};
    return ::stat(program.c_str(), &metadata) == 0;
}

// `known`: the package check's answers already asked for in one batch.
StartupItem assess(const StartupCandidate& candidate, const StartupAssessor& assessor,
                   const std::map<std::string, CodeSignatureCheck>& known) {
    StartupItem item;
    if (!program_exists(candidate.program)) {
        item.trust = SignatureTrust::Missing;
    } else if (candidate.check_signature) {
        const auto found = known.find(candidate.program);
        CodeSignatureCheck check = found != known.end() ? found->second
                                                        : assessor.program_trust.verify_code_signature(candidate.program);
        item.trust = classify_signature_trust(check, assessor.system_vendor);
        item.authority = std::move(check.authority);
    } else {
        item.trust = SignatureTrust::NotCode;
    }
    item.risky_location = is_risky_location(candidate.program);
    item.can_disable = is_own_launch_agent(candidate.category, candidate.path, assessor.context);
    item.id = support::new_uuid_v4();
    item.path = error::display_text(candidate.path);
    if (!item.can_disable) item.why_not = std::string(why_not_text(candidate.category));
    item.severity = startup_severity(candidate.category, item.trust, item.risky_location);
    switch (item.trust) {
        case SignatureTrust::AdHoc:
        case SignatureTrust::Unsigned:
        case SignatureTrust::Invalid:
        case SignatureTrust::Unknown:
        case SignatureTrust::NotCode: item.needs_review = true; break;
        default: item.needs_review = item.risky_location; break;
    }
    item.program = candidate.program;
    item.label = candidate.label;
    item.disabled = candidate.disabled;
    item.category = candidate.category;
    return item;
}

}  // namespace

StartupItem assess_startup_candidate(const StartupCandidate& candidate, const StartupAssessor& assessor) {
    return assess(candidate, assessor, {});
}

std::vector<StartupItem> assess_startup_candidates(const std::vector<StartupCandidate>& candidates,
                                                   const StartupAssessor& assessor) {
    // One batch of package-tool runs answers for every program to check, where
    // asking one program at a time would start several tools per program.
    std::vector<std::string> programs;
    for (const StartupCandidate& candidate : candidates) {
        if (candidate.check_signature && program_exists(candidate.program)) programs.push_back(candidate.program);
    }
    std::ranges::sort(programs);
    programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
    std::vector<CodeSignatureCheck> checks = assessor.program_trust.verify_code_signatures(programs);
    std::map<std::string, CodeSignatureCheck> known;
    for (std::size_t index = 0; index < programs.size() && index < checks.size(); ++index) {
        known.emplace(std::move(programs[index]), std::move(checks[index]));
    }
    std::vector<StartupItem> items(candidates.size());
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, candidates.size(),
                          [&](std::size_t index) { items[index] = assess(candidates[index], assessor, known); });
    });
    std::ranges::stable_sort(items, [](const StartupItem& left, const StartupItem& right) {
        if (left.severity != right.severity) return left.severity > right.severity;
        const std::string_view left_label = category_label(left.category);
        const std::string_view right_label = category_label(right.category);
        if (left_label != right_label) return left_label < right_label;
        return left.label < right.label;
    });
    return items;
}

std::vector<StartupItem> collect_startup_items(const StartupAssessor& assessor) {
    return assess_startup_candidates(read_startup_candidates(assessor.context), assessor);
}

std::pair<std::string, std::string> describe_startup_findings(const StartupItem& item) {
    const std::string_view label = category_label(item.category);
    const std::string lower = lower_case(label);
    const std::string_view why = category_explanation(item.category);
    const std::string program = error::display_text(item.program);
    if (item.trust == SignatureTrust::Invalid) {
        return {with("{} was modified after it was signed", label),
                with("`{}` carries a signature that no longer matches its contents, which means it was changed after "
                     "the developer signed it. {} Reinstall it from the developer, or remove it.",
                     program, why)};
    }
    if (item.trust == SignatureTrust::Missing) {
        return {with("Orphaned {}", lower),
                with("This {} points at `{}`, which no longer exists. It is usually left behind by software that was "
                     "removed. {}",
                     lower, program, why)};
    }
    if (item.risky_location) {
        return {with("{} runs from a hidden or temporary location", label),
                with("This {} starts `{}` automatically. {} Legitimate software is not installed in hidden or "
                     "temporary folders, so this is worth identifying before you keep it.",
                     lower, program, why)};
    }
    switch (item.trust) {
        case SignatureTrust::AdHoc:
            return {with("{} is signed, but anonymously", label),
                    with("`{}` carries a signature with no developer identity attached, which anyone can produce. {} "
                         "It gives you none of the accountability a Developer ID signature does.",
                         program, why)};
        case SignatureTrust::Unsigned:
            return {with("{} nobody is accountable for", label),
                    with("`{}` is not code-signed, so macOS cannot tell you who wrote it and Apple cannot revoke it. "
                         "{} That is normal for software you built yourself, and a warning sign for anything else.",
                         program, why)};
        case SignatureTrust::Unknown:
            return {with("{} could not be verified", label),
                    with("macOS could not establish who signed `{}`. {} This can simply mean the check needs Full "
                         "Disk Access.",
                         program, why)};
        case SignatureTrust::NotCode:
            return {with("{} runs a script", label),
                    with("`{}` is a script rather than a signed program, so no signature can vouch for it. {} Open it "
                         "and read it if you do not recognise it.",
                         program, why)};
        default: return {with("{} to review", label), with("`{}` starts automatically. {}", program, why)};
    }
}

std::vector<Detection> startup_item_detections(const std::vector<StartupItem>& items) {
    std::vector<Detection> detections;
    for (const StartupItem& item : items) {
        if (item.disabled || !(item.needs_review || item.trust == SignatureTrust::Missing)) continue;
        auto [title, explanation] = describe_startup_findings(item);
        Detection detection = new_detection(item.path, DetectionClass::Suspicious, std::move(title),
                                            std::move(explanation), "persistence", item.severity, std::nullopt, 0);
        detection.id = item.id;
        detections.push_back(std::move(detection));
    }
    return detections;
}

nlohmann::ordered_json startup_item_json(const StartupItem& item) {
    nlohmann::ordered_json json;
    json["id"] = item.id;
    json["category"] = category_name(item.category);
    json["path"] = item.path;
    json["program"] = error::display_text(item.program);
    json["label"] = error::display_text(item.label);
    json["trust"] = trust_name(item.trust);
    json["trustLabel"] = trust_label(item.trust);
    json["authority"] = item.authority ? nlohmann::ordered_json(*item.authority) : nullptr;
    json["riskyLocation"] = item.risky_location;
    json["severity"] = severity_name(item.severity);
    json["disabled"] = item.disabled;
    json["canDisable"] = item.can_disable;
    json["whyNot"] = item.why_not ? nlohmann::ordered_json(*item.why_not) : nullptr;
    json["needsReview"] = item.needs_review;
    return json;
}

nlohmann::ordered_json startup_inventory_json(const std::vector<StartupItem>& items) {
    std::size_t accountable = 0;
    std::size_t needs_review = 0;
    std::size_t orphaned = 0;
    std::map<StartupCategory, std::size_t> per_category;
    nlohmann::ordered_json item_list = nlohmann::ordered_json::array();
    for (const StartupItem& item : items) {
        const bool vouched = item.trust == SignatureTrust::Apple || item.trust == SignatureTrust::Identified;
        if (vouched && !item.risky_location) ++accountable;
        if (item.needs_review) ++needs_review;
        if (item.trust == SignatureTrust::Missing) ++orphaned;
        ++per_category[item.category];
        item_list.push_back(startup_item_json(item));
    }
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const auto& [category, count] : per_category) {
        nlohmann::ordered_json entry;
        entry["category"] = category_name(category);
        entry["label"] = category_label(category);
        entry["why"] = category_explanation(category);
        entry["count"] = count;
        categories.push_back(std::move(entry));
    }
    nlohmann::ordered_json reply;
    reply["total"] = items.size();
    reply["accountable"] = accountable;
    reply["needsReview"] = needs_review;
    reply["orphaned"] = orphaned;
    reply["locationsChecked"] = kStartupLocations.size();
    reply["categories"] = std::move(categories);
    reply["items"] = std::move(item_list);
    return reply;
}

}  // namespace velmor::security
