// The bridge's copies of a call's text are wiped before they are freed: every
// block freed while a watch is on is searched for a canary first, since a
// freed block keeps its bytes and a core dump shows them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "shell/bridge_protocol.hpp"

namespace {

constexpr std::string_view kQuotedCanary = "\"CanaryPw-7Qx2Lm9Zt4\"";
constexpr std::string_view kCanary = kQuotedCanary.substr(1, kQuotedCanary.size() - 2);
std::atomic<bool> watching{false};
std::atomic<int> freed_copies{0};

void search_freed(void* block) noexcept {
    if (block == nullptr || !watching.load()) return;
    const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
    if (bytes.find(kCanary) != std::string_view::npos) ++freed_copies;
}

// Counts the canary copies freed while `action` runs.
template <typename Action>
int copies_freed_during(Action action) {
    freed_copies = 0;
    watching = true;
    action();
    watching = false;
    return freed_copies.load();
}

}  // namespace

// Replaces the test program's global allocation, on malloc, so that every
// freed block passes the watch (the array forms call these).
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The compiler pairs an inlined `new` with these frees; both sides are malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    search_freed(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    search_freed(block);
    std::free(block);
}
#pragma GCC diagnostic pop

namespace velmor::shell {
namespace {

TEST(BridgeWipe, TheWatchSeesAnUnwipedCopy) {
    EXPECT_GE(copies_freed_during([] { const std::string copy = "a password: " + std::string(kCanary); }), 1);
}

TEST(BridgeWipe, AnEnvelopeIsWipedWithEveryCopyAndMove) {
    const int freed = copies_freed_during([] {
        WipedText envelope(reply_envelope(true, kQuotedCanary));
        const WipedText copy(envelope);
        const WipedText moved(std::move(envelope));
        EXPECT_NE(moved.text().find(kCanary), std::string::npos);
        EXPECT_EQ(copy.text(), moved.text());
    });
    EXPECT_EQ(freed, 0);
}

}  // namespace
}  // namespace velmor::shell
