// Revealing one secret field of an item, or its current one-time code: the
// only way a secret text leaves the vault for the front end.
#pragma once

#include <array>
#include <string_view>

#include "commands/command.hpp"
#include "error/error.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

struct VaultState;

enum class VaultField { Password, TotpSecret, TotpCode, CardNumber, CardCvv, Notes, Username };
inline constexpr std::array<std::string_view, 7> kVaultFieldNames{"password", "totpSecret", "totpCode", "cardNumber",
                                                                  "cardCvv",  "notes",      "username"};

// The argument "field": the name as a string, or {"name": null}; any other
// value is refused with a message that lists the seven names.
[[nodiscard]] support::ReadResult<VaultField> read_vault_field(const nlohmann::json& value);

// The field's text, or the code for the wall clock now. NotFound for an empty
// field or a secret that gives no code; the item's own failures unchanged.
[[nodiscard]] error::Result<SecretBytes> reveal_vault_field(VaultState& vault, database::Db& db, std::string_view id,
                                                           VaultField field);

// "id", "field"; replies the value as a string.
commands::SecretCommandResult vault_reveal_field_command(commands::CommandContext& context);

}  // namespace velmor::vault
