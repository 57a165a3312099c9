/*
 * Checks a log line on its way to disk in separate pieces: its time and JSON text, the bounded
 * queue that holds lines for a writer, and the file that starts anew with each UTC day. Times are
 * fixed around one midnight, so the expected texts depend on neither the clock nor the time zone.
 * A writer takes a batch with take_all and then reports it with mark_written, which is what
 * wait_written waits for; close lets the writer's loop end.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/line_format.hpp"
#include "logging/line_queue.hpp"
#include "logging/log_file.hpp"
#include "support.hpp"
#include "support/json_reader.hpp"

namespace velmor::logging {
namespace {

using namespace std::chrono;
using testing::read_file;
using testing::TempDir;

// 2025-03-01T23:59:59.999999Z and the microsecond after it.
const Clock::time_point kLastMicrosecondOfDay =
    Clock::time_point(sys_days(year(2025) / March / 1) + hours(23) + minutes(59) + seconds(59) + microseconds(999'999));
const Clock::time_point kNextDay = kLastMicrosecondOfDay + microseconds(1);

TEST(LogTime, FormatsTimestampAndFileNameInUtc) {
    EXPECT_EQ(format_timestamp(kLastMicrosecondOfDay), "2025-03-01T23:59:59.999999Z");
    EXPECT_EQ(format_timestamp(kNextDay), "2025-03-02T00:00:00.000000Z");
    // Nanoseconds are cut, not rounded into the next second.
    EXPECT_EQ(format_timestamp(kLastMicrosecondOfDay + nanoseconds(999)), "2025-03-01T23:59:59.999999Z");
    // The date in the name must change at the same microsecond as the timestamp, or a line stamped
    // 2025-03-02 would land in the file of the day before.
    EXPECT_EQ(log_file_name(kLastMicrosecondOfDay), "velmor.log.2025-03-01");
    EXPECT_EQ(log_file_name(kNextDay), "velmor.log.2025-03-02");
    EXPECT_EQ(log_file_name(Clock::time_point(sys_days(year(2024) / December / 31) + hours(12))),
              "velmor.log.2024-12-31");
}

TEST(LogLine, HasTheFourKeysInOrderWithMessageFirst) {
    const std::vector<Field> fields = {{"count", 3}, {"path", "/a \"b\"\n"}, {"nested", {{"z", 1}, {"a", false}}}};
    // Compared as raw text because parsing would lose the order of the keys. The nested object
    // keeps z before a, so a formatter that sorts keys fails here.
    EXPECT_EQ(format_log_line(kNextDay, Level::Warn, "velmor_one_lib::jobs", "job done", fields),
              R"({"timestamp":"2025-03-02T00:00:00.000000Z","level":"WARN","fields":{"message":"job done",)"
              R"("count":3,"path":"/a \"b\"\n","nested":{"z":1,"a":false}},"target":"velmor_one_lib::jobs"})");
    for (const auto& [level, name] : {std::pair{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"},
                                      {Level::Info, "INFO"}, {Level::Error, "ERROR"}}) {
        EXPECT_EQ(nlohmann::json::parse(format_log_line(kNextDay, level, "t", "m", {}))["level"], name);
    }
}

TEST(LogLine, CarriesEveryKeyOnce) {
    // The line's own message beats a field of that name, and the first of two equal keys stays:
    // count is 1 and the 2 is dropped.
    const std::vector<Field> fields = {{"message", "shadow"}, {"count", 1}, {"count", 2}, {"path", "/a"}};
    const std::string line = format_log_line(kNextDay, Level::Error, "t", "fatal", fields);
    EXPECT_TRUE(support::parse_strict(line)) << line;
    EXPECT_EQ(line, R"({"timestamp":"2025-03-02T00:00:00.000000Z","level":"ERROR","fields":{"message":"fatal",)"
                    R"("count":1,"path":"/a"},"target":"t"})");
}

TEST(LogLine, RenderedLineHasValidUtf8AndNoSecrets) {
    // 0xFF never occurs in UTF-8, and a lone 0xC3 announces a second byte that does not follow.
    // Each must turn into one U+FFFD, the bytes EF BF BD.
    const std::vector<Field> fields = {{"password", "hunter2"}, {"file", "bad\xff" "name"}};
    const std::string line = render_log_line(kNextDay, Level::Info, "t", "opened \xC3", fields);
    // The replacement bytes stand in ordinary literals between the raw ones, since a raw literal
    // would keep the backslashes as text.
    EXPECT_EQ(line, R"({"timestamp":"2025-03-02T00:00:00.000000Z","level":"INFO","fields":{"message":"opened )"
                    "\xEF\xBF\xBD"
                    R"(","password":"[REDACTED]","file":"bad)"
                    "\xEF\xBF\xBD"
                    R"(name"},"target":"t"})");
    EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(DailyLogFile, AppendsAndSwitchesWithTheFirstLineOfANewUtcDay) {
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path first = std::filesystem::path(dir.path()) / "velmor.log.2025-03-01";
    const std::filesystem::path second = std::filesystem::path(dir.path()) / "velmor.log.2025-03-02";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // DailyLogFile opens the same file and has to append to it.
    std::ofstream(first) << "earlier\n";
    {
        DailyLogFile file(dir.path());
        file.add_line("a", kLastMicrosecondOfDay);
        file.write_out();
        file.add_line("b", kLastMicrosecondOfDay);
        file.add_line("c", kNextDay);  // same batch, new day
        file.add_line("d", kNextDay);
        file.write_out();
    }
    // The second write_out held b, c and d: b still belongs to the old day and follows a, while c
    // and d open the next file. The split goes by each line's own time, not by the time of
    // writing.
    EXPECT_EQ(read_file(first), "earlier\na\nb\n");
    EXPECT_EQ(read_file(second), "c\nd\n");
}

TEST(DailyLogFile, KeepsRunningWhenTheFolderIsMissing) {
    const TempDir dir;
    const std::string missing = dir.path() + "/gone";
    DailyLogFile file(missing);
    file.add_line("lost", kNextDay);
    // The failed write neither throws nor keeps the line for later: once the folder exists, the
    // file holds "kept" alone.
    file.write_out();
    std::filesystem::create_directory(missing);
    file.add_line("kept", kNextDay);
    file.write_out();
    EXPECT_EQ(read_file(std::filesystem::path(missing) / "velmor.log.2025-03-02"), "kept\n");
}

TEST(LineQueue, DropsAndCountsWhatDoesNotFit) {
    LineQueue queue(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.try_push("line " + std::to_string(i)));
    // A full queue refuses at once. If it waited for room, this test would hang, as no other
    // thread takes lines.
    EXPECT_FALSE(queue.try_push("overflow 1"));
    EXPECT_FALSE(queue.try_push("overflow 2"));
    EXPECT_EQ(queue.dropped(), 2u);

    // Taking makes room again, and the taken lines come in order.
    const std::vector<std::string> taken = queue.take_all();
    EXPECT_EQ(taken, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    EXPECT_TRUE(queue.try_push("line 3"));

    // With the writer gone, nothing more is accepted.
    queue.close();
    EXPECT_FALSE(queue.try_push("after close"));
    // A push refused after close counts as dropped too: two overflows plus this one make 3.
    EXPECT_EQ(queue.dropped(), 3u);
    EXPECT_EQ(queue.take_all(), std::vector<std::string>{"line 3"});
    // Lines accepted before close are still handed out. Only then does a closed queue give an
    // empty batch, the sign that ends a writer's loop.
    EXPECT_TRUE(queue.take_all().empty());
}

TEST(LineQueue, WaitWrittenReturnsOnceTheWriterHasCaughtUp) {
    LineQueue queue(16);
    ASSERT_TRUE(queue.try_push("a"));
    // Line "a" is queued but not reported as written, so the wait runs into its time limit and
    // says so.
    EXPECT_FALSE(queue.wait_written(20));  // no writer yet

    std::vector<std::string> written;
    std::thread writer([&] {
        // An empty batch ends the loop, so this relies on take_all waiting while the queue is open
        // but empty.
        for (std::vector<std::string> lines = queue.take_all(); !lines.empty(); lines = queue.take_all()) {
            written.insert(written.end(), lines.begin(), lines.end());
            // Reported after the lines are stored, so a successful wait_written means they have
            // arrived and not just left the queue.
            queue.mark_written(lines.size());
        }
    });
    ASSERT_TRUE(queue.try_push("b"));
    EXPECT_TRUE(queue.wait_written(10'000));
    // Must come before join: a writer waiting in take_all would otherwise never return. After the
    // join, written can be read without a lock.
    queue.close();
    writer.join();
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velmor::logging
