// velmor-invoke: drives commands through the real dispatcher without a window.
//
//   velmor-invoke [--service-url URL] [--ca-file PEM] [--ai-provider-url URL] COMMAND [ARGUMENTS_JSON]
//   velmor-invoke [--service-url URL] [--ca-file PEM] [--ai-provider-url URL] --script
//
// The options point the AI and cloud clients at another service (a loopback
// fake in tests) and trust the CA in PEM for it; the shipped program takes neither.
//
// Builds the application state for $HOME, sends COMMAND with the JSON object
// ARGUMENTS_JSON (default {}), and prints the reply (or the error value) as one
// JSON line on stdout. For a job command it prints the job's events on stderr as
// JSON lines, waits for "velmor://job-finished" and then prints get_job_result.
// Exit status: 0 when a reply was printed, 1 when start-up failed, 2 for a usage error.
//
// With --script it reads commands from standard input instead, one JSON object
// {"command": NAME, "arguments": OBJECT} a line ("arguments" may be left out),
// and runs them in order in the one process, so that state held in memory (an
// unlocked vault, the cloud session) carries from one command to the next. Each
// command ends before the next line is read: an async command's reply and a
// job's result are awaited. Stdout gets exactly one line per non-empty input
// line, in order: the reply as above, or for a line that is not such an object
// a JSON string "line N: ...". Events stay on stderr, as JSON lines, so stdout
// can be read reply by reply. It ends at the end of input with status 0.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/crypto.h>

#include "cloud/token_store.hpp"
#include "command_table/dispatcher.hpp"
#include "command_table/table.hpp"
#include "commands/dispatcher.hpp"
#include "lib/allocator.hpp"
#include "lib/hardening.hpp"
#include "lib/init_app_state.hpp"
#include "lib/run.hpp"
#include "logging/log.hpp"
#include "platform/app_handle.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "test_endpoints.hpp"

namespace {

using velmor::commands::Reply;

// Events go to stderr; the finish event of the awaited job wakes the main thread.
class ConsoleApp final : public velmor::platform::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        nlohmann::ordered_json line;
        line["event"] = event;
        line["payload"] = payload;
        std::lock_guard lock(mutex_);
        std::cerr << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
        if (event == "velmor://job-finished") {
            finished_.push_back(payload.value("jobId", ""));
            changed_.notify_all();
        }
    }
    std::optional<bool> main_window_focused() override { return std::nullopt; }
    void notify(const std::string& title, const std::string& body) override {
        nlohmann::ordered_json line;
        line["notification"] = title;
        line["body"] = body;
        std::lock_guard lock(mutex_);
        std::cerr << line.dump() << '\n' << std::flush;
    }
    void wait_finished(const std::string& job_id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return std::find(finished_.begin(), finished_.end(), job_id) != finished_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> finished_;
};

Reply call(const std::shared_ptr<velmor::state::AppState>& state, const std::shared_ptr<ConsoleApp>& app,
           const std::string& command, nlohmann::json arguments) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Reply> reply;
    velmor::commands::CommandCall request{command, std::move(arguments), app, [&](Reply r) {
                                              std::lock_guard lock(mutex);
                                              reply = std::move(r);
                                              done.notify_all();
                                          }};
    if (!velmor::command_table::invoke_handler(state, std::move(request))) {
        return Reply{false, nlohmann::json("Command " + command + " not found").dump()};
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    return std::move(*reply);
}

// The reply as it stands, then its newline: a job result runs to megabytes,
// which neither a stream nor a copy should handle again.
void print_reply(const Reply& reply) {
    const std::string_view text = reply.text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the command's reply, or for a job the job's result once it has finished.
void run_and_print(const std::shared_ptr<velmor::state::AppState>& state, const std::shared_ptr<ConsoleApp>& app,
                   const std::string& command, nlohmann::json arguments) {
    const Reply reply = call(state, app, command, std::move(arguments));
    const auto* spec = velmor::command_table::find_command(command);
    if (reply.ok && spec != nullptr && spec->kind == velmor::commands::CommandKind::Job) {
        const std::string job_id = nlohmann::json::parse(reply.json).get<std::string>();
        app->wait_finished(job_id);
        print_reply(call(state, app, "get_job_result", nlohmann::json{{"jobId", job_id}}));
    } else {
        print_reply(reply);
    }
}

// One script line as {"command", "arguments"}, or the reason it is not one.
velmor::support::ReadResult<std::pair<std::string, nlohmann::json>> read_script_line(const std::string& line) {
    auto parsed = velmor::support::parse_strict(line);
    if (!parsed) return tl::unexpected(parsed.error());
    if (!parsed->is_object()) return tl::unexpected(std::string("not a JSON object"));
    const auto command = parsed->find("command");
    if (command == parsed->end() || !command->is_string()) return tl::unexpected(std::string("missing field `command`"));
    nlohmann::json arguments = nlohmann::json::object();
    if (const auto given = parsed->find("arguments"); given != parsed->end()) {
        if (!given->is_object()) return tl::unexpected(std::string("`arguments` must be a JSON object"));
        arguments = std::move(*given);  // moved, not copied: the dispatcher wipes the one copy when it is done
    }
    return std::pair{command->get<std::string>(), std::move(arguments)};
}

void run_script(const std::shared_ptr<velmor::state::AppState>& state, const std::shared_ptr<ConsoleApp>& app) {
    // A line may hold a password: standard input gets no buffer of its own
    // (which would keep the text after the line is wiped), and the line's
    // buffer is large enough from the start that growing it rarely leaves an
    // unwiped old copy behind.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::string line;
    line.reserve(64 * 1024);
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            auto request = read_script_line(line);
            if (request) {
                run_and_print(state, app, request->first, std::move(request->second));
            } else {
                print_reply(
                    Reply{false, nlohmann::json("line " + std::to_string(number) + ": " + request.error()).dump()});
            }
        }
        OPENSSL_cleanse(line.data(), line.capacity());
    }
}

}  // namespace

int main(int argc, char** argv) {
    velmor::lib::forbid_core_dumps();  // as the application does: passwords pass through here too
    velmor::lib::tune_memory_reuse();
    velmor::tools::TestEndpoints endpoints;
    bool script = false;
    int next = 1;
    for (; next < argc && std::string_view(argv[next]).starts_with("--"); ++next) {
        if (std::string_view(argv[next]) == "--script") {
            script = true;
        } else if (next + 1 < argc && velmor::tools::take_endpoint_option(argv[next], argv[next + 1], endpoints)) {
            ++next;
        } else {
            break;
        }
    }
    const int rest = argc - next;
    const bool usage_ok = script ? rest == 0 : rest >= 1 && rest <= 2 && !std::string_view(argv[next]).starts_with("--");
    if (!usage_ok) {
        std::fprintf(stderr,
                     "usage: velmor-invoke [--service-url URL] [--ca-file PEM] [--ai-provider-url URL] "
                     "COMMAND [ARGUMENTS_JSON]\n"
                     "       velmor-invoke [--service-url URL] [--ca-file PEM] [--ai-provider-url URL] --script\n");
        return 2;
    }
    std::optional<nlohmann::json> arguments;
    if (!script) {
        auto parsed = velmor::support::parse_strict(rest == 2 ? argv[next + 1] : "{}");
        if (!parsed || !parsed->is_object()) {
            std::fprintf(stderr, "velmor-invoke: ARGUMENTS_JSON must be a JSON object (%s)\n",
                         parsed ? "not an object" : parsed.error().c_str());
            return 2;
        }
        arguments = std::move(*parsed);
        // The argument line may hold a password: the process's own copy goes now.
        if (rest == 2) OPENSSL_cleanse(argv[next + 1], std::strlen(argv[next + 1]));
    }
    velmor::lib::start_logging();
    auto state = velmor::lib::init_app_state(velmor::cloud::make_keychain_refresh_token_store());
    if (!state) {
        std::fprintf(stderr, "velmor one could not start: %s\n", velmor::error::format_app_error(state.error()).c_str());
        return 1;
    }
    if (!velmor::tools::apply_test_endpoints(**state, endpoints)) {
        std::fprintf(stderr, "velmor-invoke: could not build the service clients for the given service\n");
        return 1;
    }
    auto app = std::make_shared<ConsoleApp>();
    if (script) {
        run_script(*state, app);
    } else {
        run_and_print(*state, app, argv[next], std::move(*arguments));
    }
    velmor::logging::flush();
    return 0;
}
