// The whole type library BROVIK: what the fitting program, the programmer components and
// the product libraries include.
#pragma once

#include "brovik/core.h"
#include "brovik/product.h"
#include "brovik/programmer.h"
