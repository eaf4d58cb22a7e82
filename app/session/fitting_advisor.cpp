#include "fitting_advisor.h"
