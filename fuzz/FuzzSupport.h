#pragma once

#include <mxo_core/support/Json.h>
#include <mxo_core/protocol/Protocol.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry point, defined once by each target.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace mxo::fuzz
{

/** Stops the run when a reader breaks one of its promises; the fuzzer reports it as a crash. */
inline void require (bool condition, const char* promise)
{
    if (! condition)
    {
        std::fprintf (stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

} // namespace mxo::fuzz
