// The prediction library binding of Pelagon sides: one binding per side on QuentaPredict,
// loaded from the program folder by its absolute path.
#pragma once

#include "session_seams.h"
