/*
 * Keeps vault items as encrypted JSON rows and brings them back. Saving writes the item's text
 * from the field table, pads it, picks the next sequence number, seals the text with id and number
 * as associated data, and writes the row in one transaction. Loading fetches rows under the
 * database mutex, then opens each with the same id and number and parses it by the same table. The
 * store and load functions take the vault key before the database mutex, and loading decrypts only
 * after that mutex is released.
 */
#include "vault/items.hpp"

#include <array>
#include <mutex>
#include <variant>

#include "database/connection.hpp"
#include "logging/json_string.hpp"
#include "logging/log.hpp"
#include "vault/keys.hpp"
#include "vault/state.hpp"
#include "support/secret_json.hpp"
#include "support/text.hpp"

namespace velmor::vault {
namespace {

using error::ErrorKind;
using error::make_error;

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";
// Bounds the recursion between skip_value and skip_container, so deeply nested input cannot
// exhaust the stack. The item object is level 1, so an unknown key may hold 127 nested containers.
constexpr int kMaximumDepth = 128;

// Indexed by the numeric value of ItemKind in both directions, so the order must match the enum.
// The names are also stored inside the encrypted texts: renaming one makes items already saved
// with it unreadable.
constexpr std::array<std::string_view, 5> kKindNames{"login", "credit_card", "secure_note", "identity", "wifi"};

// The item's fields in the order of its JSON text; the writer and the reader share it.
using FieldMember = std::variant<std::string Item::*, SecretBytes Item::*, bool Item::*,
                                 std::vector<std::string> Item::*, std::optional<ItemKind> Item::*>;
// Ties a JSON key to the Item member it fills; the member's type decides how the value is read and
// written.
struct ItemField {
    std::string_view key;
    FieldMember member;
};
// The order fixes the written text only, since reading looks keys up by name. The size must equal
// the number of entries: a slot left over would hold an empty key and a null member pointer.
const std::array<ItemField, 24> kItemFields{{
    {"id", &Item::id},
    {"kind", &Item::kind},
    {"title", &Item::title},
    {"favorite", &Item::favorite},
    {"tags", &Item::tags},
    {"createdAt", &Item::created_at},
    {"updatedAt", &Item::updated_at},
    {"username", &Item::username},
    {"password", &Item::password},
    {"passwordUpdatedAt", &Item::password_updated_at},
    {"urls", &Item::urls},
    {"totpSecret", &Item::totp_secret},
    {"cardholder", &Item::cardholder},
    {"cardNumber", &Item::card_number},
    {"cardExpiry", &Item::card_expiry},
    {"cardCvv", &Item::card_cvv},
    {"firstName", &Item::first_name},
    {"lastName", &Item::last_name},
    {"email", &Item::email},
    {"phone", &Item::phone},
    {"address", &Item::address},
    {"ssid", &Item::ssid},
    {"wifiSecurity", &Item::wifi_security},
    {"notes", &Item::notes},
}};

// ---- reading: a strict recursive-descent parser over the decrypted text ----

class ItemTextReader : support::JsonTextCursor {
public:
    explicit ItemTextReader(std::string_view text) : JsonTextCursor(text) {}

    // Accepts exactly one object with optional white space around it, which covers the padding of
    // pad_item_json. Any other trailing byte fails, and a failure discards the partly filled item.
    std::optional<Item> read() {
        Item item;
        skip_space();
        if (!read_object_into(item)) return std::nullopt;
        skip_space();
        if (at_ != text_.size()) return std::nullopt;
        return item;
    }

private:
    // Skips white space first, unlike consume_literal. A mismatch leaves the cursor after that
    // space, which is harmless because space has no meaning between tokens.
    bool consume(char expected) {
        skip_space();
        if (peek() != expected) return false;
        ++at_;
        return true;
    }
    bool consume_literal(std::string_view literal) {
        // Compares a prefix only: "truex" passes here and fails at the caller's next consume,
        // which finds 'x' instead of a comma or closing bracket.
        if (text_.substr(at_, literal.size()) != literal) return false;
        at_ += literal.size();
        return true;
    }

    bool read_object_into(Item& item) {
        if (!consume('{')) return false;
        std::vector<std::string> seen_keys;
        skip_space();
        // The empty object needs its own exit because the loop demands a key. For the same reason
        // a comma before the closing brace fails.
        if (peek() == '}') return consume('}');
        do {
            skip_space();
            // Declared inside the loop because read_string appends; a reused buffer would join
            // this key to the previous one.
            SecretBytes key;
            if (!read_string(key) || !consume(':')) return false;
            for (const std::string& seen : seen_keys) {
                if (seen == key.text()) return false;
            }
            seen_keys.emplace_back(key.text());
            skip_space();
            if (!read_member(item, key.text())) return false;
        } while (consume(','));
        return consume('}');
    }

    // Picks the read_typed overload from the member's type. A key outside the table is checked for
    // valid syntax and dropped, so a text with additional fields still loads; a table key that is
    // absent leaves its member at the default.
    bool read_member(Item& item, std::string_view key) {
        for (const ItemField& field : kItemFields) {
            if (field.key != key) continue;
            return std::visit([&](auto member) { return read_typed(item.*member); }, field.member);
        }
        return skip_value(1);
    }

    bool read_typed(std::string& target) {
        SecretBytes text;
        if (!read_string(text)) return false;
        target.assign(text.text());
        return true;
    }
    // Appends straight into the member. That works because the item starts fresh and a repeated
    // key is refused before its value is read.
    bool read_typed(SecretBytes& target) { return read_string(target); }
    bool read_typed(bool& target) {
        // The comma expression assigns first and then returns true for success, so reading "false"
        // also reports success.
        if (consume_literal("true")) return target = true, true;
        if (consume_literal("false")) return target = false, true;
        return false;
    }
    // Takes strings only; a null or number among the entries fails the whole item.
    bool read_typed(std::vector<std::string>& target) {
        if (!consume('[')) return false;
        skip_space();
        if (peek() == ']') return consume(']');
        do {
            skip_space();
            SecretBytes text;
            if (!read_string(text)) return false;
            target.emplace_back(text.text());
        } while (consume(','));
        return consume(']');
    }
    // Null and an unknown name differ: null leaves the kind absent, while a name outside
    // kKindNames fails the item instead of falling back to login.
    bool read_typed(std::optional<ItemKind>& target) {
        if (consume_literal("null")) return target.reset(), true;
        SecretBytes name;
        if (!read_string(name)) return false;
        for (std::size_t i = 0; i < kKindNames.size(); ++i) {
            // The position is the enum value: "secure_note" is found at index 2 and becomes
            // ItemKind 2.
            if (kKindNames[i] == name.text()) return target = static_cast<ItemKind>(i), true;
        }
        return false;
    }

    // A JSON string, unescaped into `out` as UTF-8.
    bool read_string(SecretBytes& out) {
        // The cursor must already be on the opening quote, so callers skip white space first. On
        // failure `out` may hold the part read so far.
        if (peek() != '"') return false;
        ++at_;
        while (!at_end()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // JSON requires control characters to be escaped. The cast matters where char is
            // signed: a UTF-8 byte such as 0xC3 would be negative and wrongly fall below 0x20.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_end()) return false;
            switch (const char escape = text_[at_++]) {
                case '"': case '\\': case '/': out.push_back(escape); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': if (!read_unicode_escape(out)) return false; break;
                default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::optional<std::uint32_t> read_hex4() {
        // The cursor never passes the end, so this unsigned subtraction cannot wrap.
        if (text_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            // Each digit moves the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }

    // \uXXXX, with a surrogate pair for code points above U+FFFF; a lone surrogate fails.
    bool read_unicode_escape(SecretBytes& out) {
        auto unit = read_hex4();
        // A low surrogate may only come second, so one in first place fails at once.
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
        std::uint32_t code_point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (!consume_literal("\\u")) return false;
            auto low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        std::array<char, 4> encoded{};
        std::size_t length = 0;
        // The ranges choose one to four UTF-8 bytes, six bits in each continuation byte. U+00E9
        // becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
        if (code_point < 0x80) {
            encoded[length++] = static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            encoded[length++] = static_cast<char>(0xC0 | (code_point >> 6));
            encoded[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            encoded[length++] = static_cast<char>(0xE0 | (code_point >> 12));
            encoded[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            encoded[length++] = static_cast<char>(0xF0 | (code_point >> 18));
            encoded[length++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
        }
        // The explicit length keeps an escaped U+0000 as one zero byte instead of ending the text
        // there.
        out.append(std::string_view(encoded.data(), length));
        encoded.fill(0);
        return true;
    }

    // Any value of a key the item does not have; `depth` counts the enclosing containers.
    bool skip_value(int depth) {
        skip_space();
        const char c = peek();
        if (c == '"') {
            // The ignored string is still parsed in full, so brackets and escaped quotes inside it
            // cannot be taken for structure.
            SecretBytes ignored;
            return read_string(ignored);
        }
        if (c == '{' || c == '[') return skip_container(depth + 1);
        if (consume_literal("true") || consume_literal("false") || consume_literal("null")) return true;
        return skip_number();
    }

    // The caller has seen the opening bracket, and `depth` is this container's own level;
    // skip_value adds one for a container nested in it.
    bool skip_container(int depth) {
        if (depth > kMaximumDepth) return false;
        const char open = text_[at_++];
        const char close = open == '{' ? '}' : ']';
        skip_space();
        if (peek() == close) return consume(close);
        std::vector<std::string> seen_keys;
        do {
            // Only objects have keys; array elements go straight to skip_value.
            if (open == '{') {
                skip_space();
                SecretBytes key;
                if (!read_string(key) || !consume(':')) return false;
                for (const std::string& seen : seen_keys) {
                    if (seen == key.text()) return false;  // a repeated key fails at any depth
                }
                seen_keys.emplace_back(key.text());
            }
            if (!skip_value(depth)) return false;
        } while (consume(','));
        return consume(close);
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool skip_number() {
        const auto digits = [this] {
            const std::size_t start = at_;
            while (!at_end() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ - start;
        };
        if (peek() == '-') ++at_;
        // A leading zero stands alone: of "012" only the 0 is taken, and the caller then fails on
        // the 1.
        if (peek() == '0') {
            ++at_;
        } else if (digits() == 0) {
            // Also catches everything skip_value could not recognise, such as a misspelt literal
            // or a lone minus sign.
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (digits() == 0) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (digits() == 0) return false;
        }
        return true;
    }
};

// ---- storing ----

struct StoredRow {
    // Filled only when all rows are loaded; read_stored_row leaves it empty because a single load
    // already knows its id.
    std::string id;
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> payload;
    // Needed for decryption, as it is part of the associated data the payload was sealed with.
    std::int64_t seq = 0;
};

// Expects nonce, payload and seq in three adjacent columns from `first_column`: 0 for a single
// load, 1 when the id comes first.
error::Result<StoredRow> read_stored_row(database::Statement& row, int first_column) {
    StoredRow stored;
    auto nonce = row.column_blob(first_column);
    if (!nonce) return error::fail(std::move(nonce.error()));
    auto payload = row.column_blob(first_column + 1);
    if (!payload) return error::fail(std::move(payload.error()));
    auto seq = row.column_int64(first_column + 2);
    if (!seq) return error::fail(std::move(seq.error()));
    return StoredRow{{}, std::move(*nonce), std::move(*payload), *seq};
}

// Goes one above both the row's own number and the highest one recorded for sync: 4 and 7 give 8,
// and an unknown id gives 1. Deleted rows are not filtered out, so their numbers still count. Call
// it in the same transaction as write_row, or the number may be outdated when written.
error::Result<std::int64_t> next_seq(database::Connection& connection, std::string_view id) {
    const auto read_integer = [](database::Statement& row) { return row.column_int64(0); };
    auto stored = database::query_optional(connection, "SELECT seq FROM encrypted_vault_items WHERE id = ?1",
                                           read_integer, id);
    if (!stored) return error::fail(std::move(stored.error()));
    // COALESCE turns a missing row into 0, so query_one has a row to read.
    auto synced = database::query_one(
        connection, "SELECT COALESCE((SELECT max_seq FROM cloud_item_state WHERE item_id = ?1), 0)", read_integer, id);
    if (!synced) return error::fail(std::move(synced.error()));
    return std::max(stored->value_or(0), *synced) + 1;
}

// The two statements bind in different orders: the id is first in the insert and last in the
// update. An update leaves the created_at column as it was.
error::Result<void> write_row(database::Connection& connection, const Item& item, const Sealed& sealed,
                              std::int64_t seq, bool is_new) {
    const std::span<const std::uint8_t> nonce(sealed.nonce);
    const std::span<const std::uint8_t> payload(sealed.ciphertext);
    auto written = is_new ? connection.run("INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, "
                                           "created_at, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                           item.id, nonce, payload, item.created_at, item.updated_at, seq)
                          : connection.run("UPDATE encrypted_vault_items SET nonce = ?1, encrypted_payload = ?2, "
                                           "updated_at = ?3, seq = ?4 WHERE id = ?5",
                                           nonce, payload, item.updated_at, seq, item.id);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

}  // namespace

// A value outside the table throws std::out_of_range, because at() checks the index.
std::string_view item_kind_name(ItemKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::span<const std::string_view> item_kind_names() { return kKindNames; }

// Puts the comma before a value when one is due. A value right after its key needs none, and
// neither does the first entry of a container or a value outside all containers. For two keys a
// and b, only key b gets a comma in front.
void SecretJsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_in_container_.empty()) {
        if (!first_in_container_.back()) out_.push_back(',');
        first_in_container_.back() = false;
    }
}

void SecretJsonWriter::begin_object() {
    // Must run before the push: the comma belongs to the enclosing container, not to the object
    // being opened.
    before_value();
    out_.push_back('{');
    first_in_container_.push_back(true);
}

void SecretJsonWriter::end_object() {
    // Each end call needs its matching begin, since popping an empty stack is undefined. The
    // enclosing container was already marked as non-empty by the begin.
    first_in_container_.pop_back();
    out_.push_back('}');
}

void SecretJsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    first_in_container_.push_back(true);
}

void SecretJsonWriter::end_array() {
    first_in_container_.pop_back();
    out_.push_back(']');
}

void SecretJsonWriter::key(std::string_view name) {
    // A key is written as a string, which adds the comma between members. The flag has to be set
    // afterwards, because before_value inside string() would clear it.
    string(name);
    out_.push_back(':');
    after_key_ = true;
}

void SecretJsonWriter::string(std::string_view text) {
    before_value();
    logging::append_json_string(out_, text);
}

void SecretJsonWriter::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void SecretJsonWriter::null() {
    before_value();
    out_.append("null");
}

// An absent kind is written as null, not as "login", so it is still absent when read back.
void json_write_item_kind_field(SecretJsonWriter& writer, std::optional<ItemKind> kind) {
    writer.key("kind");
    if (kind) {
        writer.string(item_kind_name(*kind));
    } else {
        writer.null();
    }
}

// Writes all table entries, empty ones too, so the set and order of keys do not depend on what the
// item holds.
SecretBytes write_item_json(const Item& item) {
    SecretBytes text;
    SecretJsonWriter writer(text);
    writer.begin_object();
    for (const ItemField& field : kItemFields) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(item.*member)>;
                const Value& value = item.*member;
                if constexpr (std::is_same_v<Value, std::optional<ItemKind>>) {
                    json_write_item_kind_field(writer, value);
                    return;
                } else {
                    writer.key(field.key);
                    if constexpr (std::is_same_v<Value, std::string>) writer.string(value);
                    if constexpr (std::is_same_v<Value, SecretBytes>) writer.string(value.text());
                    if constexpr (std::is_same_v<Value, bool>) writer.boolean(value);
                    if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
                        writer.begin_array();
                        for (const std::string& entry : value) writer.string(entry);
                        writer.end_array();
                    }
                }
            },
            field.member);
    }
    writer.end_object();
    return text;
}

// AES-GCM ciphertext is as long as its plaintext, so rounding up hides the exact length of an
// item; it has to happen before sealing.
void pad_item_json(SecretBytes& text) {
    // The outer remainder turns a full bucket into no padding. With a bucket of 256, a text of 600
    // bytes gets 168 spaces to reach 768, and one of 512 gets none.
    const std::size_t short_by = (kItemPaddingBucket - text.size() % kItemPaddingBucket) % kItemPaddingBucket;
    // The reader takes trailing white space, so older builds and peers read padded texts unchanged.
    text.append(std::string(short_by, ' '));
}

std::optional<Item> read_item_json(std::string_view text) { return ItemTextReader(text).read(); }

// Binds a ciphertext to its row and sequence number: id "a1" with seq 5 gives "a1", a zero byte,
// then "seq=5". Seq 0 gives the id alone. Sealing and opening must build identical bytes, so a
// change of format makes stored rows undecryptable.
std::vector<std::uint8_t> vault_item_aad(std::string_view id, std::int64_t seq) {
    std::vector<std::uint8_t> aad(id.begin(), id.end());
    if (seq != 0) {
        aad.push_back(0);
        const std::string suffix = "seq=" + std::to_string(seq);
        aad.insert(aad.end(), suffix.begin(), suffix.end());
    }
    return aad;
}

error::Result<Item> decrypt_vault_item(std::span<const std::uint8_t> key, std::string_view id, std::int64_t seq,
                                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> payload) {
    // A wrong key, altered bytes or a different id or seq all fail here, and unparsable text gets
    // the same error kind below.
    const auto plaintext = aes_gcm_open(key, nonce, payload, vault_item_aad(id, seq));
    if (!plaintext) return error::fail(make_error(ErrorKind::DecryptionFailed));
    std::optional<Item> item = read_item_json(plaintext->text());
    // A text that verifies but names another id was moved here from another row.
    if (!item || item->id != id) return error::fail(make_error(ErrorKind::DecryptionFailed));
    return std::move(*item);
}

// The sequence number has to be known before sealing, since it is authenticated with the text;
// that is why encryption happens inside the transaction. Any failure returns before the commit.
error::Result<void> store_vault_item(VaultState& vault, database::Db& db, const Item& item, bool is_new) {
    SecretBytes text = write_item_json(item);
    pad_item_json(text);
    auto key_use = use_vault_key(vault);
    if (!key_use) return error::fail(std::move(key_use.error()));
    // Declared before the transaction, so on return the transaction object is destroyed first,
    // while the mutex is still held.
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    auto seq = next_seq(db.connection, item.id);
    if (!seq) return error::fail(std::move(seq.error()));
    auto sealed = aes_gcm_seal(key_use->key(), text.bytes(), vault_item_aad(item.id, *seq));
    if (!sealed) return error::fail(std::move(sealed.error()));
    if (auto written = write_row(db.connection, item, *sealed, *seq, is_new); !written) return written;
    return transaction->commit();
}

error::Result<Item> load_vault_item(VaultState& vault, database::Db& db, std::string_view id) {
    auto key_use = use_vault_key(vault);
    if (!key_use) return error::fail(std::move(key_use.error()));
    // The lambda limits the lock to the query, so other database users do not wait for decryption.
    error::Result<std::optional<StoredRow>> row = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_optional(
            db.connection,
            "SELECT nonce, encrypted_payload, seq FROM encrypted_vault_items WHERE id = ?1 AND deleted_at IS NULL",
            [](database::Statement& statement) { return read_stored_row(statement, 0); }, id);
    }();
    // The outer failure is a database error; an empty inner value means no such row or a deleted
    // one, and both become NotFound.
    if (!row) return error::fail(std::move(row.error()));
    if (!*row) return error::fail(make_error(ErrorKind::NotFound));
    return decrypt_vault_item(key_use->key(), id, (*row)->seq, (*row)->nonce, (*row)->payload);
}

// One unreadable row does not fail the list: it is left out and counted, while a database error
// fails the whole call. The query sets no order, so callers must sort if order matters.
error::Result<std::vector<Item>> load_all_vault_items(VaultState& vault, database::Db& db) {
    auto key_use = use_vault_key(vault);
    if (!key_use) return error::fail(std::move(key_use.error()));
    auto rows = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_all(
            db.connection, "SELECT id, nonce, encrypted_payload, seq FROM encrypted_vault_items WHERE deleted_at IS NULL",
            [](database::Statement& statement) -> error::Result<StoredRow> {
                auto id = statement.column_text(0);
                if (!id) return error::fail(std::move(id.error()));
                auto stored = read_stored_row(statement, 1);
                // read_stored_row leaves the id empty, and decryption below needs it for both the
                // associated data and the id check.
                if (stored) stored->id = std::move(*id);
                return stored;
            });
    }();
    if (!rows) return error::fail(std::move(rows.error()));
    std::vector<Item> items;
    std::uint64_t failures = 0;
    for (const StoredRow& row : *rows) {
        auto item = decrypt_vault_item(key_use->key(), row.id, row.seq, row.nonce, row.payload);
        if (item) {
            items.push_back(std::move(*item));
            continue;
        }
        ++failures;
        logging::warn(kLogTarget, "vault item failed integrity check and was hidden");
    }
    // Replaces the earlier count instead of adding to it, so it describes the latest complete
    // load. A call that returned early above leaves the previous count in place.
    vault.integrity_failures.store(failures);
    return items;
}

}  // namespace velmor::vault
