/*
 * Turns untrusted-shape JSON into typed assistant actions and back again. Reading has two stages:
 * read_ai_action settles the shape (known type, exact set of fields, right value kinds), then
 * action_passes_limits judges the values, such as routes, lengths and rule ids.
 * select_assistant_actions runs both over an array in order and keeps what passes up to a cap. An
 * action from read_ai_action alone may still break a limit, so a caller using it directly needs
 * the second stage too. Nothing here holds state between calls.
 */
#include "ai/actions.hpp"

#include <algorithm>

#include "ai/chat.hpp"
#include "support/text.hpp"

namespace velmor::ai {
namespace {

using nlohmann::json;

// The byte limits compare std::string sizes, so a label of two-byte UTF-8 letters such as "é"
// reaches 80 at 40 letters.
constexpr std::size_t kMaxLabelBytes = 80;
constexpr std::size_t kMaxRuleIds = 50;
constexpr std::size_t kMaxRuleIdBytes = 64;
constexpr std::size_t kMaxInstructionBytes = 500;

// The member `key` of `object` when it is a string.
std::optional<std::string> string_member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The position of an exact text in a list of texts.
template <std::size_t N>
std::optional<std::size_t> position_of(const std::array<std::string_view, N>& texts, const std::string& text) {
    const auto found = std::find(texts.begin(), texts.end(), text);
    if (found == texts.end()) return std::nullopt;
    return static_cast<std::size_t>(found - texts.begin());
}

// One entry that is not a string rejects the whole list instead of being skipped. An empty array
// gives an empty list, which LimitCheck refuses later.
std::optional<std::vector<std::string>> string_list_member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const json& entry : *found) {
        if (!entry.is_string()) return std::nullopt;
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

// The action of a "type", its fields read from `object` (whose key count the caller checked).
std::optional<AiAction> read_variant(const std::string& type, const json& object) {
    auto label = string_member(object, "label");
    if (!label) return std::nullopt;
    if (type == "navigate") {
        auto route = string_member(object, "route");
        if (!route) return std::nullopt;
        return NavigateAction{std::move(*route), std::move(*label)};
    }
    if (type == "start_scan") {
        const auto scan = string_member(object, "scan");
        const auto kind = scan ? position_of(kScanKindTexts, *scan) : std::nullopt;
        if (!kind) return std::nullopt;
        // The position in kScanKindTexts becomes the enum value, and ActionWriter casts it back to
        // an index, so the table and AiScanKind must keep the same order.
        return StartScanAction{static_cast<AiScanKind>(*kind), std::move(*label)};
    }
    if (type == "review_cleanup") {
        auto rule_ids = string_list_member(object, "ruleIds");
        if (!rule_ids) return std::nullopt;
        return ReviewCleanupAction{std::move(*rule_ids), std::move(*label)};
    }
    // Whatever type is left is read as organize_folder, which holds only because read_ai_action
    // checked the type against kAllowedActions. A newly allowed type needs its own branch above.
    const auto folder_text = string_member(object, "folder");
    auto instruction = string_member(object, "instruction");
    if (!folder_text || !instruction) return std::nullopt;
    const auto folder = organizer::parse_organizer_folder(*folder_text);
    if (!folder) return std::nullopt;
    return OrganizeFolderAction{*folder, std::move(*instruction), std::move(*label)};
}

// Counts "type" and "label" as well: organize_folder adds "folder" and "instruction" to make 4,
// while the others add one field to make 3.
std::size_t field_count(const std::string& type) { return type == "organize_folder" ? 4 : 3; }

bool is_blank(std::string_view text) { return support::trim_unicode_whitespace(text).empty(); }

bool rule_id_acceptable(std::string_view id) {
    return id.size() <= kMaxRuleIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_';
           });
}

struct LimitCheck {
    bool operator()(const NavigateAction& action) const {
        return std::find(kAllowedRoutes.begin(), kAllowedRoutes.end(), action.route) != kAllowedRoutes.end();
    }
    // Nothing is left to check, since reading accepts only scan names found in kScanKindTexts.
    bool operator()(const StartScanAction&) const { return true; }
    bool operator()(const ReviewCleanupAction& action) const {
        return !action.rule_ids.empty() && action.rule_ids.size() <= kMaxRuleIds &&
               std::all_of(action.rule_ids.begin(), action.rule_ids.end(),
                           [](const std::string& id) { return rule_id_acceptable(id); });
    }
    bool operator()(const OrganizeFolderAction& action) const {
        return !is_blank(action.instruction) && action.instruction.size() <= kMaxInstructionBytes;
    }
};

const std::string& label_of(const AiAction& action) {
    // The spelled-out return type keeps this a reference into the action; a deduced one would copy
    // the label and leave the result dangling.
    return std::visit([](const auto& variant) -> const std::string& { return variant.label; }, action);
}

// Uses ordered_json so that keys come out in the order inserted, "type" first. A field added here
// must also be added to read_variant and field_count, or the written action will not read back.
struct ActionWriter {
    nlohmann::ordered_json operator()(const NavigateAction& action) const {
        return {{"type", "navigate"}, {"route", action.route}, {"label", action.label}};
    }
    nlohmann::ordered_json operator()(const StartScanAction& action) const {
        return {{"type", "start_scan"},
                {"scan", kScanKindTexts[static_cast<std::size_t>(action.scan)]},
                {"label", action.label}};
    }
    nlohmann::ordered_json operator()(const ReviewCleanupAction& action) const {
        return {{"type", "review_cleanup"}, {"ruleIds", action.rule_ids}, {"label", action.label}};
    }
    nlohmann::ordered_json operator()(const OrganizeFolderAction& action) const {
        nlohmann::ordered_json object{{"type", "organize_folder"}};
        organizer::json_write_folder_field(object, action.folder);
        object["instruction"] = action.instruction;
        object["label"] = action.label;
        return object;
    }
};

}  // namespace

std::optional<AiAction> read_ai_action(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto type = string_member(value, "type");
    // Has to come before field_count, which answers 3 for unknown names too.
    if (!type || !position_of(kAllowedActions, *type)) return std::nullopt;
    // Every field is required and nothing else may be there, so a count of the
    // keys and a read of each field by name settle the shape.
    if (value.size() != field_count(*type)) return std::nullopt;
    return read_variant(*type, value);
}

bool action_passes_limits(const AiAction& action) {
    const std::string& label = label_of(action);
    return label.size() <= kMaxLabelBytes && !is_blank(label) && std::visit(LimitCheck{}, action);
}

SelectedActions select_assistant_actions(const json& raw) {
    SelectedActions selected;
    if (!raw.is_array()) return selected;
    for (const json& element : raw) {
        // The cap counts kept actions, so rejected elements before it use up no place.
        if (selected.kept.size() == kMaxKeptActions) break;  // the rest stays unread
        auto action = read_ai_action(element);
        if (action && action_passes_limits(*action)) selected.kept.push_back(std::move(*action));
    }
    // Covers both rejected and unread elements: with 5 in the array and 3 kept, it is 2.
    selected.discarded = raw.size() - selected.kept.size();
    return selected;
}

nlohmann::ordered_json write_ai_action_json(const AiAction& action) { return std::visit(ActionWriter{}, action); }

}  // namespace velmor::ai
