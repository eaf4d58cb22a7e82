/*
 * Builds the program state on the first call and shares it afterwards.
 */
#include "state.h"

namespace corvane {

ProgramState& Program() {
    static ProgramState state;
    return state;
}

} // namespace corvane
