// src/ai/organizer_plan.hpp: organization plans made by the vendor's AI
// gateway from file metadata only (names, kinds, sizes and times; no path, no
// content). The reply's moves are mapped back to real files and pass the same
// checks as a rule-made move.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "organizer/folders.hpp"
#include "organizer/plan.hpp"
#include "support/json_reader.hpp"

namespace velmor::state {
struct AppState;
}

namespace velmor::ai {

// The body sent to the gateway: instruction, folder ("~/" and the folder's
// path under the home folder), existingSubfolders (sorted), and one entry per
// listed file (fileId f0, f1, ... in listing order).
[[nodiscard]] nlohmann::ordered_json organizer_plan_request(std::string_view instruction, std::string_view folder,
                                                            const organizer::FolderListing& listing);

struct PlanOperationWire {
    std::string file_id;
    std::string destination_folder;  // "~/" and a folder under the home folder
    std::string reason;
    float confidence = 0;  // read as a 32-bit float: beyond its range it is infinite
};

struct OrganizePlanResponseWire {
    std::optional<std::string> summary;
    std::vector<PlanOperationWire> operations;
};

[[nodiscard]] support::ReadResult<OrganizePlanResponseWire> read_organize_plan_response(const nlohmann::json& value);

// The reply's operations (the first 2000) as moves to validate, and the ones
// rejected here already (an unknown file id, a destination outside "~/").
struct MappedOperations {
    std::vector<organizer::ProposedMove> moves;
    std::vector<organizer::PlanOperation> rejected;  // without their index yet
};

[[nodiscard]] MappedOperations map_ai_operations(const std::vector<PlanOperationWire>& operations,
                                                 const organizer::FolderListing& listing, const std::string& home);

// Why AI plans are refused while the own-key provider is chosen: they exist
// only at the vendor's gateway. ai_status passes it on, so the page can say so
// before the click.
inline constexpr std::string_view kAiPlansNeedGateway =
    "AI organization plans use Velmor AI \u2014 choose it in Settings \u2192 AI";

// The command's body: the privacy gate, the provider (AI plans go only to the
// vendor's gateway), the instruction's limits, the listing, the request, the
// ledger entry, the mapping and validation; the plan is cached and returned.
[[nodiscard]] error::Result<organizer::OrganizationPlan> create_ai_organization_plan(state::AppState& state,
                                                                         organizer::OrganizerFolder folder,
                                                                         std::string_view instruction);

}  // namespace velmor::ai
