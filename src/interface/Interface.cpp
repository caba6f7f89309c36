/*
 * Returns the program's name as a string literal with static lifetime.
 */
#include "interface/Interface.h"

namespace Interface {
const char* name() {
    return "Zuvo";
}
}  // namespace Interface
