/*
 * Decides whether the AVX2 passes run, by joining what the processor supports with a switch that
 * can hold them back.
 */
#include "VectorDispatch.h"

#include <atomic>

namespace mxo::detail
{
namespace
{
    std::atomic<bool> wideAllowed { true };

    bool processorHasWideVectors() noexcept
    {
      #if MXO_WIDE_VECTORS
        // The processor is asked once, at the first call; later calls reuse the answer.
        static const bool supported = [] {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") != 0;
        }();
        return supported;
      #else
        return false;
      #endif
    }
} // namespace

bool wideVectorsInUse() noexcept
{
    return processorHasWideVectors() && wideAllowed.load (std::memory_order_relaxed);
}

void allowWideVectors (bool allowed) noexcept
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
}

} // namespace mxo::detail
