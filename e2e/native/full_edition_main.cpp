// velmor-one-full-test: the real program serving the full-edition front end,
// for the end-to-end tests of the pages the product's focused build hides.
// It takes the test tools' endpoint options (tools/test_endpoints.hpp)
// anywhere among its arguments and hands the rest to the shell.
#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/run.hpp"
#include "state/app_state.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/script_engine.hpp"
#include "test_endpoints.hpp"

int main(int argc, char** argv) {
    velmor::shell::tune_script_engine();  // as the product does, before any thread starts
    velmor::tools::TestEndpoints endpoints;
    std::vector<char*> shell_arguments{argv[0]};
    for (int index = 1; index < argc; ++index) {
        if (index + 1 < argc && velmor::tools::take_endpoint_option(argv[index], argv[index + 1], endpoints)) {
            ++index;
        } else {
            shell_arguments.push_back(argv[index]);
        }
    }
    const int shell_argc = static_cast<int>(shell_arguments.size());
    shell_arguments.push_back(nullptr);
    return velmor::lib::main_entry(
        shell_argc, shell_arguments.data(), [&endpoints](std::shared_ptr<velmor::state::AppState> state, int count,
                                                         char** arguments) {
            if (!velmor::tools::apply_test_endpoints(*state, endpoints)) {
                std::fprintf(stderr, "velmor-one-full-test: could not build the AI client for the given service\n");
                return 1;
            }
            return velmor::shell::run_desktop_shell(std::move(state), count, arguments);
        });
}
