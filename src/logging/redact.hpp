// The key lists of the log redactor (redact_log_line in log.hpp).
#pragma once

#include <array>
#include <string_view>

namespace velmor::logging {

// Keys whose values never reach the log, matched ignoring ASCII case, in the
// order the redactor applies them.
inline constexpr std::array<std::string_view, 21> SENSITIVE_LOG_KEYS = {
    "password", "master_password", "passphrase", "secret",      "totp",          "otp",
    "token",    "access_token",    "refresh_token", "api_key",  "apikey",        "authorization",
    "private_key", "cvv",          "cvc",        "card_number", "vault_key",     "kek",
    "key_material", "recovery_code", "cookie",
};

// The camelCase argument names of the commands (masterPassword, newPassword,
// currentPassword, accessToken, refreshToken), lower-cased because matching
// ignores case. A JSON key only matches whole and a key=value key only after a
// non-word byte, so these are not covered by "password" or "token" above.
// Applied after SENSITIVE_LOG_KEYS ("apiKey" is already there as "apikey").
inline constexpr std::array<std::string_view, 5> CAMEL_CASE_SENSITIVE_LOG_KEYS = {
    "masterpassword", "newpassword", "currentpassword", "accesstoken", "refreshtoken",
};

}  // namespace velmor::logging
