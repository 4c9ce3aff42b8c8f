#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define MXO_COUNT_THROUGH_SANITIZER 1
 // Part of the sanitizer runtime's allocator interface; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
#else
 #define MXO_COUNT_THROUGH_SANITIZER 0
#endif

namespace
{
// Plain thread-locals without constructors: safe to touch from inside an allocation.
thread_local int armedDepth = 0;
thread_local long long allocations = 0;

void noteAllocation() noexcept
{
    if (armedDepth > 0)
        ++allocations;
}

#if MXO_COUNT_THROUGH_SANITIZER
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void*) {}

bool installHooks() noexcept
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0;
    return installed;
}
#endif
} // namespace

#if ! MXO_COUNT_THROUGH_SANITIZER
// Without the sanitizer's allocator hooks, count through a replacement operator new.
void* operator new (std::size_t size)
{
    noteAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return ::operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
// Only where the compiler calls sized deallocation (clang leaves it off by default).
#if defined(__cpp_sized_deallocation)
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
#endif

namespace mxo::test
{

ScopedAllocationCounter::ScopedAllocationCounter()
{
#if MXO_COUNT_THROUGH_SANITIZER
    installHooks();
#endif
    startCount = allocations;
    ++armedDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --armedDepth;
}

long long ScopedAllocationCounter::count() const noexcept
{
    return allocations - startCount;
}

} // namespace mxo::test
