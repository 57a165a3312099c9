#include "lib/run.hpp"
#include "shell/desktop_shell.hpp"

int main(int argc, char** argv) { return velmor::lib::main_entry(argc, argv, velmor::shell::run_desktop_shell); }
