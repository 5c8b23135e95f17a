// Linked into the conversion tests: with TPL_TEST_PLAIN_PATHS set, the whole
// binary runs on the plain loops that other processors take, so that they
// are tested on this machine as well as the vector ones.
#include "system/simd.h"

#include <cstdlib>

namespace {

[[maybe_unused]] const bool plainPaths = [] {
    if (std::getenv("TPL_TEST_PLAIN_PATHS") == nullptr)
        return false;
    VectorPathsOn = false;
    return true;
}();

} // namespace
