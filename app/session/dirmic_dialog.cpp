#include "dirmic_dialog.h"
