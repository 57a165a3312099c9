// What the front end sees of vault items: the list entry and the detail view.
// Neither ever carries a secret text; the detail has presence flags instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace velmor::vault {

struct Item;

struct ItemSummary {
    std::string id;
    std::string kind;  // an absent kind is "login"
    std::string title;
    std::string subtitle;
    bool favorite = false;
    std::vector<std::string> tags;
    std::vector<std::string> urls;
    std::string updated_at;
    bool has_totp = false;
};

struct ItemDetail {
    std::string id;
    std::string kind;
    std::string title;
    bool favorite = false;
    std::vector<std::string> tags;
    std::string created_at;
    std::string updated_at;
    std::string username;
    std::vector<std::string> urls;
    bool has_password = false;
    std::string password_updated_at;
    bool has_totp = false;
    std::string cardholder;
    std::string card_last4;
    std::string card_expiry;
    bool has_card_number = false;
    bool has_cvv = false;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string phone;
    std::string address;
    std::string ssid;
    std::string wifi_security;
    bool has_notes = false;
};

// The last four of the ASCII digits in a card number; empty with fewer.
[[nodiscard]] std::string card_last_four(std::string_view card_number);
[[nodiscard]] ItemSummary make_item_summary(const Item& item);
[[nodiscard]] ItemDetail make_item_detail(const Item& item);
// Favorites first, then by the title's full Unicode lower case compared as
// UTF-8 bytes; stable, so equal keys keep their order.
void sort_item_summaries(std::vector<ItemSummary>& summaries);

// Both in their declared key order.
[[nodiscard]] nlohmann::ordered_json item_summary_json(const ItemSummary& summary);
[[nodiscard]] nlohmann::ordered_json item_detail_json(const ItemDetail& detail);
// A reply holding a detail or a failure: the detail object, or the error record.
[[nodiscard]] nlohmann::ordered_json serialize_item_detail(const error::Result<ItemDetail>& detail);

}  // namespace velmor::vault
