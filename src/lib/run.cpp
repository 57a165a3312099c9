#include "lib/run.hpp"

namespace velmor::lib {

int main_entry(int, char**) { return 0; }

}  // namespace velmor::lib
