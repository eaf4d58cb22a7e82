/*
 * Scans a memory's working parameters up to the first positive one; zero and negative count as
 * empty.
 */
#include "fitting_session.h"

namespace corvane {

bool FittingSession::MemoryHasSettings(int side, int memory) const {
    const MemoryParameters& slots = state_.WorkingParameters.at(side).at(memory);
    for (int slot = 0; slot < 46; ++slot)
        if (slots[slot] > 0)
            return true;
    return false;
}

} // namespace corvane
