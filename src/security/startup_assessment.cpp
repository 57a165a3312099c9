/*
 * Turns startup candidates into StartupItem records with a trust level, a location flag and a
 * severity, then renders those records as scan findings and as the JSON inventory. A batch first
 * asks the package check about the existing paths in one go and keeps the answers in a map; assess
 * then judges the candidates in parallel against that map, and a stable sort puts the gravest
 * first. Within assess the weakest program decides the trust, an unchanged vendor copy may replace
 * a NotCode verdict, and only then are severity and the review flag derived. The description,
 * detection and JSON functions work from the finished items alone.
 */
#include "security/startup_assessment.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <glib.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "error/error.hpp"
#include "filesystem/file_compare.hpp"
#include "security/network_assessment.hpp"
#include "support/uuid.hpp"

namespace velmor::security {
namespace {

// Weighs only on code that nobody vouches for and that sits in a normal place: startup_severity
// gives it Medium in these categories and Low in the others. A category not listed here falls to
// the lower grade.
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

// assess asks for this only when can_disable is false, so the launch_agent text is shown for
// agents that is_own_launch_agent did not accept. The texts go to the user unchanged.
std::string_view why_not_text(StartupCategory category) noexcept {
    switch (category) {
        case StartupCategory::launch_agent:
        case StartupCategory::launch_daemon:
            return "This one lives outside your own settings folders, so changing it needs an administrator. Use "
                   "the app that installed it, or remove it in a terminal.";
        case StartupCategory::cron_job:
        case StartupCategory::periodic_script: return "Scheduled scripts are edited with crontab, not switched off.";
        case StartupCategory::shell_profile:
            return "This is a line in a file you own and edit yourself \u2014 open it and delete the line.";
        default:
            return "The system does not offer an off switch for this kind of item. Remove the software that "
                   "installed it.";
    }
}

// Uses GLib because category labels are UTF-8, which a byte-wise tolower would not handle. GLib
// allocates the result, so it is copied into a std::string and released with g_free, which accepts
// null.
std::string lower_case(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result = lowered != nullptr ? lowered : std::string(text);
    g_free(lowered);
    return result;
}

// fmt::runtime gives up the compile-time check of the format string. A text with more placeholders
// than values throws fmt::format_error when it is used, so keep the braces and the arguments in
// step when editing a message.
std::string with(std::string_view text, auto&&... values) {
    return fmt::format(fmt::runtime(text), std::forward<decltype(values)>(values)...);
}

}  // namespace

// Where a program that starts by itself should not live. On Linux these are
// the places a long-running program should not live either: what
// classify_program_location does not call normal.
//
// | macOS                                              | Linux                 |
// |----------------------------------------------------|-----------------------|
// | /tmp/, /private/tmp/, /var/tmp/, /private/var/tmp/ | /tmp/, /var/tmp/      |
// | /private/var/folders/ (per-user temporary folders) | /dev/shm/, /run/user/ |
// | /Users/Shared/ as a prefix or anywhere             | none                  |
// | a hidden component                                 | the same rule         |
bool is_risky_location(std::string_view program) noexcept {
    // Every answer other than normal counts as risky, so a value added to ProgramLocation is risky
    // here until this test says otherwise.
    return classify_program_location(program) != ProgramLocation::normal;
}

// Combines who vouches for the program with where it lives. Code that is vouched for, or missing,
// goes from Info to Medium in a risky place. Code without a known signer starts at Low or Medium
// and goes to High there. A broken seal is High anywhere and NotCode is Info anywhere.
Severity startup_severity(StartupCategory category, SignatureTrust trust, bool risky) noexcept {
    switch (trust) {
        case SignatureTrust::Apple:
        case SignatureTrust::Identified:
        case SignatureTrust::Missing: return risky ? Severity::Medium : Severity::Info;
        case SignatureTrust::AdHoc:
        case SignatureTrust::Unsigned:
        case SignatureTrust::Unknown:
            // Location is tested first and outweighs the category: an Unsigned launch_agent under
            // /tmp is High, while an Unsigned launch_daemon in a normal place is Medium and a
            // launch_agent there is Low.
            if (risky) return Severity::High;
            return is_privileged(category) ? Severity::Medium : Severity::Low;
        case SignatureTrust::Invalid: return Severity::High;
        case SignatureTrust::NotCode: return Severity::Info;
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler with that warning on can point out a new SignatureTrust left without a case.
    return Severity::Info;
}

namespace {

// A program is there when its path, an absolute one, can be examined: a bare
// name no search found names no file.
bool program_exists(const std::string& program) {
    // stat follows links, so a link whose target is gone reads as absent, and so does a path that
    // stat fails on for another reason. An empty string fails the slash test before stat is
    // called.
    struct stat metadata {};
    return program.starts_with("/") && ::stat(program.c_str(), &metadata) == 0;
}

// Higher vouches for less. An item that runs several programs is trusted no
// more than the weakest of them.
int weakness(SignatureTrust trust) noexcept {
    // The numbers matter only relative to each other, for the comparison in judge_programs.
    // Missing ranks above NotCode, so an item with one readable script and one vanished program is
    // reported as orphaned rather than as a script.
    switch (trust) {
        case SignatureTrust::Apple: return 0;
        case SignatureTrust::Identified: return 1;
        case SignatureTrust::NotCode: return 2;
        case SignatureTrust::Missing: return 3;
        case SignatureTrust::AdHoc: return 4;
        case SignatureTrust::Unknown: return 5;
        case SignatureTrust::Unsigned: return 6;
        case SignatureTrust::Invalid: return 7;
    }
    // A value outside the enumerators ranks with Invalid, so it can't hide behind a better
    // program.
    return 7;
}

// The verdict on one file. The path travels with it because the weakest program, not necessarily
// the candidate's main one, is what the item finally shows.
struct Judgement {
    std::string program;
    SignatureTrust trust = SignatureTrust::NotCode;
    std::optional<std::string> authority;
};

using KnownChecks = std::map<std::string, CodeSignatureCheck>;

// Prefers the batch answer and runs a single query only for a path the map lacks. The answer is
// returned by value, so judge may move the authority out of it while the shared map stays intact
// for other candidates.
CodeSignatureCheck package_check(const std::string& path, const StartupAssessor& assessor, const KnownChecks& known) {
    const auto found = known.find(path);
    return found != known.end() ? found->second : assessor.program_trust.verify_code_signature(path);
}

// Code is judged by its seal. A script or a configuration file has none of
// its own, but when the package system installed it and it still fits the
// sum recorded then, the package vouches for it as for its programs;
// otherwise it is for the user to read.
Judgement judge(const std::string& program, bool check_signature, const StartupAssessor& assessor,
                const KnownChecks& known) {
    // Starts as Missing, so a program that isn't there returns at once, without a package query.
    Judgement judgement{program, SignatureTrust::Missing, std::nullopt};
    if (!program_exists(program)) return judgement;
    CodeSignatureCheck check = package_check(program, assessor, known);
    // For a candidate whose files aren't expected to be signed, only a Valid answer counts. Any
    // other status means that nobody vouches for the file, which is NotCode and not a bad
    // signature.
    if (!check_signature && check.status != SignatureStatus::Valid) {
        judgement.trust = SignatureTrust::NotCode;
        return judgement;
    }
    judgement.trust = classify_signature_trust(check, assessor.system_vendor);
    // Moved only after classify_signature_trust has read the whole check.
    judgement.authority = std::move(check.authority);
    return judgement;
}

// The weakest judgement of the candidate's programs; of two equally weak, one
// in a hidden or temporary place.
Judgement judge_programs(const StartupCandidate& candidate, const StartupAssessor& assessor, const KnownChecks& known) {
    // Pairs compare the weakness first and the location only on a tie, false before true. Two
    // Unsigned programs, one in /usr/bin and one in /tmp, rank (6, false) and (6, true), so the
    // one in /tmp is kept.
    const auto rank = [](const Judgement& judgement) {
        return std::pair(weakness(judgement.trust), is_risky_location(judgement.program));
    };
    Judgement weakest = judge(candidate.program, candidate.check_signature, assessor, known);
    for (const std::string& program : candidate.other_programs) {
        Judgement next = judge(program, candidate.check_signature, assessor, known);
        // Strictly greater: on a full tie the earlier program stays, so the candidate's main
        // program is preferred over its other programs.
        if (rank(next) > rank(weakest)) weakest = std::move(next);
    }
    return weakest;
}

// A file that is byte for byte the system's own copy (a shell startup file
// as useradd copied it from /etc/skel) is vouched for as that copy is.
std::optional<Judgement> judge_as_vendor_copy(const StartupCandidate& candidate, const StartupAssessor& assessor,
                                              const KnownChecks& known) {
    if (!candidate.vendor_copy) return std::nullopt;
    const auto same = filesystem::files_equal(candidate.program, *candidate.vendor_copy);
    // The first test covers a comparison that could not be made, the second a comparison that
    // found a difference. Neither lets the file borrow the copy's standing.
    if (!same || !*same) return std::nullopt;
    // Passing false for check_signature means that the vendor copy vouches only when its own check
    // is Valid. Otherwise judge answers NotCode, and the next line refuses it.
    Judgement original = judge(*candidate.vendor_copy, false, assessor, known);
    if (original.trust == SignatureTrust::NotCode || original.trust == SignatureTrust::Missing) return std::nullopt;
    // The trust comes from the vendor's file, but the item must still name the user's file, so the
    // path is put back.
    original.program = candidate.program;
    return original;
}

// `known`: the package check's answers already asked for in one batch.
StartupItem assess(const StartupCandidate& candidate, const StartupAssessor& assessor, const KnownChecks& known) {
    StartupItem item;
    Judgement judgement = judge_programs(candidate, assessor, known);
    // Taken from the program that decided the verdict, before a vendor copy can replace it. A main
    // program in /usr/bin does not hide a weaker one in /tmp.
    item.risky_location = is_risky_location(judgement.program);
    // Only NotCode gets this second chance. A file with a better or worse verdict keeps it, and
    // the byte comparison is not run for it.
    if (judgement.trust == SignatureTrust::NotCode) {
        if (auto copy = judge_as_vendor_copy(candidate, assessor, known)) {
            judgement = std::move(*copy);
            // Every home holds these hidden files; an unchanged copy is not hiding anything.
            item.risky_location = false;
        }
    }
    item.trust = judgement.trust;
    item.authority = std::move(judgement.authority);
    // Must be set before why_not, which is filled only for items that can't be switched off.
    item.can_disable = is_own_launch_agent(candidate.category, candidate.path, assessor.context);
    item.id = support::new_uuid_v4();
    // The path is converted for display here, once. program and label are stored as they are and
    // converted where they are written out.
    item.path = error::display_text(candidate.path);
    if (!item.can_disable) item.why_not = std::string(why_not_text(candidate.category));
    // Has to come after the vendor-copy step, which may change both the trust and the location
    // flag that go into it.
    item.severity = startup_severity(candidate.category, item.trust, item.risky_location);
    // Code that nobody vouches for, and scripts, need review wherever they live; Apple, Identified
    // and Missing need it only in a risky place. A Missing program in a normal place is therefore
    // not flagged, and startup_item_detections tests for it separately.
    switch (item.trust) {
        case SignatureTrust::AdHoc:
        case SignatureTrust::Unsigned:
        case SignatureTrust::Invalid:
        case SignatureTrust::Unknown:
        case SignatureTrust::NotCode: item.needs_review = true; break;
        default: item.needs_review = item.risky_location; break;
    }
    // Moves the path out of judgement, so nothing below may read judgement.program.
    item.program = std::move(judgement.program);
    item.label = candidate.label;
    item.disabled = candidate.disabled;
    item.category = candidate.category;
    return item;
}

// Every path the package check will be asked about, sorted and unique.
std::vector<std::string> paths_to_check(const std::vector<StartupCandidate>& candidates) {
    std::vector<std::string> paths;
    for (const StartupCandidate& candidate : candidates) {
        // The same existence test as in judge, so the batch covers what judge will look up. A file
        // that appears between the two moments is simply queried on its own by package_check.
        if (program_exists(candidate.program)) paths.push_back(candidate.program);
        for (const std::string& program : candidate.other_programs) {
            if (program_exists(program)) paths.push_back(program);
        }
        if (candidate.vendor_copy && program_exists(*candidate.vendor_copy)) paths.push_back(*candidate.vendor_copy);
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first. Ten items
    // that run /bin/sh then cost one question instead of ten.
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

}  // namespace

// With an empty map every lookup becomes a query of its own. That suits one item; for a list, the
// batch function below saves tool runs.
StartupItem assess_startup_candidate(const StartupCandidate& candidate, const StartupAssessor& assessor) {
    return assess(candidate, assessor, {});
}

std::vector<StartupItem> assess_startup_candidates(const std::vector<StartupCandidate>& candidates,
                                                   const StartupAssessor& assessor) {
    // One batch of package-tool runs answers for every file to check, where
    // asking one file at a time would start several tools per file.
    std::vector<std::string> programs = paths_to_check(candidates);
    std::vector<CodeSignatureCheck> checks = assessor.program_trust.verify_code_signatures(programs);
    KnownChecks known;
    // Answers are matched to paths by position. If fewer answers than paths come back, the rest
    // stay out of the map and package_check asks for them one by one. The paths are moved out, so
    // programs must not be used afterwards.
    for (std::size_t index = 0; index < programs.size() && index < checks.size(); ++index) {
        known.emplace(std::move(programs[index]), std::move(checks[index]));
    }
    // Sized before the parallel loop so that each worker writes only its own slot and no lock is
    // needed. The map is only read from here on. UUID creation and any fallback package query run
    // on several threads at once, so they must bear parallel calls.
    std::vector<StartupItem> items(candidates.size());
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, candidates.size(),
                          [&](std::size_t index) { items[index] = assess(candidates[index], assessor, known); });
    });
    std::ranges::stable_sort(items, [](const StartupItem& left, const StartupItem& right) {
        // Relies on the Severity enumerators rising with gravity. Items equal in severity,
        // category label and label keep the order of the candidates, because the sort is stable.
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

// The order of the tests chooses the one story told about an item with several problems: a broken
// seal first, then a missing program, then the location, then the kind of signature. An Unsigned
// program in /tmp is described by its place, not by its lack of a signature.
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
    // Stands before the location test, so a vanished program that used to live in /tmp is called
    // orphaned and not said to run from there.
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
                         "It gives you none of the accountability a package from a known archive does.",
                         program, why)};
        case SignatureTrust::Unsigned:
            return {with("{} nobody is accountable for", label),
                    with("`{}` is not code-signed, so the system cannot tell you who wrote it and no vendor can revoke "
                         "it. {} That is normal for software you built yourself, and a warning sign for anything else.",
                         program, why)};
        case SignatureTrust::Unknown:
            return {with("{} could not be verified", label),
                    with("The system could not establish who signed `{}`. {} This can simply mean the package database "
                         "could not be read.",
                         program, why)};
        case SignatureTrust::NotCode:
            return {with("{} runs a script", label),
                    with("`{}` is a script rather than a signed program, so no signature can vouch for it. {} Open it "
                         "and read it if you do not recognise it.",
                         program, why)};
        // Left for Apple and Identified programs in a normal place. Items from assess don't reach
        // it through startup_item_detections, since they neither need review nor are missing, but
        // a direct caller still gets a usable text.
        default: return {with("{} to review", label), with("`{}` starts automatically. {}", program, why)};
    }
}

std::vector<Detection> startup_item_detections(const std::vector<StartupItem>& items) {
    std::vector<Detection> detections;
    for (const StartupItem& item : items) {
        // Missing is named on its own because needs_review stays false for a vanished program in a
        // normal place. Switched-off items remain in the inventory but raise no finding.
        if (item.disabled || !(item.needs_review || item.trust == SignatureTrust::Missing)) continue;
        auto [title, explanation] = describe_startup_findings(item);
        Detection detection = new_detection(item.path, DetectionClass::Suspicious, std::move(title),
                                            std::move(explanation), "persistence", item.severity, std::nullopt, 0);
        // Replaces the detection's own id with the item's, so a finding and its inventory entry
        // can be matched.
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
    // program and label are still raw at this point, unlike path, which assess has already
    // converted.
    json["program"] = error::display_text(item.program);
    json["label"] = error::display_text(item.label);
    json["trust"] = trust_name(item.trust);
    json["trustLabel"] = trust_label(item.trust);
    // The key is written even without a value, as null, so the object has the same keys for every
    // item. whyNot works the same way.
    json["authority"] = item.authority ? nlohmann::ordered_json(*item.authority) : nullptr;
    json["riskyLocation"] = item.risky_location;
    json["severity"] = severity_name(item.severity);
    json["disabled"] = item.disabled;
    json["canDisable"] = item.can_disable;
    json["whyNot"] = item.why_not ? nlohmann::ordered_json(*item.why_not) : nullptr;
    json["needsReview"] = item.needs_review;
    return json;
}

// The counters overlap and needn't add up to the total. An Identified program in a normal place, a
// Missing one in /tmp and a script give total 3, accountable 1, needsReview 2 and orphaned 1, as
// the missing one counts twice. Switched-off items are counted too.
nlohmann::ordered_json startup_inventory_json(const std::vector<StartupItem>& items) {
    std::size_t accountable = 0;
    std::size_t needs_review = 0;
    std::size_t orphaned = 0;
    // An ordered map, so the categories come out in enumerator order whatever the order of the
    // items. A category without items gets no entry.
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
    // The size of the location table, not the number of places where something was found.
    reply["locationsChecked"] = kStartupLocations.size();
    reply["categories"] = std::move(categories);
    reply["items"] = std::move(item_list);
    return reply;
}

}  // namespace velmor::security
