// Kept for the regsvr tool's tests, which include this file by its path: the shared test
// support they use.
#pragma once

#include "testing/folders.h"
#include "testing/process.h"
#include "testing/registry_store.h"
