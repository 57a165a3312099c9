/*
 * Turns a vault Item into the two plain structs that leave the vault, and those into JSON. The
 * make_ functions reduce password, TOTP secret, card number, CVV and notes to presence flags or
 * four digits, so the sorting and JSON steps after them never see those texts. A list goes through
 * make_item_summary, sort_item_summaries and item_summary_json; a single item goes through
 * make_item_detail and serialize_item_detail, which also accepts a failure.
 */
#include "vault/item_views.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/text.hpp"
#include "vault/items.hpp"

namespace velmor::vault {
namespace {

// An item without a kind counts as a login; subtitle_of falls back the same way, so kind and
// subtitle agree.
std::string kind_text(const Item& item) { return std::string(item_kind_name(item.kind.value_or(ItemKind::Login))); }

std::string subtitle_of(const Item& item) {
    switch (item.kind.value_or(ItemKind::Login)) {
        case ItemKind::Login:
            return item.username;
        case ItemKind::CreditCard: {
            // "4111 1111 1111 1234" shows as four bullets and 1234. With fewer than four digits
            // the subtitle stays empty instead of showing bullets alone.
            const std::string last4 = card_last_four(item.card_number.text());
            return last4.empty() ? std::string() : "\u2022\u2022\u2022\u2022 " + last4;
        }
        case ItemKind::SecureNote:
            return {};
        case ItemKind::Identity:
            // Trimming removes the joining space when a name is absent: an empty first name and
            // "Lee" give "Lee", two empty names give nothing.
            return std::string(support::trim_unicode_whitespace(item.first_name + " " + item.last_name));
        case ItemKind::Wifi:
            return item.ssid;
    }
    return {};
}

// Full lower-case mapping (root locale), back in UTF-8 for a byte comparison.
std::string sort_key(const std::string& title) {
    // toUTF8String appends, so the key has to start empty. The root locale keeps the order the
    // same whatever the user's language.
    std::string key;
    icu::UnicodeString::fromUTF8(title).toLower(icu::Locale::getRoot()).toUTF8String(key);
    return key;
}

}  // namespace

// Reads backwards and skips separators, putting each digit in front so the order is kept: "12-34
// 56" gives 6, 5, 4, 3 and returns "3456".
std::string card_last_four(std::string_view card_number) {
    std::string digits;
    for (auto it = card_number.rbegin(); it != card_number.rend() && digits.size() < 4; ++it) {
        if (*it >= '0' && *it <= '9') digits.insert(digits.begin(), *it);
    }
    return digits.size() == 4 ? digits : std::string();
}

// Filled by position, so the values must follow the declaration order of ItemSummary; swapping two
// neighbouring strings would still compile.
ItemSummary make_item_summary(const Item& item) {
    return ItemSummary{item.id,   kind_text(item),        item.title,      subtitle_of(item), item.favorite,
                       item.tags, item.urls,              item.updated_at, !item.totp_secret.empty()};
}

ItemDetail make_item_detail(const Item& item) {
    return ItemDetail{.id = item.id,
                      .kind = kind_text(item),
                      .title = item.title,
                      .favorite = item.favorite,
                      .tags = item.tags,
                      .created_at = item.created_at,
                      .updated_at = item.updated_at,
                      .username = item.username,
                      .urls = item.urls,
                      .has_password = !item.password.empty(),
                      .password_updated_at = item.password_updated_at,
                      .has_totp = !item.totp_secret.empty(),
                      .cardholder = item.cardholder,
                      .card_last4 = card_last_four(item.card_number.text()),
                      .card_expiry = item.card_expiry,
                      .has_card_number = !item.card_number.empty(),
                      .has_cvv = !item.card_cvv.empty(),
                      .first_name = item.first_name,
                      .last_name = item.last_name,
                      .email = item.email,
                      .phone = item.phone,
                      .address = item.address,
                      .ssid = item.ssid,
                      .wifi_security = item.wifi_security,
                      .has_notes = !item.notes.empty()};
}

// Lower-cases each title once up front instead of in every comparison, sorts the light keys, then
// moves the summaries into that order by index.
void sort_item_summaries(std::vector<ItemSummary>& summaries) {
    struct Keyed {
        bool favorite;
        std::string key;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(summaries.size());
    for (std::size_t i = 0; i < summaries.size(); ++i) keys.push_back({summaries[i].favorite, sort_key(summaries[i].title), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        // A favorite "Zoo" precedes a plain "apple". Within a group "zoo" precedes "éclair", whose
        // first byte 0xC3 is above 'z'.
        if (a.favorite != b.favorite) return a.favorite;
        return a.key < b.key;  // std::string compares as unsigned bytes, a prefix first
    });
    std::vector<ItemSummary> sorted;
    sorted.reserve(summaries.size());
    // Each index occurs once, so no summary is read after being moved from.
    for (const Keyed& keyed : keys) sorted.push_back(std::move(summaries[keyed.index]));
    summaries = std::move(sorted);
}

// ordered_json keeps insertion order, so the order written here is the order of the keys in the
// reply.
nlohmann::ordered_json item_summary_json(const ItemSummary& summary) {
    return {{"id", summary.id},       {"kind", summary.kind},          {"title", summary.title},
            {"subtitle", summary.subtitle}, {"favorite", summary.favorite}, {"tags", summary.tags},
            {"urls", summary.urls},   {"updatedAt", summary.updated_at}, {"hasTotp", summary.has_totp}};
}

nlohmann::ordered_json item_detail_json(const ItemDetail& detail) {
    return {{"id", detail.id},
            {"kind", detail.kind},
            {"title", detail.title},
            {"favorite", detail.favorite},
            {"tags", detail.tags},
            {"createdAt", detail.created_at},
            {"updatedAt", detail.updated_at},
            {"username", detail.username},
            {"urls", detail.urls},
            {"hasPassword", detail.has_password},
            {"passwordUpdatedAt", detail.password_updated_at},
            {"hasTotp", detail.has_totp},
            {"cardholder", detail.cardholder},
            {"cardLast4", detail.card_last4},
            {"cardExpiry", detail.card_expiry},
            {"hasCardNumber", detail.has_card_number},
            {"hasCvv", detail.has_cvv},
            {"firstName", detail.first_name},
            {"lastName", detail.last_name},
            {"email", detail.email},
            {"phone", detail.phone},
            {"address", detail.address},
            {"ssid", detail.ssid},
            {"wifiSecurity", detail.wifi_security},
            {"hasNotes", detail.has_notes}};
}

nlohmann::ordered_json serialize_item_detail(const error::Result<ItemDetail>& detail) {
    return detail ? item_detail_json(*detail) : error::serialize_app_error(detail.error());
}

}  // namespace velmor::vault
