// The in-situ page of the Quenta screens and the stimulus tone sequences.
#include "quenta_screens.h"

namespace corvane {} // namespace corvane
