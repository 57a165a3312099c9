#include "lib/run.hpp"

namespace velmor::lib {

int main_entry(int argc, char** argv, const ShellRunner& run_shell) {
    std::shared_ptr<state::AppState> state;  // built by init_app_state
    return run_shell(std::move(state), argc, argv);
}

}  // namespace velmor::lib
