// The process entry: start-up in its fixed order, then the desktop shell.
#pragma once

namespace velmor::lib {

// Prepares the process (SIGPIPE, standard descriptors), then runs.
int main_entry(int argc, char** argv);

}  // namespace velmor::lib
