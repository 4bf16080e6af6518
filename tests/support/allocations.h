#pragma once
// Counts the heap memory the program holds, for tests that bound what a piece of work costs.
// Replaces the global operator new and delete: include it in exactly one file of a test program.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace kivo::test {

struct AllocationCounts
{
    std::atomic<long long> held{0};      // bytes allocated and not yet freed
    std::atomic<long long> peak{0};      // the most held since the last reset
    std::atomic<long long> allocated{0}; // bytes allocated since the last reset
};

inline AllocationCounts& allocationCounts()
{
    static AllocationCounts counts;
    return counts;
}

inline void countAllocation(void* p)
{
    if (!p)
        return;
    AllocationCounts& c = allocationCounts();
    const auto size = static_cast<long long>(malloc_usable_size(p));
    c.allocated += size;
    const long long now = c.held += size;
    long long peak = c.peak.load();
    while (now > peak && !c.peak.compare_exchange_weak(peak, now)) {
    }
}

inline void countFree(void* p)
{
    if (p)
        allocationCounts().held -= static_cast<long long>(malloc_usable_size(p));
}

// What a piece of work cost: the most it held beyond what was held before, and all it allocated.
struct AllocationCost
{
    long long peakGrowth;
    long long allocated;
};

template <typename Work> AllocationCost measureAllocations(Work&& work)
{
    AllocationCounts& c = allocationCounts();
    const long long before = c.held.load();
    c.peak = before;
    c.allocated = 0;
    work();
    return AllocationCost{c.peak.load() - before, c.allocated.load()};
}

} // namespace kivo::test

inline void* kivoTestAllocate(std::size_t size, std::size_t alignment)
{
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size ? size : 1);
    kivo::test::countAllocation(p);
    return p;
}

inline void kivoTestFree(void* p)
{
    kivo::test::countFree(p);
    std::free(p);
}

void* operator new(std::size_t size)
{
    if (void* p = kivoTestAllocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = kivoTestAllocate(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al)
{
    return operator new(size, al);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return kivoTestAllocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return kivoTestAllocate(size, 0);
}
void operator delete(void* p) noexcept
{
    kivoTestFree(p);
}
void operator delete[](void* p) noexcept
{
    kivoTestFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    kivoTestFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    kivoTestFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    kivoTestFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    kivoTestFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    kivoTestFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    kivoTestFree(p);
}
