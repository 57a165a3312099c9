// A stand-in command handler for the bridge tests of the program
// velmor-one-bridge-test: each command name stands for one way a real handler
// may behave, so the bridge is tested apart from the real commands.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_table/dispatcher.hpp"
#include "commands/dispatcher.hpp"
#include "commands/executors.hpp"
#include "platform/app_handle.hpp"

namespace velmor::commands {
namespace {

bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

Reply ok(const nlohmann::json& value) { return {true, value.dump()}; }

void emit_from_threads(const std::shared_ptr<platform::AppHandle>& app) {
    std::vector<std::thread> emitters;
    for (int thread = 0; thread < 4; ++thread) {
        emitters.emplace_back([app, thread] {
            for (int seq = 0; seq < 50; ++seq) {
                app->emit("velmor://job-progress", {{"thread", thread}, {"seq", seq}});
            }
        });
    }
    for (std::thread& emitter : emitters) {
        emitter.join();
    }
    app->emit("velmor://job-finished", {{"done", true}});
}

// Plays the body of one fake command; false for a name that is none.
bool run_fake_command(CommandCall& call) {
    const std::string& name = call.command;
    if (name == "get_job_result") {  // echo, with the thread it ran on
        nlohmann::json args = nullptr;
        if (const auto* json = std::get_if<nlohmann::json>(&call.payload)) {
            args = *json;
        } else {
            args = {{"bytes", std::get<BytesPayload>(call.payload).bytes.size()}};
        }
        call.reply(ok({{"args", args}, {"onMainThread", on_main_thread()}}));
    } else if (name == "list_active_jobs") {  // events from four threads, then the reply
        emit_from_threads(call.app);
        call.reply(ok(nullptr));
    } else if (name == "cancel_job") {  // a body's error record
        call.reply({false, R"({"kind":"NotFound","message":"","path":null})"});
    } else if (name == "pause_job") {  // an argument error
        call.reply({false, nlohmann::json("invalid args `jobId` for command `pause_job`: missing").dump()});
    } else if (name == "resume_job") {  // claims the call and loses the reply
    } else if (name == "get_app_info") {  // replies later, from another thread
        std::thread([reply = std::move(call.reply)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply(ok({{"version", "fake"}}));
        }).detach();
    } else if (name == "complete_onboarding") {  // replies twice; only the first counts
        call.reply(ok(1));
        call.reply(ok(2));
    } else if (name == "vault_status") {  // the focus query of the job notifier
        const std::optional<bool> focused = call.app->main_window_focused();
        call.reply(ok({{"focused", focused ? nlohmann::json(*focused) : nlohmann::json(nullptr)}}));
    } else if (name == "vault_lock") {  // a notification with no notification service
        call.app->notify("velmor one", "bridge test notification");
        call.reply(ok(nullptr));
    } else {
        return false;
    }
    return true;
}

}  // namespace
}  // namespace velmor::commands

namespace velmor::command_table {

// As the real dispatcher does, the call is only posted here, on the main
// loop, and its body runs on the command thread.
bool invoke_handler(const std::shared_ptr<state::AppState>&, commands::CommandCall call) {
    static const std::set<std::string, std::less<>> names{
        "get_job_result", "list_active_jobs", "cancel_job",   "pause_job", "resume_job",
        "get_app_info",   "complete_onboarding", "vault_status", "vault_lock"};
    if (!names.contains(call.command)) return false;
    commands::command_thread().post([call = std::move(call)]() mutable { static_cast<void>(commands::run_fake_command(call)); });
    return true;
}

}  // namespace velmor::command_table
