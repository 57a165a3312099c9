/*
 * Reads a definitions bundle and its signature into memory with a size bound and then picks the
 * error that the import ends with. read_definitions_file does the bounded reading for both files;
 * import_threat_definitions calls it for the bundle first, then checks the signature and the
 * bundle's final length. The database is written only when the bundle outgrew its limit during
 * reading.
 */
#include "security/definitions_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "filesystem/safety.hpp"
#include "security/threat_history.hpp"
#include "support/unique_fd.hpp"

namespace velmor::security {
namespace {

// UTF-8 as the text's bytes stand; a NUL byte is a valid character.
bool is_utf8(std::string_view text) {
    // g_utf8_validate_len refuses a NUL inside the given length, so the text is checked piece by
    // piece between NULs: "a\0b" is checked as "a" and then "b". Empty pieces are skipped, and an
    // empty text is valid.
    while (!text.empty()) {
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!piece.empty() && g_utf8_validate_len(piece.data(), piece.size(), nullptr) == FALSE) return false;
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
    return true;
}

error::AppError not_a_definitions_file() { return error::invalid_argument_error("file is not a valid definitions file"); }

}  // namespace

error::Result<std::string> read_definitions_file(std::string_view path, std::uint64_t limit,
                                                 const BeforeDefinitionsRead& before_read) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return error::fail(error::invalid_path_error("invalid path"));
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
    const support::UniqueFd file(::open(normalized->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) return error::fail(error::app_error_from_errno_at_path(errno, *normalized));
    struct stat info {};
    // Asks the open descriptor and not the path, so the file checked is the one read below even if
    // the path is replaced in between.
    if (::fstat(file.get(), &info) != 0) return error::fail(error::app_error_from_errno_at_path(errno, *normalized));
    // A size equal to the limit passes: with 4096, a file of 4096 bytes is read and one of 4097 is
    // refused.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
        return error::fail(not_a_definitions_file());
    }
    if (before_read) before_read();
    std::string bytes;
    // The extra byte makes growth visible. With a limit of 4096 the buffer holds 4097, and a
    // completely filled buffer tells the caller that the limit was passed.
    bytes.resize(static_cast<std::size_t>(limit) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        // An interrupted read is retried at the same offset. Short reads also continue the loop;
        // only a count of 0 marks the end of the file.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return error::fail(error::app_error_from_errno_at_path(errno, *normalized));
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    // Cuts off the unfilled rest, which would otherwise reach the caller as NUL bytes.
    bytes.resize(filled);
    return bytes;
}

error::AppError import_threat_definitions(database::Db& db, std::string_view bundle_path,
                                          std::string_view signature_path,
                                          const BeforeDefinitionsRead& before_bundle_read) {
    // If both files are bad, the bundle's error is the one returned, as the signature is not
    // opened then.
    auto bundle = read_definitions_file(bundle_path, kDefinitionsBundleLimit, before_bundle_read);
    if (!bundle) return std::move(bundle.error());
    auto signature = read_definitions_file(signature_path, kDefinitionsSignatureLimit);
    if (!signature) return std::move(signature.error());
    // A signature that grew past its limit after the size check.
    if (signature->size() > kDefinitionsSignatureLimit) return not_a_definitions_file();
    // Comes before the bundle's length check, so a signature that is not UTF-8 ends the import
    // without recording an event.
    if (!is_utf8(*signature)) return error::make_error(error::ErrorKind::SignatureInvalid);
    if (bundle->size() > kDefinitionsBundleLimit) {
        auto recorded = record_security_event(
            db, "definitions_rejected", Severity::High, "Rejected unauthenticated threat definitions",
            "The definitions file failed signature verification and was not installed.", std::nullopt);
        // A failure to record the event takes the place of SignatureInvalid.
        if (!recorded) return std::move(recorded.error());
        return error::make_error(error::ErrorKind::SignatureInvalid);
    }
    // No trusted signing key is built in (the build refuses to configure
    // one), so no bundle can be verified.
    return error::make_error(error::ErrorKind::NotYetAvailable,
                             "Threat definition updates (no trusted signing key configured in this build)");
}

}  // namespace velmor::security
