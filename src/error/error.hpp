// The one error value of the back end, its display texts, the record the page
// receives, and the conversions from database, I/O and JSON failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace velmor::error {

// In declaration order; the names are what the page sees in "kind".
enum class ErrorKind {
    PermissionDenied,
    FileNotFound,
    FileLocked,
    ProtectedPath,
    BlockedPath,
    InvalidPath,
    InvalidArgument,
    NetworkUnavailable,
    AIUnavailable,
    AIInvalidResponse,
    AIDisabledByPrivacy,
    VaultLocked,
    VaultNotInitialized,
    VaultAlreadyExists,
    DecryptionFailed,
    QuarantineFailed,
    ScanCancelled,
    NotFound,
    NotReversible,
    SignatureInvalid,
    NotYetAvailable,
    CloudAuth,
    CloudEmailNotVerified,
    CloudConflict,
    CloudRateLimited,
    CloudUnavailable,
    CloudRejected,
    DiskFull,
    Database,
    Internal,
};

// `message` is used by the kinds that carry a message; `path` only by
// PermissionDenied, FileNotFound and FileLocked. Other kinds carry nothing.
struct AppError {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    std::optional<std::string> path;
    // A number from the failing facility's own numbering (see
    // platform::SecretStoreFailure), for log lines; never shown or sent.
    std::optional<int> code;

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = tl::expected<T, AppError>;

[[nodiscard]] inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected(std::move(error)); }

[[nodiscard]] AppError make_error(ErrorKind kind);
[[nodiscard]] AppError make_error(ErrorKind kind, std::string message);
[[nodiscard]] AppError make_path_error(ErrorKind kind, std::optional<std::string> path);
[[nodiscard]] AppError invalid_argument_error(std::string message);
[[nodiscard]] AppError invalid_path_error(std::string message);

[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);
[[nodiscard]] inline std::string_view error_kind_name(const AppError& error) { return error_kind_name(error.kind); }
// The display text: the kind's sentence with the carried message inserted.
[[nodiscard]] std::string format_app_error(const AppError& error);
// {"kind", "message", "path"} in this order.
[[nodiscard]] nlohmann::ordered_json serialize_app_error(const AppError& error);

// A failed SQLite call. `code` is the (extended) result code; SQLITE_DONE from a
// query that had to return a row means "no row" and becomes NotFound silently.
[[nodiscard]] AppError app_error_from_database(int code, std::string_view text);
[[nodiscard]] AppError app_error_from_io_at_path(std::error_code error, std::string_view path);
[[nodiscard]] AppError app_error_from_io(std::error_code error);
[[nodiscard]] inline AppError app_error_from_errno_at_path(int err, std::string_view path) {
    return app_error_from_io_at_path(std::error_code(err, std::generic_category()), path);
}
// `text` is the reader's own description (kind and position only: never the input).
[[nodiscard]] AppError app_error_from_json(std::string_view text);

// Bytes that are not valid UTF-8 become U+FFFD: the display form of a path.
[[nodiscard]] std::string display_text(std::string_view bytes);
// The same, appended to `out`.
void append_display_text(std::string& out, std::string_view bytes);

}  // namespace velmor::error
