/*
 * Counts heap allocations per thread for ScopedAllocationCounter by replacing every global
 * operator new and delete and by watching the C allocation functions. Thread-local flags and
 * counters are shared by every path, and note raises the count and the largest size while counting
 * is on. Under a sanitizer, each malloc reaches its hook, so operator new leaves the counting to
 * it. Otherwise the C functions are wrapped around the C library's own, and operator new counts
 * itself while insideOperatorNew keeps the malloc or posix_memalign it calls from counting again.
 * All memory comes from malloc or posix_memalign, so every delete form calls free.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set when the build uses AddressSanitizer or ThreadSanitizer; it selects counting through the
// sanitizer's hooks below.
#define SORV_COUNT_THROUGH_SANITIZER 1
// Declared here: the compiler ships the runtime's function but not every one of its headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
#endif

namespace
{
// Whether an open scope on this thread wants allocations counted; ScopedAllocationCounter turns it
// on and later restores it.
thread_local bool counting = false;
thread_local bool insideOperatorNew = false; // its malloc call is not counted a second time
// Running totals for this thread: allocations only grows, while largest is reset by each scope and
// merged back when that scope closes.
thread_local std::size_t allocations = 0, largest = 0;

void note (std::size_t size) noexcept
{
    ++allocations;

    if (size > largest)
        largest = size;
}

// Called for each C allocation. Without a sanitizer it skips calls made from operator new, which
// were already counted there with the requested size.
void countCAllocation (std::size_t size) noexcept
{
#if SORV_COUNT_THROUGH_SANITIZER
    if (counting)
        note (size);
#else
    if (counting && !insideOperatorNew)
        note (size);
#endif
}

// Under a sanitizer its hook counts the malloc behind operator new; otherwise operator new counts here.
void countOperatorNew ([[maybe_unused]] std::size_t size) noexcept
{
#if !SORV_COUNT_THROUGH_SANITIZER
    if (counting)
        note (size);
#endif
}

// Counts first, then asks malloc for at least one byte. Operator new of zero bytes must still
// return a distinct pointer, and a null from malloc(0) would read as failure.
void* allocate (std::size_t size) noexcept
{
    countOperatorNew (size);

    insideOperatorNew = true;
    void* result = std::malloc (size == 0 ? 1 : size);
    insideOperatorNew = false;
    return result;
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    countOperatorNew (size);

    auto align = static_cast<std::size_t> (alignment);

    // posix_memalign rejects alignments below sizeof (void*) (the wrapper here returns EINVAL), so
    // a request for 4 is raised to 8 where pointers are 8 bytes.
    if (align < sizeof (void*))
        align = sizeof (void*);

    void* result = nullptr;
    insideOperatorNew = true;
    const int failed = posix_memalign (&result, align, size == 0 ? 1 : size);
    insideOperatorNew = false;
    // A nonzero code means there is no memory: the nothrow forms return null, and the throwing
    // forms turn that into bad_alloc.
    return failed == 0 ? result : nullptr;
}

void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;

    throw std::bad_alloc();
}
} // namespace

#if SORV_COUNT_THROUGH_SANITIZER
// The sanitizer's allocator serves malloc and its relatives; its hook sees each of them.
namespace
{
void mallocHook (const volatile void*, std::size_t size) { countCAllocation (size); }
// Frees are not counted, so this hook does nothing.
void freeHook (const volatile void*) {}

// Initialising a namespace-scope constant runs the installation during static initialisation, with
// no call from the tests.
const int hookInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace
#else
// Without a sanitizer the C library's allocation functions are wrapped; the memory still comes from
// the C library, so its free releases it.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);

    void* malloc (std::size_t size)
    {
        countCAllocation (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        // calloc counts the product of its arguments, so 10 elements of 8 bytes count as one
        // allocation of 80.
        countCAllocation (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Each realloc counts as one allocation of the new size, whether it grows, shrinks or
        // starts from null.
        countCAllocation (size);
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countCAllocation (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countCAllocation (size);
        // aligned_alloc is served by the C library's memalign.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        // The request is counted before the checks, so a rejected one still counts. The alignment
        // must be a power of two and at least the size of a pointer: 24 fails, since 24 & 23 = 16.
        countCAllocation (size);

        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        void* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        countCAllocation (size);
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        countCAllocation (size);
        return __libc_pvalloc (size);
    }
}
#endif

// Saves the outer state so that scopes can nest: whether counting was on, the starting count and
// the outer largest size. It then resets largest so this scope reports only its own.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : wasCounting (counting), startCount (allocations), outerLargest (largest)
{
    counting = true;
    largest = 0;
}

ScopedAllocationCounter::~ScopedAllocationCounter() noexcept
{
    // Restoring the flag rather than clearing it keeps an enclosing scope counting.
    counting = wasCounting;

    // The outer scope keeps the larger of its own largest and this scope's, so an outer 64 bytes
    // and an inner 128 leave 128.
    if (outerLargest > largest)
        largest = outerLargest;
}

// Allocations made in nested scopes are included, since the total is never reset.
std::size_t ScopedAllocationCounter::count() const noexcept { return allocations - startCount; }

std::size_t ScopedAllocationCounter::largestSize() const noexcept { return largest; }

// Every form of the global operator new and delete is replaced, so that the sanitizer runtimes never
// see memory from one allocator released through another.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

// Every form of new got its memory from malloc or posix_memalign, so each delete form, sized or
// aligned, releases it with free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
