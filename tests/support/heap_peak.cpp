#include "heap_peak.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_HEAP_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_HEAP_UNCOUNTED 1
#endif
#endif

#ifndef KOVA_HEAP_UNCOUNTED

// glibc's own allocator, under the names it exports for allocators that
// wrap it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};

// What a block holds of the heap: its usable size (rounding included) and
// the header glibc keeps before it.
long long blockSize(void* p) {
    return static_cast<long long>(malloc_usable_size(p) + sizeof(std::size_t));
}

void counted(void* p) {
    if (p == nullptr) return;
    const long long size = blockSize(p);
    const long long now = g_held.fetch_add(size) + size;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void released(void* p) {
    if (p != nullptr) g_held.fetch_sub(blockSize(p));
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    counted(p);
    return p;
}

void* calloc(std::size_t count, std::size_t size) {
    void* p = __libc_calloc(count, size);
    counted(p);
    return p;
}

void* realloc(void* old, std::size_t size) {
    if (old == nullptr) return malloc(size);
    const long long before = blockSize(old);
    void* p = __libc_realloc(old, size);
    if (p == nullptr && size != 0) return nullptr; // `old` stays as it was
    g_held.fetch_sub(before);
    counted(p);
    return p;
}

void* reallocarray(void* old, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, count * size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* p = __libc_memalign(alignment, size);
    counted(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) {
    return memalign(4096, size);
}

void free(void* p) {
    released(p);
    __libc_free(p);
}

} // extern "C"

#endif

namespace kova_test {

#ifndef KOVA_HEAP_UNCOUNTED

bool heapCounted() {
    return true;
}

std::size_t heapPeakDuring(const std::function<void()>& run) {
    const long long start = g_held.load();
    g_peak.store(start);
    run();
    const long long peak = g_peak.load();
    return peak > start ? static_cast<std::size_t>(peak - start) : 0;
}

#else

bool heapCounted() {
    return false;
}

std::size_t heapPeakDuring(const std::function<void()>& run) {
    run();
    return 0;
}

#endif

} // namespace kova_test
