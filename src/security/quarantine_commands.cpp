/*
 * Turns page commands into calls on the quarantine operations and their outcomes into replies.
 * Arguments are read first, so a missing or mistyped one ends the command before the operation
 * starts; it is answered through argument_failure, a failed operation through app_failure. The
 * three commands that act on a file share with_quarantine, which builds the context, runs the
 * operation and turns the resulting record into JSON. Listing and status work from the database
 * without that context.
 */
#include "security/quarantine_commands.hpp"

#include "filesystem/safety.hpp"
#include "platform/extended_attributes.hpp"
#include "security/program_trust.hpp"
#include "security/quarantine.hpp"
#include "security/status.hpp"
#include "state/app_state.hpp"
#include "state/summary_readers.hpp"

namespace velmor::security {
namespace {

// The operations see the file system's own extended attributes, and the
// package system answers which files it owns.
template <class Operation>
commands::CommandResult with_quarantine(commands::CommandContext& context, Operation&& operation) {
    // Held here for the whole call, since the context keeps only a reference to it.
    const auto attributes = platform::new_file_extended_attributes();
    const state::AppState& state = *context.state;
    const auto package_owner = [trust = shared_program_trust(state.process_runner)](const std::string& path) {
        return trust->package_of(path);
    };
    // Filled by position: the nullptr is `hooks`, so the field order of QuarantineContext matters
    // here.
    const QuarantineContext quarantine{*state.db, *state.safety, state.quarantine_dir, *attributes, nullptr,
                                       package_owner};
    // Runs before this function returns, which is what lets the callers' lambdas capture their
    // arguments by reference.
    error::Result<QuarantineRecord> record = operation(quarantine);
    if (!record) return commands::app_failure(std::move(record.error()));
    return quarantine_record_json(*record);
}

}  // namespace

commands::CommandResult list_quarantine_command(commands::CommandContext& context) {
    auto records = list_quarantine(*context.state->db);
    if (!records) return commands::app_failure(std::move(records.error()));
    // Made an array up front: a default-constructed value is null, and an empty list would reach
    // the page as null instead of [].
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const QuarantineRecord& record : *records) reply.push_back(quarantine_record_json(record));
    return reply;
}

commands::CommandResult quarantine_file_command(commands::CommandContext& context) {
    auto detection_id = context.args.required("detectionId", support::read_string);
    if (!detection_id) return commands::argument_failure(std::move(detection_id.error()));
    return with_quarantine(context, [&](const QuarantineContext& quarantine) {
        return quarantine_file(quarantine, *detection_id);
    });
}

commands::CommandResult restore_quarantined_file_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    // Required rather than defaulted, so a caller has to say whether a detection is overridden.
    auto override_detection = context.args.required("overrideDetection", support::read_bool);
    if (!override_detection) return commands::argument_failure(std::move(override_detection.error()));
    return with_quarantine(context, [&](const QuarantineContext& quarantine) {
        return restore_quarantined_file(quarantine, *id, *override_detection);
    });
}

commands::CommandResult delete_quarantined_file_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    return with_quarantine(context, [&](const QuarantineContext& quarantine) {
        return delete_quarantined_file(quarantine, *id);
    });
}

commands::CommandResult security_status_command(commands::CommandContext& context) {
    // The probe reads the home folder: before the database lock, never under it.
    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    // The flag is a plain yes or no: every probe outcome other than Granted arrives as false.
    auto status = load_security_status(*context.state->db, full_disk_access);
    if (!status) return commands::app_failure(std::move(status.error()));
    nlohmann::ordered_json reply;
    serialize_security_status(*status, reply);
    return reply;
}

}  // namespace velmor::security
