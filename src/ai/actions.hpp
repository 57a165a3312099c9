// What the assistant may propose besides its prose: open a page, start a
// read-only scan, show cleanup rules for review, or prepare an organization
// plan. The front end carries out an action only after the user clicks it;
// this module reads and filters what a reply proposes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "organizer/folders.hpp"

namespace velmor::ai {

enum class AiScanKind {
    SmartClean,
    LargeFiles,
    Duplicates,
    OldFiles,
    Developer,
    Applications,
    SecurityQuick,
    SecurityFull,
    PasswordHealth
};
inline constexpr std::array<std::string_view, 9> kScanKindTexts{
    "smart_clean", "large_files", "duplicates",    "old_files",      "developer",
    "applications", "security_quick", "security_full", "password_health"};

struct NavigateAction {
    std::string route;
    std::string label;
};
struct StartScanAction {
    AiScanKind scan = AiScanKind::SmartClean;
    std::string label;
};
struct ReviewCleanupAction {
    std::vector<std::string> rule_ids;
    std::string label;
};
struct OrganizeFolderAction {
    organizer::OrganizerFolder folder = organizer::OrganizerFolder::Downloads;
    std::string instruction;
    std::string label;
};
using AiAction = std::variant<NavigateAction, StartScanAction, ReviewCleanupAction, OrganizeFolderAction>;

inline constexpr std::size_t kMaxKeptActions = 6;

// One JSON value as an action: an object with "type" naming a variant and
// exactly that variant's fields, each of its JSON type. Anything else is no action.
[[nodiscard]] std::optional<AiAction> read_ai_action(const nlohmann::json& value);

// The label rule (at most 80 bytes, not blank) and the variant's own limits.
[[nodiscard]] bool action_passes_limits(const AiAction& action);

struct SelectedActions {
    std::vector<AiAction> kept;  // at most kMaxKeptActions, in reply order
    std::uint64_t discarded = 0;  // elements not kept, the unread ones included
};

// Walks `raw` (the reply's `actions` array) until six actions are kept. Never fails.
[[nodiscard]] SelectedActions select_assistant_actions(const nlohmann::json& raw);

// `type` first, then the variant's fields in declared order, `label` last.
[[nodiscard]] nlohmann::ordered_json write_ai_action_json(const AiAction& action);

}  // namespace velmor::ai
