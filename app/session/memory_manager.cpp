#include "memory_manager.h"
