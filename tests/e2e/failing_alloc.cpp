// Preloaded into the tool by the end-to-end cases: every allocation from the Nth on fails
// (GLIMMER_FAIL_ALLOC_FROM=N, counted from process start), so that a run shows it never needs
// the heap for more than a reported reason.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t nBytes);
void* __libc_calloc(std::size_t nCount, std::size_t nBytes);
void* __libc_realloc(void* p, std::size_t nBytes);
void* __libc_memalign(std::size_t nAlign, std::size_t nBytes);
}

static long nAllowed = -2; // -2 until the setting is read, -1 for no limit

static bool FailsNow() {
    if (nAllowed == -2) {
        const char* sz = std::getenv("GLIMMER_FAIL_ALLOC_FROM");
        nAllowed = sz != nullptr ? std::atol(sz) : -1;
    }
    if (nAllowed < 0) {
        return false;
    }
    if (nAllowed == 0) {
        errno = ENOMEM;
        return true;
    }
    --nAllowed;
    return false;
}

extern "C" {
void* malloc(std::size_t nBytes) {
    return FailsNow() ? nullptr : __libc_malloc(nBytes);
}
void* calloc(std::size_t nCount, std::size_t nBytes) {
    return FailsNow() ? nullptr : __libc_calloc(nCount, nBytes);
}
void* realloc(void* p, std::size_t nBytes) {
    return FailsNow() ? nullptr : __libc_realloc(p, nBytes);
}
void* memalign(std::size_t nAlign, std::size_t nBytes) {
    return FailsNow() ? nullptr : __libc_memalign(nAlign, nBytes);
}
void* aligned_alloc(std::size_t nAlign, std::size_t nBytes) {
    return FailsNow() ? nullptr : __libc_memalign(nAlign, nBytes);
}
int posix_memalign(void** pp, std::size_t nAlign, std::size_t nBytes) {
    if (FailsNow()) {
        return ENOMEM;
    }
    *pp = __libc_memalign(nAlign, nBytes);
    return *pp != nullptr ? 0 : ENOMEM;
}
}
