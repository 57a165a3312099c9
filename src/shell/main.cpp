/*
 * Tunes the script engine's environment, then hands the arguments and run_desktop_shell to
 * main_entry.
 */
#include "lib/run.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/script_engine.hpp"

int main(int argc, char** argv) {
    velmor::shell::tune_script_engine();  // before any thread starts
    return velmor::lib::main_entry(argc, argv, velmor::shell::run_desktop_shell);
}
