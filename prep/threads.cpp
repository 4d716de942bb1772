// How many threads the rendering uses, and the split of a pass over rows
// among them.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "prep/prep.h"
#include "prep/prep_internal.h"
#ifdef PREP_THREADS
#include <thread>
#endif

// Picks a thread count from the machine or the caller, then cuts rows into contiguous ranges run
// in parallel, or in one call without PREP_THREADS.
int PrepDBSThreads()
{
#ifdef PREP_THREADS
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
    return static_cast<int>(std::min(std::max(n, 1u), 16u));
#else
    return 1;
#endif
}

int PrepPassThreads(int threads)
{
    return std::min(threads <= 0 ? PrepDBSThreads() : threads, 4);
}

void PrepSplit(int n, int threads, const std::function<void(int, int)> &work)
{
#ifdef PREP_THREADS
    // With n = 0 this still gives 1, so work(0, 0) is called once.
    threads = std::max(1, std::min(threads, n));
    // 64 bits keep n * t from overflowing; 10 rows on 3 threads start at 0, 3 and 6, and end at
    // 10.
    auto from = [n, threads](int t) { return static_cast<int>(static_cast<int64_t>(n) * t / threads); };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back([&work, &from, t] { work(from(t), from(t + 1)); });
    // The caller takes the first range itself, then joins, as the helpers hold references to work
    // and from.
    work(0, from(1));
    for (std::thread &t : helpers)
        t.join();
#else
    (void)threads;
    work(0, n);
#endif
}
