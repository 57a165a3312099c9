// Vault items: the decrypted record, its JSON text (written and read here,
// straight into secret buffers), the sequence-bound associated data, and the
// routines through which everything else stores and loads items.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

struct VaultState;

enum class ItemKind { Login, CreditCard, SecureNote, Identity, Wifi };

// "login", "credit_card", "secure_note", "identity", "wifi".
[[nodiscard]] std::string_view item_kind_name(ItemKind kind);
// The five names in the order of ItemKind.
[[nodiscard]] std::span<const std::string_view> item_kind_names();

// A decrypted item, in the key order of its JSON text. The five secret texts
// are wiped when the item goes, so an Item is move-only.
struct Item {
    std::string id;
    std::optional<ItemKind> kind;
    std::string title;
    bool favorite = false;
    std::vector<std::string> tags;
    std::string created_at;
    std::string updated_at;
    std::string username;
    SecretBytes password;
    std::string password_updated_at;
    std::vector<std::string> urls;
    SecretBytes totp_secret;
    std::string cardholder;
    SecretBytes card_number;
    std::string card_expiry;
    SecretBytes card_cvv;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string phone;
    std::string address;
    std::string ssid;
    std::string wifi_security;
    SecretBytes notes;
};

// Compact JSON written into a secret buffer: no copy of a value is left
// anywhere else. Objects and arrays open and close; commas are its own job.
class SecretJsonWriter {
public:
    explicit SecretJsonWriter(SecretBytes& out) : out_(out) {}
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void boolean(bool value);
    void null();

private:
    void before_value();
    SecretBytes& out_;
    std::vector<bool> first_in_container_;
    bool after_key_ = false;
};

// The member "kind": its JSON name, or null when absent.
void json_write_item_kind_field(SecretJsonWriter& writer, std::optional<ItemKind> kind);

// All 24 keys, always, in declared order.
[[nodiscard]] SecretBytes write_item_json(const Item& item);
// Sealed item texts are padded with trailing spaces to a multiple of this, so
// a stored or uploaded ciphertext tells its length only to within a bucket.
inline constexpr std::size_t kItemPaddingBucket = 256;
// Appends spaces up to the next multiple of kItemPaddingBucket (a text already
// on a boundary, the empty text included, stays as it is).
void pad_item_json(SecretBytes& text);
// The strict reader: one object (depth at most 128), absent keys take their
// defaults, unknown keys are skipped, a repeated key or a wrong type fails.
[[nodiscard]] std::optional<Item> read_item_json(std::string_view text);

// The id alone for seq 0; else id, NUL, "seq=" and seq in decimal.
[[nodiscard]] std::vector<std::uint8_t> vault_item_aad(std::string_view id, std::int64_t seq);

// DecryptionFailed unless the payload opens under the key and the AAD of
// (id, seq) and holds an item whose id is `id`. No lock, no database.
[[nodiscard]] error::Result<Item> decrypt_vault_item(std::span<const std::uint8_t> key, std::string_view id,
                                                     std::int64_t seq, std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> payload);

// Encrypts `item` under the next seq (above the row's and the sync's) and
// inserts (is_new) or updates its row. Holds the key, then the database lock,
// across the seq reads, the seal and the write, in one transaction: two
// writers of one item can never take the same seq.
[[nodiscard]] error::Result<void> store_vault_item(VaultState& vault, database::Db& db, const Item& item, bool is_new);
// The live item with `id`: NotFound, VaultLocked or DecryptionFailed otherwise.
[[nodiscard]] error::Result<Item> load_vault_item(VaultState& vault, database::Db& db, std::string_view id);
// Every live item that decrypts; the others are hidden, logged without detail
// and counted in `integrity_failures`. The rows are read under the database
// lock, the decryption runs after it is released.
[[nodiscard]] error::Result<std::vector<Item>> load_all_vault_items(VaultState& vault, database::Db& db);

}  // namespace velmor::vault
