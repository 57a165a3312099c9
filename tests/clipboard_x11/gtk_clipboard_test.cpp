// The GTK clipboard seen by another X client (xclip): the targets it offers,
// the password-manager hint, the value, the clearing, and a copy made by that
// client in between, which must survive. GTK runs its main loop on the test's
// main thread; the clipboard is driven from a second thread, as the command
// thread does in the program.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk_clipboard.hpp"
#include "support/process.hpp"
#include "vault/copy.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::shell {
namespace {

using namespace std::chrono_literals;

std::string xclip_out(const std::string& target) {
    return testing::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-t", target, "-o"}).out;
}

// Without a display, runs the current test again in this program under
// xvfb-run and gives true; its outcome is then this test's outcome.
bool ran_under_xvfb() {
    if (std::getenv("DISPLAY") != nullptr) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = "--gtest_filter=";
    filter.append(test->test_suite_name()).append(".").append(test->name());
    const auto run = testing::run_process({"/usr/bin/xvfb-run", "-a", std::filesystem::read_symlink("/proc/self/exe").string(), filter});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    return true;
}

// Runs `steps` on a second thread while the main loop turns, and waits for it.
void with_main_loop(const std::function<void()>& steps) {
    if (ran_under_xvfb()) return;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
        steps();
        g_idle_add(+[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        }, loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
}

TEST(GtkClipboard, AnotherClientReadsTheValueAndTheHintUntilItIsCleared) {
    with_main_loop([] {
        const auto clipboard = make_gtk_clipboard();
        const auto count = clipboard->write_concealed_text("s3cret-v\u00e4lue");
        ASSERT_TRUE(count);
        const std::string targets = xclip_out("TARGETS");
        for (const char* target :
             {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING", "x-kde-passwordManagerHint"}) {
            EXPECT_NE(targets.find(target), std::string::npos) << target << " in " << targets;
        }
        EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
        EXPECT_EQ(xclip_out("UTF8_STRING"), "s3cret-v\u00e4lue");
        EXPECT_EQ(testing::run_process({"/usr/bin/xclip", "-selection", "primary", "-o"}).out.find("s3cret"),
                  std::string::npos);

        EXPECT_TRUE(clipboard->clear_if_unchanged(*count));
        EXPECT_EQ(xclip_out("UTF8_STRING"), "");
    });
}

TEST(GtkClipboard, TheTimedClearingSparesACopyByAnotherClient) {
    with_main_loop([] {
        const auto clipboard = make_gtk_clipboard();
        const auto value = vault::SecretBytes::copy_of(std::string_view("first-secret"));
        ASSERT_TRUE(vault::copy_to_clipboard(clipboard, value, 5s));
        EXPECT_EQ(xclip_out("UTF8_STRING"), "first-secret");
        std::this_thread::sleep_for(6s);
        EXPECT_EQ(xclip_out("UTF8_STRING"), "") << "still there after the delay";

        ASSERT_TRUE(vault::copy_to_clipboard(clipboard, value, 2s));
        // xclip keeps serving its copy in the background until it has been pasted twice.
        ASSERT_EQ(testing::run_process({"/bin/sh", "-c", "printf theirs | /usr/bin/xclip -selection clipboard -l 2 -i >/dev/null 2>&1"})
                      .exit_status,
                  0);
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(xclip_out("UTF8_STRING"), "theirs");
        EXPECT_EQ(xclip_out("UTF8_STRING"), "theirs");
    });
}

}  // namespace
}  // namespace velmor::shell
