// The work-order files: rows of files written before the rows kept their kind, and a save
// killed with SIGKILL.
#include <gtest/gtest.h>

namespace corvane {
namespace {} // namespace
} // namespace corvane
