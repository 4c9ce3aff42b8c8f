#include "ThreadAllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define MXO_HOST_UNDER_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define MXO_HOST_UNDER_SANITIZER 1
#endif
#ifndef MXO_HOST_UNDER_SANITIZER
 #define MXO_HOST_UNDER_SANITIZER 0
#endif

#if MXO_HOST_UNDER_SANITIZER
// Part of the sanitizer runtimes' common allocator interface; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
#endif

namespace
{
// Plain thread-locals without constructors, in the program's static TLS block: reading them
// inside malloc neither allocates nor recurses.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long long allocations = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocations;
}

#if MXO_HOST_UNDER_SANITIZER
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void*) {}
#endif
} // namespace

#if ! MXO_HOST_UNDER_SANITIZER
// glibc's own allocator under its exported internal names: a replacement malloc forwards to it
// (glibc's manual, "Replacing malloc"). operator new and glibc's own callers reach ours.
extern "C"
{
void* __libc_malloc (std::size_t);
void __libc_free (void*);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);

 #define MXO_EXPORTED __attribute__ ((visibility ("default")))

MXO_EXPORTED void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

MXO_EXPORTED void free (void* p) noexcept
{
    __libc_free (p);
}

MXO_EXPORTED void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

MXO_EXPORTED void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

MXO_EXPORTED void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

MXO_EXPORTED void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

MXO_EXPORTED int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation();
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

MXO_EXPORTED void* valloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc (size);
}

MXO_EXPORTED void* pvalloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"
#endif

namespace mxo::host
{

bool ThreadAllocationCounter::prepare() noexcept
{
#if MXO_HOST_UNDER_SANITIZER
    static const bool installed = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0;
    return installed;
#else
    return true;
#endif
}

void ThreadAllocationCounter::start() noexcept
{
    allocations = 0;
    armed = true;
}

long long ThreadAllocationCounter::stop() noexcept
{
    armed = false;
    return allocations;
}

bool ThreadAllocationCounter::seesThisThread()
{
    // The volatile pointers keep the compiler from removing the allocation pairs.
    start();
    void* volatile block = std::malloc (64);
    std::free (block);
    int* volatile object = new int (1);
    delete object;
    return stop() >= 2;
}

} // namespace mxo::host
