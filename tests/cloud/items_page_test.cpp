// Reading an item page: the quick reader of the plain form and the strict
// record reader must give the same answer. Each row says whether the quick
// reader takes the body itself; the rest falls to the strict reader.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cloud/plain_items_page.hpp"
#include "cloud/pull.hpp"

namespace velmor::cloud {
namespace {

// `plain` and `expected` are independent. A body the quick reader leaves alone may still be a good
// page, so a row with `plain` false can hold either a summary or a refusal.
struct PageCase {
    const char* name;
    std::string body;
    bool plain;                           // read by the quick reader
    std::optional<std::string> expected;  // the page in short; nullopt: refused
};

// GoogleTest finds this by its name and argument types and uses it to print a parameter, so a
// failure shows the row's name instead of the struct's contents.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

// The dash keeps an absent or null text apart from an empty one, which would print as nothing.
std::string field(const std::optional<std::string>& text) { return text ? *text : "-"; }

// "id,ciphertext,nonce,deleted,revision,seq;" per item, then "more" or "last" and the page's revision.
std::string summary(const ItemsPage& page) {
    // An item without `seq` shows 0 in the last place: the second item of `Plain` has revision 4
    // and no `seq`, and gives `b,-,-,1,4,0;`.
    std::string text;
    for (const ItemOut& item : page.items) {
        text += item.item_id + "," + field(item.ciphertext) + "," + field(item.nonce) + "," +
                (item.deleted ? "1" : "0") + "," + std::to_string(item.revision) + "," + std::to_string(item.seq) +
                ";";
    }
    return text + (page.has_more ? "more," : "last,") + std::to_string(page.revision);
}

// One item's members, in a page that is otherwise plain.
std::string page_of(const std::string& item) { return R"({"items":[)" + item + R"(],"hasMore":false,"revision":7})"; }

// The type only ties the rows to the test; it keeps no state of its own.
class ReadItemsPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ReadItemsPage, GivesTheStrictReadersAnswer) {
    const PageCase& c = GetParam();
    // No value here means that the quick reader declines, not that the page is bad. Checking it
    // separately matters, because a quick reader that declined everything would still give right
    // answers below, only more slowly.
    EXPECT_EQ(read_plain_items_page(c.body).has_value(), c.plain);
    const auto page = read_items_page(c.body);
    // Stops the row on a disagreement, so that `expected` is dereferenced only when it holds a
    // summary.
    ASSERT_EQ(page.has_value(), c.expected.has_value());
    if (page) {
        EXPECT_EQ(summary(*page), *c.expected);
    }
}

// Three rows are good pages that the quick reader leaves to the strict one: an escape, text beyond
// ASCII and an unknown key. The refusals pin down the strict rules. A repeated key is refused at
// any depth, even inside a value that is otherwise skipped. Numbers must be whole and fit in
// signed 64 bits: 9223372036854775807 passes and one more is refused, as are `1.0`, `1e3` and
// `01`, while `-0` reads as 0. `seq` may be left out, but it may not be null. Each row's name
// becomes part of a test name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadItemsPage,
    ::testing::Values(
        PageCase{"Plain",
                 R"({"items":[{"itemId":"a","ciphertext":"AAAA","nonce":"BBBB","deleted":false,"revision":3,"seq":2},)"
                 R"({"itemId":"b","ciphertext":null,"nonce":null,"deleted":true,"revision":4}],"hasMore":true,"revision":4})",
                 true, "a,AAAA,BBBB,0,3,2;b,-,-,1,4,0;more,4"},
        PageCase{"AnyKeyOrderAndWhiteSpace",
                 " {\"revision\" :\t-0 ,\r\n\"hasMore\": false, \"items\": [ { \"seq\" : 5, \"revision\" : 9, "
                 "\"deleted\" : false , \"itemId\" : \"x\" } ] }\n",
                 true, "x,-,-,0,9,5;last,0"},
        PageCase{"The64BitExtremes", page_of(R"({"itemId":"a","deleted":false,"revision":9223372036854775807,)"
                                             R"("seq":-9223372036854775808})"),
                 true, "a,-,-,0,9223372036854775807,-9223372036854775808;last,7"},
        PageCase{"EscapedText", page_of(R"({"itemId":"a\u0062\/","deleted":false,"revision":1})"), false,
                 "ab/,-,-,0,1,0;last,7"},
        PageCase{"TextBeyondAscii", page_of("{\"itemId\":\"caf\xc3\xa9\",\"deleted\":false,\"revision\":1}"), false,
                 "caf\xc3\xa9,-,-,0,1,0;last,7"},
        PageCase{"UnknownKeysAreSkipped",
                 page_of(R"({"itemId":"a","deleted":false,"revision":1,"extra":{"x":[1,2.5,null]}})"), false,
                 "a,-,-,0,1,0;last,7"},
        PageCase{"AKeyTwiceInAnItem", page_of(R"({"itemId":"a","itemId":"b","deleted":false,"revision":1})"), false,
                 std::nullopt},
        PageCase{"AKeyTwiceInThePage", R"({"items":[],"hasMore":false,"revision":1,"revision":2})", false,
                 std::nullopt},
        PageCase{"AKeyTwiceInAnUnknownValue",
                 page_of(R"({"itemId":"a","deleted":false,"revision":1,"extra":{"x":1,"x":2}})"), false, std::nullopt},
        PageCase{"AFraction", page_of(R"({"itemId":"a","deleted":false,"revision":1.0})"), false, std::nullopt},
        PageCase{"AnExponent", page_of(R"({"itemId":"a","deleted":false,"revision":1e3})"), false, std::nullopt},
        PageCase{"BeyondSigned64Bits", page_of(R"({"itemId":"a","deleted":false,"revision":9223372036854775808})"),
                 false, std::nullopt},
        PageCase{"ALeadingZero", page_of(R"({"itemId":"a","deleted":false,"revision":01})"), false, std::nullopt},
        PageCase{"ANullSeq", page_of(R"({"itemId":"a","deleted":false,"revision":1,"seq":null})"), false,
                 std::nullopt},
        PageCase{"ANumberAsText", page_of(R"({"itemId":"a","deleted":false,"revision":"1"})"), false, std::nullopt},
        PageCase{"NoDeleted", page_of(R"({"itemId":"a","revision":1})"), false, std::nullopt},
        PageCase{"AnItemAsAnArray", page_of(R"(["a",null,null,false,1])"), false, std::nullopt},
        PageCase{"AControlCharacterInText", page_of("{\"itemId\":\"a\tb\",\"deleted\":false,\"revision\":1}"), false,
                 std::nullopt},
        PageCase{"TrailingText", R"({"items":[],"hasMore":false,"revision":1} x)", false, std::nullopt},
        PageCase{"NoRevision", R"({"items":[],"hasMore":false})", false, std::nullopt},
        PageCase{"Empty", "", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::cloud
