/*
 * Turns an instruction into a plan of file moves by asking the AI gateway, which chooses folders
 * but never sees a full path. The listed files go out under positional ids, and the reply's ids
 * are resolved against that same listing, so it must stay unchanged between request and mapping.
 * Proposals that survive the mapping go on to the organizer's validation, while refused ones stay
 * in the plan with their rejection text. Settings and instruction are checked before the folder is
 * read or anything is sent. No file is moved here: the result is a cached plan.
 */
#include "ai/organizer_plan.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "ai/client.hpp"
#include "filesystem/safety.hpp"
#include "ledger/field_paths.hpp"
#include "ledger/ledger.hpp"
#include "organizer/plan.hpp"
#include "platform/user_dirs.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace velmor::ai {
namespace {

using nlohmann::json;

// Counted in Unicode scalar values after trimming, not in bytes: 500 two-byte letters, 1000 bytes
// in all, still pass.
constexpr std::size_t kMaxInstructionCharacters = 500;
constexpr std::size_t kMaxReplyOperations = 2000;
constexpr std::size_t kMaxSummaryCharacters = 500;
constexpr std::string_view kPlanPath = "/v1/organizer/plan";
constexpr std::string_view kNothingToOrganize = "There are no loose files to organize.";
constexpr std::string_view kPurpose = "AI file organization plan (file metadata only)";
constexpr std::string_view kInstallIdLabel = "header:X-Velmor-Install-Id (anonymous)";
constexpr std::string_view kUnknownFile = "AI referenced a file that was not in the request";
constexpr std::string_view kOutsideHome = "destination must be inside your home folder";
constexpr std::array<std::string_view, 2> kResponseFields{"summary", "operations"};
constexpr std::array<std::string_view, 4> kOperationFields{"fileId", "destinationFolder", "reason", "confidence"};

// A JSON number as a 32-bit float; a value beyond the float range is infinite
// (the conversion itself would be undefined there).
float as_float(double value) {
    // The largest float is about 3.4e38, so a reply's 1e39 becomes infinity and -1e39 negative
    // infinity, while 0.5 reaches the plain cast.
    constexpr double kLargest = std::numeric_limits<float>::max();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (value > kLargest) return kInfinity;
    if (value < -kLargest) return -kInfinity;
    return static_cast<float>(value);
}

support::ReadResult<PlanOperationWire> read_operation(const json& value) {
    auto record = support::RecordReader::open(value, "PlanOperationWire", kOperationFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    PlanOperationWire operation;
    double confidence = 0;
    // The braced list runs all four reads, in the order written, before the result is tested. The
    // operation is therefore used only after the test, since a failed read may leave it partly
    // filled.
    if (auto read = support::first_refusal(
            {support::read_required(*record, "fileId", operation.file_id, support::read_string),
             support::read_required(*record, "destinationFolder", operation.destination_folder, support::read_string),
             support::read_required(*record, "reason", operation.reason, support::read_string),
             support::read_required(*record, "confidence", confidence, support::read_f64)});
        !read) {
        return tl::unexpected(std::move(read.error()));
    }
    operation.confidence = as_float(confidence);
    return operation;
}

// The request's name of the listing's file at `position`: f0, f1, ...
std::string file_id(std::size_t position) { return fmt::format("f{}", position); }

// A path join: a part that begins with "/" replaces what it is joined to.
std::string join_path(const std::string& base, std::string_view part) {
    // The result is not bound to the base: "/home/u" and "/srv" give "/srv". Callers cannot take
    // it as lying under the base and must leave that judgement to the later validation.
    if (part.starts_with('/')) return std::string(part);
    // Avoids a doubled slash. An empty part turns "/home/u" into "/home/u/", and joining "a.txt"
    // to that gives "/home/u/a.txt".
    if (base.ends_with('/')) return base + std::string(part);
    return base + "/" + std::string(part);
}

// The destination stays as the reply wrote it, a folder text such as "/tmp/x", and not a joined
// path with a file name. The source is whatever the caller could establish: the real path, or the
// reply's own id when no file matches it.
organizer::PlanOperation rejected_operation(std::string source, const PlanOperationWire& wire, std::string_view rejection) {
    organizer::PlanOperation operation;
    operation.source = std::move(source);
    operation.destination = wire.destination_folder;
    operation.reason = std::string(support::first_scalar_values(wire.reason, organizer::kMaxReasonCharacters));
    operation.rejection = std::string(rejection);
    return operation;  // confidence 0, size 0, not valid, not renamed, blocked
}

// "~/" and the folder's path under the home folder ("~/Downloads" for the standard folders).
std::string request_folder_text(const std::string& folder_path, const std::string& home) {
    // The relation is computed from the text alone, without touching the disk. A folder outside
    // the home folder yields parent steps: "/data/dl" seen from "/home/u" becomes
    // "~/../../data/dl".
    return "~/" + std::filesystem::path(folder_path).lexically_relative(home).generic_string();
}

error::Result<void> check_gates(state::AppState& state) {
    // Both values are copied under one shared lock, so they belong to the same state of the
    // settings. The lock ends with the lambda and is not held during the listing or the network
    // request.
    const auto [mode, provider] = [&] {
        const std::shared_lock lock(state.settings_mutex);
        return std::pair(state.settings->privacy_mode, state.settings->ai_provider);
    }();
    if (mode == settings::PrivacyMode::OfflineOnly) {
        return error::fail(error::make_error(error::ErrorKind::AIDisabledByPrivacy));
    }
    // The user chose not to send our gateway anything with an identifier of
    // ours; AI plans exist only there, so they are refused rather than sent.
    if (provider == settings::AiProvider::Anthropic) {
        return error::fail(error::make_error(error::ErrorKind::AIUnavailable, std::string(kAiPlansNeedGateway)));
    }
    return {};
}

error::Result<std::string> checked_instruction(std::string_view instruction) {
    const std::string_view trimmed = support::trim_unicode_whitespace(instruction);
    // Trimming comes first, so blanks around the text do not count towards the limit and an
    // instruction made only of blanks is refused as empty.
    if (trimmed.empty() || support::count_scalar_values(trimmed) > kMaxInstructionCharacters) {
        return error::fail(error::invalid_argument_error("describe how to organize in 1\u2013500 characters"));
    }
    return std::string(trimmed);
}

std::optional<std::string> cut_summary(const std::optional<std::string>& summary) {
    if (!summary) return std::nullopt;
    return std::string(support::first_scalar_values(*summary, kMaxSummaryCharacters));
}

// Validated moves first (index 0, 1, ...), then the ones rejected in the mapping.
std::vector<organizer::PlanOperation> plan_operations(const filesystem::SafetyPolicy& policy, MappedOperations mapped) {
    // The index of each rejected operation is its position in the joined list: after three
    // validated moves, two rejected ones get 3 and 4. The size must be read before the push for
    // this to hold.
    std::vector<organizer::PlanOperation> operations = organizer::validate_plan_operations(policy, mapped.moves);
    for (organizer::PlanOperation& operation : mapped.rejected) {
        operation.index = operations.size();
        operations.push_back(std::move(operation));
    }
    return operations;
}

}  // namespace

nlohmann::ordered_json organizer_plan_request(std::string_view instruction, std::string_view folder,
                                              const organizer::FolderListing& listing) {
    // The listing is const, so a copy is sorted. The files are not sorted, because their position
    // is their id.
    std::vector<std::string> subfolders = listing.subfolders;
    std::sort(subfolders.begin(), subfolders.end());
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const filesystem::FileRecord& file = listing.files[i];
        // Each inner pair begins with a string, so the JSON library builds an object here, with
        // keys in the order written. A missing extension or creation time is sent as null, which
        // keeps the same keys on every entry.
        files.push_back(
            {{"fileId", file_id(i)},
             {"name", file.name},
             {"extension", file.extension ? nlohmann::ordered_json(*file.extension) : nlohmann::ordered_json(nullptr)},
             {"kind", filesystem::file_kind_name(filesystem::file_kind_for_extension(file.extension))},
             {"sizeBytes", file.size_bytes},
             {"modifiedAt", file.modified},
             {"createdAt", file.created ? nlohmann::ordered_json(*file.created) : nlohmann::ordered_json(nullptr)}});
    }
    return {{"instruction", instruction},
            {"folder", folder},
            {"existingSubfolders", std::move(subfolders)},
            {"files", std::move(files)}};
}

support::ReadResult<OrganizePlanResponseWire> read_organize_plan_response(const json& value) {
    auto record = support::RecordReader::open(value, "OrganizePlanResponseWire", kResponseFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    OrganizePlanResponseWire response;
    // An absent summary and a null one both mean no summary, but a value of another type refuses
    // the whole reply.
    if (const json* summary = record->field("summary"); summary != nullptr && !summary->is_null()) {
        auto text = support::read_string(*summary);
        if (!text) return tl::unexpected(std::move(text.error()));
        response.summary = std::move(*text);
    }
    auto operations = record->required("operations");
    if (!operations) return tl::unexpected(std::move(operations.error()));
    if (!(*operations)->is_array()) return tl::unexpected(support::invalid_type(**operations, "a sequence"));
    // One malformed operation ends the reading with its error, so a reply is never accepted in
    // part. An empty array is valid and gives no operations.
    for (const json& element : **operations) {
        auto operation = read_operation(element);
        if (!operation) return tl::unexpected(std::move(operation.error()));
        response.operations.push_back(std::move(*operation));
    }
    return response;
}

MappedOperations map_ai_operations(const std::vector<PlanOperationWire>& operations, const organizer::FolderListing& listing,
                                   const std::string& home) {
    // The map holds pointers into the listing's files, so the listing must outlive it and must not
    // grow meanwhile. Ids are rebuilt by the same function that named the files in the request.
    std::unordered_map<std::string, const filesystem::FileRecord*> by_id;
    for (std::size_t i = 0; i < listing.files.size(); ++i) by_id.emplace(file_id(i), &listing.files[i]);
    MappedOperations mapped;
    // Operations past the limit are dropped without a rejection: of 2500, the last 500 appear in
    // neither list.
    const std::size_t considered = std::min(operations.size(), kMaxReplyOperations);
    for (std::size_t i = 0; i < considered; ++i) {
        const PlanOperationWire& wire = operations[i];
        const auto found = by_id.find(wire.file_id);
        if (found == by_id.end()) {
            mapped.rejected.push_back(rejected_operation(wire.file_id, wire, kUnknownFile));
            continue;
        }
        const filesystem::FileRecord& file = *found->second;
        const std::string_view destination = wire.destination_folder;
        if (!destination.starts_with("~/")) {
            mapped.rejected.push_back(rejected_operation(file.path, wire, kOutsideHome));
            continue;
        }
        // With home "/home/u", "~/Docs" and a listed "a.pdf" become "/home/u/Docs/a.pdf". The name
        // comes from the listing, so the reply cannot rename a file. Two operations for one file
        // both become moves here.
        mapped.moves.push_back(organizer::ProposedMove{file.path, join_path(join_path(home, destination.substr(2)), file.name),
                                            wire.reason, wire.confidence});
    }
    return mapped;
}

error::Result<organizer::OrganizationPlan> create_ai_organization_plan(state::AppState& state, organizer::OrganizerFolder folder,
                                                           std::string_view instruction) {
    if (auto gates = check_gates(state); !gates) return error::fail(std::move(gates.error()));
    auto trimmed = checked_instruction(instruction);
    if (!trimmed) return error::fail(std::move(trimmed.error()));

    const std::string home = support::home_dir_or_root();
    const std::string folder_path = organizer::organizer_folder_path(folder, home, platform::UserDirs::read(home));
    auto listing = organizer::list_folder_for_plan(folder_path);
    if (!listing) return error::fail(std::move(listing.error()));
    // With no files there is nothing to ask: no request goes out and no ledger entry is written,
    // but the empty plan is still cached like any other.
    if (listing->files.empty()) {
        organizer::OrganizationPlan plan =
            organizer::build_organization_plan("ai", folder, *trimmed, std::string(kNothingToOrganize), {}, {});
        state.organizer_plans->cache(plan);
        return plan;
    }

    const nlohmann::ordered_json request =
        organizer_plan_request(*trimmed, request_folder_text(folder_path, home), *listing);
    // The field paths are collected from the request itself, so a field added to the body shows up
    // in the ledger and the plan without a second list to maintain.
    const std::vector<std::string> data_sent = ledger::collect_json_field_paths(json(request));
    OrganizePlanResponseWire response;
    // The callback hands a parse refusal back to the sender and otherwise moves the parsed reply
    // into the local response, which is read only once the call has succeeded.
    auto sent = ai::send_gateway_request(*state.ai, *state.ai_secrets, kPlanPath, request,
                                         [&](const json& reply) -> support::ReadResult<void> {
                                             auto read = read_organize_plan_response(reply);
                                             if (!read) return tl::unexpected(std::move(read.error()));
                                             response = std::move(*read);
                                             return {};
                                         });
    if (!sent) return error::fail(std::move(sent.error()));

    // The install id travels as a header, which the body's field paths cannot show, so its label
    // is added to a copy. The plan below receives the list without it.
    std::vector<std::string> fields = data_sent;
    fields.emplace_back(kInstallIdLabel);
    // The recorded size is that of the serialized body in bytes, headers excluded. If the entry
    // cannot be written, the command fails and no plan is cached.
    if (auto recorded =
            ledger::record_privacy_event(*state.db, "ai_request", support::url_host(state.ai->base_url).value_or(state.ai->base_url),
                                         fields, request.dump().size(), kPurpose);
        !recorded) {
        return error::fail(std::move(recorded.error()));
    }

    std::vector<organizer::PlanOperation> operations =
        plan_operations(*state.safety, map_ai_operations(response.operations, *listing, home));
    organizer::OrganizationPlan plan = organizer::build_organization_plan("ai", folder, *trimmed, cut_summary(response.summary),
                                                    std::move(operations), data_sent);
    state.organizer_plans->cache(plan);
    return plan;
}

}  // namespace velmor::ai
