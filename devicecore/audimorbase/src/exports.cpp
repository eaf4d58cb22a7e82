/*
 * Expands the shared COM export macro; base.cpp holds the class table.
 */
#include "com/module.h"

COM_MODULE_EXPORTS()
