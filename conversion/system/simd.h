#pragma once
// The vector paths: SSE2 where the processor has it. Each has a plain twin
// for other processors; the switch lets the tests take those on this
// machine too, in the same binary.

#include <atomic>

#if defined(__SSE2__)
#define TPL_SSE2 1
#include <emmintrin.h>
#endif

inline std::atomic<bool> VectorPathsOn{true};

inline bool UseVectorPaths()
{
    return VectorPathsOn.load(std::memory_order_relaxed);
}
