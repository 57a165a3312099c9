#include <iostream>

#include "lib/run.hpp"

// The program built without the desktop shell (VELMOR_BUILD_SHELL=OFF).
int main(int argc, char** argv) {
    return velmor::lib::main_entry(argc, argv, [](auto, int, char**) {
        std::cerr << "velmor one was built without the desktop shell\n";
        return 1;
    });
}
