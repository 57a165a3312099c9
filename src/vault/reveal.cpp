/*
 * Answers a front-end request for one field of a vault item. The command reads the id, then the
 * field name, and stops at the first bad argument. With both in hand it loads the item, picks the
 * stored text or computes the current one-time code, and gets back a SecretBytes that it quotes as
 * the JSON reply. The loaded item lives only inside that call.
 */
#include "vault/reveal.hpp"

#include <chrono>

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "support/secret_json.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault/totp.hpp"

namespace velmor::vault {
namespace {

// `names` is empty only on the first pass, so the text starts "one of `password`, `totpSecret`"
// and goes on with commas.
std::string expected_field_names() {
    std::string names;
    for (const std::string_view name : kVaultFieldNames) {
        names += names.empty() ? "one of " : ", ";
        names += fmt::format("`{}`", name);
    }
    return names;
}

// Null for the code, which is computed, and for the username, which reveal_vault_field reads
// directly: the caller has to deal with both before it dereferences the result.
const SecretBytes* secret_field(const Item& item, VaultField field) {
    switch (field) {
        case VaultField::Password: return &item.password;
        case VaultField::TotpSecret: return &item.totp_secret;
        case VaultField::CardNumber: return &item.card_number;
        case VaultField::CardCvv: return &item.card_cvv;
        case VaultField::Notes: return &item.notes;
        case VaultField::TotpCode:
        case VaultField::Username: return nullptr;
    }
    return nullptr;
}

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);  // a clock before 1970 counts as the epoch
}

}  // namespace

support::ReadResult<VaultField> read_vault_field(const nlohmann::json& value) {
    if (!value.is_string() && !value.is_object()) {
        return tl::unexpected(support::invalid_type(value, expected_field_names()));
    }
    // Refused ahead of read_unit_enum, so {} and an object with two keys get the message that
    // lists the names.
    if (value.is_object() && value.size() != 1) {
        return tl::unexpected(fmt::format("invalid value: map, expected {}", expected_field_names()));
    }
    auto index = support::read_unit_enum(value, kVaultFieldNames);
    if (!index) return tl::unexpected(std::move(index.error()));
    // The cast relies on kVaultFieldNames and VaultField keeping the same order: "cardCvv" is
    // index 4, and so is CardCvv.
    return static_cast<VaultField>(*index);
}

error::Result<SecretBytes> reveal_vault_field(VaultState& vault, database::Db& db, std::string_view id,
                                             VaultField field) {
    const auto item = load_vault_item(vault, db, id);
    if (!item) return error::fail(item.error());
    const auto not_found = [] { return error::fail(error::make_error(error::ErrorKind::NotFound)); };
    if (field == VaultField::TotpCode) {
        auto code = compute_totp_code(item->totp_secret.text(), unix_seconds_now());
        if (!code) return not_found();
        return std::move(*code);
    }
    // `text` only points into `item`, so it has to be copied before the function returns and the
    // item goes.
    const std::string_view text =
        field == VaultField::Username ? std::string_view(item->username) : secret_field(*item, field)->text();
    if (text.empty()) return not_found();
    return SecretBytes::copy_of(text);
}

commands::SecretCommandResult vault_reveal_field_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return tl::unexpected(commands::CommandFailure(std::move(id.error())));
    auto field = context.args.required("field", read_vault_field);
    if (!field) return tl::unexpected(commands::CommandFailure(std::move(field.error())));
    auto value = reveal_vault_field(*context.state->vault, *context.state->db, *id, *field);
    if (!value) return tl::unexpected(commands::CommandFailure(std::move(value.error())));
    // The reply's text is the only copy left; ours is wiped when `value` goes.
    return support::quoted_json_text(value->text());
}

}  // namespace velmor::vault
