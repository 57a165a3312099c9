/*
 * Serves the commands that list, show, save, delete and favourite vault items. Except for
 * deletion, each loads items through the vault key, works on them in memory and replies with a
 * summary or detail view. A save goes through reading, validation, loading or creating the item,
 * applying the input and storing, and an error at one step stops the later ones, so the stored
 * item changes only at the end. Deletion works on the database row directly and asks for the vault
 * key only as a condition.
 */
#include "vault/item_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "state/app_state.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/url.hpp"
#include "support/uuid.hpp"
#include "vault/item_views.hpp"
#include "vault/items.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/state.hpp"
#include "vault/totp.hpp"

namespace velmor::vault {
namespace {

using commands::CommandResult;
using support::ReadResult;

// Counted in Unicode scalar values, not bytes, and after trimming. The refusal text in
// validate_save_input repeats the number.
constexpr std::size_t kMaxTitleCharacters = 200;
constexpr std::size_t kMaxListEntries = 32;  // tags, and website addresses
// A longer tag is cut to this length, whereas too long a title is refused.
constexpr std::size_t kMaxTagCharacters = 40;

// The argument "input" of a save. Optional members tell "not given" (absent
// or null) from a value; the others are empty when absent and refuse null.
struct SaveItemInput {
    // Decides the kind of save: with an id an existing item is loaded and changed, without one a
    // new item is created.
    std::optional<std::string> id;
    std::optional<ItemKind> kind;
    std::string title;
    bool favorite = false;
    std::vector<std::string> tags;
    std::string username;
    // For this and the other optional secrets, leaving the member out keeps the stored value,
    // while an empty string replaces it with nothing. The plain text members have no such
    // difference: one that is left out empties the stored field.
    std::optional<SecretBytes> password;
    std::vector<std::string> urls;
    std::optional<SecretBytes> totp_secret;
    std::string cardholder;
    std::optional<SecretBytes> card_number;
    std::string card_expiry;
    std::optional<SecretBytes> card_cvv;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string phone;
    std::string address;
    std::string ssid;
    std::string wifi_security;
    std::optional<SecretBytes> notes;
};

constexpr std::array<std::string_view, 21> kSaveInputFields{
    "id",         "kind",     "title",      "favorite",  "tags",  "username", "password",
    "urls",       "totpSecret", "cardholder", "cardNumber", "cardExpiry", "cardCvv", "firstName",
    "lastName",   "email",    "phone",      "address",   "ssid",  "wifiSecurity", "notes"};

// A secret text moved into secret bytes; the parsed copy, which belongs to
// this call alone, is wiped (the const is the reader interface's).
ReadResult<SecretBytes> read_secret(const nlohmann::json& value) {
    // Points into the parsed JSON itself, so the wipe below reaches the parser's copy and not a
    // temporary one.
    const auto* text = value.get_ptr<const std::string*>();
    if (text == nullptr) return tl::unexpected(support::invalid_type_unquoted(value, "a string"));
    SecretBytes secret = SecretBytes::copy_of(*text);
    // Must come after the copy above. It also means a secret can be read from the arguments only
    // once.
    wipe_string(const_cast<std::string&>(*text));
    return secret;
}

ReadResult<ItemKind> read_kind(const nlohmann::json& value) {
    auto index = support::read_unit_enum(value, item_kind_names());
    if (!index) return tl::unexpected(std::move(index.error()));
    // Relies on item_kind_names listing the names in the order of the ItemKind enumerators.
    return static_cast<ItemKind>(*index);
}

// Absent and null both leave `target` unset.
template <class T, class Reader>
ReadResult<void> read_optional_field(const support::RecordReader& record, std::string_view name,
                                     std::optional<T>& target, Reader&& reader) {
    const nlohmann::json* value = record.field(name);
    if (value == nullptr || value->is_null()) return {};
    auto read = reader(*value);
    if (!read) return tl::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

ReadResult<SaveItemInput> read_save_input(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "SaveItemInput", kSaveInputFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    SaveItemInput input;
    using support::read_field;
    // The braced list runs every reader, in the order written, before the loop looks at the first
    // result. A refusal is therefore reported for the earliest bad field, and the secrets that
    // could be read have been wiped from the JSON even when another field is refused. The loop
    // variable is a copy because the list's elements are const and could not be moved from.
    for (auto read : {read_optional_field(*record, "id", input.id, support::read_string),
                      read_optional_field(*record, "kind", input.kind, read_kind),
                      read_field(*record, "title", input.title, support::read_string),
                      read_field(*record, "favorite", input.favorite, support::read_bool),
                      read_field(*record, "tags", input.tags, support::read_string_list),
                      read_field(*record, "username", input.username, support::read_string),
                      read_optional_field(*record, "password", input.password, read_secret),
                      read_field(*record, "urls", input.urls, support::read_string_list),
                      read_optional_field(*record, "totpSecret", input.totp_secret, read_secret),
                      read_field(*record, "cardholder", input.cardholder, support::read_string),
                      read_optional_field(*record, "cardNumber", input.card_number, read_secret),
                      read_field(*record, "cardExpiry", input.card_expiry, support::read_string),
                      read_optional_field(*record, "cardCvv", input.card_cvv, read_secret),
                      read_field(*record, "firstName", input.first_name, support::read_string),
                      read_field(*record, "lastName", input.last_name, support::read_string),
                      read_field(*record, "email", input.email, support::read_string),
                      read_field(*record, "phone", input.phone, support::read_string),
                      read_field(*record, "address", input.address, support::read_string),
                      read_field(*record, "ssid", input.ssid, support::read_string),
                      read_field(*record, "wifiSecurity", input.wifi_security, support::read_string),
                      read_optional_field(*record, "notes", input.notes, read_secret)}) {
        if (!read) return tl::unexpected(std::move(read.error()));
    }
    return input;
}

// Accepts an address without a scheme by trying it again as https, the same rule login_domain uses
// when it looks for the host.
bool is_website_address(const std::string& url) {
    return support::parse_absolute_url(url) || support::parse_absolute_url("https://" + url);
}

// Steps 1 to 3 of a save: nothing is read or written before they pass.
error::Result<void> validate_save_input(const SaveItemInput& input) {
    // Measured on the trimmed title because that is what gets stored; a title of nothing but
    // spaces counts 0 and is refused.
    const std::size_t title_length = support::count_scalar_values(support::trim_unicode_whitespace(input.title));
    if (title_length < 1 || title_length > kMaxTitleCharacters) {
        return error::fail(error::invalid_argument_error("title must be 1\u2013200 characters"));
    }
    // Counts the entries as given, before blank tags and empty addresses are dropped, so 33
    // entries are refused even if some are blank.
    if (input.tags.size() > kMaxListEntries || input.urls.size() > kMaxListEntries) {
        return error::fail(error::invalid_argument_error("too many tags or URLs"));
    }
    for (const std::string& url : input.urls) {
        // An empty address passes here, and apply_save_input leaves it out later.
        if (!url.empty() && !is_website_address(url)) {
            return error::fail(error::invalid_argument_error("invalid website URL"));
        }
    }
    return {};
}

std::vector<std::string> normalized_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    for (const std::string& tag : tags) {
        // Trimming before cutting keeps leading spaces from using up the 40 characters. Tags that
        // are blank after trimming are dropped; duplicates stay, in the order given.
        const std::string_view trimmed = support::trim_unicode_whitespace(tag);
        if (!trimmed.empty()) kept.emplace_back(support::first_scalar_values(trimmed, kMaxTagCharacters));
    }
    return kept;
}

// Steps 6 to 13: the given values onto the item, secrets replaced (and the
// old ones wiped by SecretBytes) only where given.
error::Result<void> apply_save_input(Item& item, SaveItemInput& input, const std::string& now) {
    // The code is thrown away; what matters is whether one can be computed from the secret at all.
    // An empty secret skips the test because it is the way to remove a stored one. The check
    // stands before the first assignment, so a refusal leaves the item unchanged.
    if (input.totp_secret && !input.totp_secret->empty() && !compute_totp_code(input.totp_secret->text(), 0)) {
        return error::fail(error::invalid_argument_error("the one-time password secret must be Base32"));
    }
    // From here on nothing can be refused. The plain fields are overwritten whether or not they
    // were given, so a caller has to send the complete set on each save. Most are moved, which
    // leaves the input unfit for a second use.
    item.title = std::string(support::trim_unicode_whitespace(input.title));
    item.favorite = input.favorite;
    item.tags = normalized_tags(input.tags);
    item.username = std::move(input.username);
    item.urls.clear();
    for (std::string& url : input.urls) {
        if (!url.empty()) item.urls.push_back(std::move(url));
    }
    item.cardholder = std::move(input.cardholder);
    item.card_expiry = std::move(input.card_expiry);
    item.first_name = std::move(input.first_name);
    item.last_name = std::move(input.last_name);
    item.email = std::move(input.email);
    item.phone = std::move(input.phone);
    item.address = std::move(input.address);
    item.ssid = std::move(input.ssid);
    item.wifi_security = std::move(input.wifi_security);
    // Sending the same password again must not renew password_updated_at, since password health
    // takes the password's age from it. Editing only the title of an item with a 400-day-old
    // password therefore leaves it 400 days old.
    if (input.password && input.password->text() != item.password.text()) {
        item.password = std::move(*input.password);
        item.password_updated_at = now;
    }
    if (input.totp_secret) item.totp_secret = std::move(*input.totp_secret);
    if (input.card_number) item.card_number = std::move(*input.card_number);
    if (input.card_cvv) item.card_cvv = std::move(*input.card_cvv);
    if (input.notes) item.notes = std::move(*input.notes);
    item.updated_at = now;
    return {};
}

// The kind given in the input counts only for a new item, with a login as the default; an existing
// item keeps its own. A new item's created_at and updated_at are equal, because apply_save_input
// is given the same time.
error::Result<Item> item_to_save(state::AppState& state, const SaveItemInput& input, const std::string& now) {
    if (input.id) return load_vault_item(*state.vault, *state.db, *input.id);
    Item item;
    item.id = support::new_uuid_v4();
    item.kind = input.kind.value_or(ItemKind::Login);
    item.created_at = now;
    return item;
}

CommandResult detail_reply(const Item& item) { return item_detail_json(make_item_detail(item)); }

}  // namespace

CommandResult vault_list_items_command(commands::CommandContext& context) {
    // Declared outside the block so that the summaries outlive the full items they are made from.
    std::vector<ItemSummary> summaries;
    {
        auto items = load_all_vault_items(*context.state->vault, *context.state->db);
        if (!items) return commands::app_failure(std::move(items.error()));
        summaries.reserve(items->size());
        for (const Item& item : *items) summaries.push_back(make_item_summary(item));
    }  // the items, and their secrets, go before the reply is built
    sort_item_summaries(summaries);
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const ItemSummary& summary : summaries) reply.push_back(item_summary_json(summary));
    return reply;
}

CommandResult vault_get_item_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto item = load_vault_item(*context.state->vault, *context.state->db, *id);
    if (!item) return commands::app_failure(std::move(item.error()));
    return detail_reply(*item);
}

CommandResult vault_save_item_command(commands::CommandContext& context) {
    auto input = context.args.required("input", read_save_input);
    if (!input) return commands::argument_failure(std::move(input.error()));
    if (auto valid = validate_save_input(*input); !valid) return commands::app_failure(std::move(valid.error()));
    // Taken once, so that all the times written by this save agree.
    const std::string now = support::now_rfc3339();
    auto item = item_to_save(*context.state, *input, now);
    if (!item) return commands::app_failure(std::move(item.error()));
    // Changes only the item in memory, so a refusal here leaves the stored one as it was.
    if (auto applied = apply_save_input(*item, *input, now); !applied) {
        return commands::app_failure(std::move(applied.error()));
    }
    // The last argument tells whether the item is new. Reading input->id is still valid at this
    // point, as apply_save_input moves other members but not the id.
    if (auto stored = store_vault_item(*context.state->vault, *context.state->db, *item, !input->id); !stored) {
        return commands::app_failure(std::move(stored.error()));
    }
    return detail_reply(*item);
}

CommandResult vault_delete_item_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    // The key is not used for the deletion, which goes by id alone. Asking for it makes the
    // command fail when the key cannot be had, like the other item commands.
    if (auto key_use = use_vault_key(*context.state->vault); !key_use) {
        return commands::app_failure(std::move(key_use.error()));
    }  // the key's mutex is released here, before the database lock
    database::Db& db = *context.state->db;
    // The lambda gives the lock up as soon as the row is gone. It has to be free again before the
    // checkpoint below locks the same mutex.
    auto removed = [&] {
        const std::lock_guard lock(db.mutex);
        return db.connection.run("DELETE FROM encrypted_vault_items WHERE id = ?1", *id);
    }();
    if (!removed) return commands::app_failure(std::move(removed.error()));
    // No row matched the id, for instance on a second deletion of the same item. Returning here
    // also skips the checkpoint, as nothing was removed.
    if (*removed == 0) return commands::app_failure(error::make_error(error::ErrorKind::NotFound));
    {
        // Shrinks the WAL so the deleted ciphertext does not linger in it; a
        // failure here changes nothing for the user.
        const std::lock_guard lock(db.mutex);
        (void)db.connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // There is no item left to show, so success is answered with null.
    return nlohmann::ordered_json(nullptr);
}

// Flips the stored value rather than setting a given one, so two calls in a row bring back the
// first state. updated_at is not set here, unlike in a save.
CommandResult vault_toggle_favorite_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto item = load_vault_item(*context.state->vault, *context.state->db, *id);
    if (!item) return commands::app_failure(std::move(item.error()));
    item->favorite = !item->favorite;
    // Passes false because the item was just loaded and so already exists.
    if (auto stored = store_vault_item(*context.state->vault, *context.state->db, *item, false); !stored) {
        return commands::app_failure(std::move(stored.error()));
    }
    return detail_reply(*item);
}

}  // namespace velmor::vault
