#include "lib/run.hpp"

int main(int argc, char** argv) { return velmor::lib::main_entry(argc, argv); }
