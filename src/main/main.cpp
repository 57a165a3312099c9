// Headless build of the program (no desktop shell): starts up and ends.
#include "lib/run.hpp"

int main(int argc, char** argv) { return velmor::lib::main_entry(argc, argv); }
