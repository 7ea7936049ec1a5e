// SPDX-License-Identifier: MIT
// The program's run with an allocator that can fail one allocation: every
// form of operator new and, where this build can replace it, malloc with
// calloc and realloc, through which the C library allocates. The counting
// starts as main calls the run and ends as the run returns.
//
// WAVRAMP_FAIL_ALLOCATION=N fails the Nth allocation of the run (none where
// unset or 0). WAVRAMP_ALLOCATION_REPORT names a file that gets, after the
// run, one line: "allocations A live L failed F", the allocations the run
// asked for, those of them still held (a leak where not 0), and whether the
// Nth was failed (1) or the run made fewer (0).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "driver.h"

// Where malloc can be replaced: a dynamically linked glibc program (a static
// one has glibc's own malloc in the same object as __libc_malloc), or under
// AddressSanitizer, whose malloc is a weak alias of its interceptor.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#if defined(WAVRAMP_REPLACE_MALLOC) && WAVRAMP_REPLACE_MALLOC
#if defined(UNDER_ASAN)
#define REAL(name) __interceptor_##name
#else
#define REAL(name) __libc_##name
#endif
extern "C" {
void* REAL(malloc)(std::size_t size);
void* REAL(calloc)(std::size_t nmemb, std::size_t size);
void* REAL(realloc)(void* ptr, std::size_t size);
void REAL(free)(void* ptr);
}
#define HAS_MALLOC 1
#else
#define REAL(name) std::name
#define HAS_MALLOC 0
#endif

namespace {

bool g_armed = false;
long g_failAt = 0;
long g_calls = 0;
long g_live = 0;
bool g_failed = false;

// Whether this allocation, one more of the run, is the one to fail.
bool failsNow() {
    if (!g_armed) return false;
    ++g_calls;
    if (g_calls != g_failAt) return false;
    g_failed = true;
    return true;
}

// Whether this allocation is the one to fail; errno is then ENOMEM, as
// malloc leaves it. (Plain calls and no objects on the stack: malloc runs
// before AddressSanitizer has set up its shadow memory.)
bool refused() {
    if (!failsNow()) return false;
    errno = ENOMEM;
    return true;
}

// A block the run was given, counted as held until it is released.
void* held(void* p) {
    if (p != nullptr && g_armed) ++g_live;
    return p;
}

void* allocate(std::size_t size) {
    return refused() ? nullptr : held(REAL(malloc)(size == 0 ? 1 : size));
}

void release(void* p) {
    if (p != nullptr && g_armed) --g_live;
    REAL(free)(p);
}

// Aligned blocks hold the address that malloc gave just below the one handed
// out, so that they go back through the same free.
void* allocateAligned(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    void* const raw = allocate(size + a + sizeof(void*));
    if (raw == nullptr) return nullptr;
    void* p = static_cast<char*>(raw) + sizeof(void*);
    std::size_t space = size + a;
    std::align(a, size, p, space);
    static_cast<void**>(p)[-1] = raw;
    return p;
}

void releaseAligned(void* p) {
    if (p != nullptr) release(static_cast<void**>(p)[-1]);
}

std::size_t numberFrom(const char* text) {
    return text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
}

}  // namespace

#if HAS_MALLOC
extern "C" {
void* malloc(std::size_t size) {
    return refused() ? nullptr : held(REAL(malloc)(size));
}
void* calloc(std::size_t nmemb, std::size_t size) {
    return refused() ? nullptr : held(REAL(calloc)(nmemb, size));
}
void* realloc(void* ptr, std::size_t size) {
    if (ptr == nullptr) return malloc(size);
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    return refused() ? nullptr : REAL(realloc)(ptr, size);
}
void free(void* ptr) {
    if (ptr != nullptr && g_armed) --g_live;
    REAL(free)(ptr);
}
}
#endif

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = allocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = allocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocateAligned(size, align);
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t /*align*/) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t /*align*/) noexcept {
    releaseAligned(p);
}
void operator delete(void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
    releaseAligned(p);
}
void operator delete(void* p, std::align_val_t /*align*/, const std::nothrow_t& /*tag*/) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t /*align*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    releaseAligned(p);
}

int main() {
    // Standard output gets its buffer now, not from malloc during the run,
    // where the C library would keep it to the end and it would count as held.
    static char outBuffer[BUFSIZ];
    std::setvbuf(stdout, outBuffer, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, sizeof outBuffer);
    g_failAt = static_cast<long>(numberFrom(std::getenv("WAVRAMP_FAIL_ALLOCATION")));
    const char* const report = std::getenv("WAVRAMP_ALLOCATION_REPORT");

    g_armed = true;
    const int status = wavramp_run();
    g_armed = false;

    if (report != nullptr) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "allocations %ld live %ld failed %d\n",
                                    g_calls, g_live, g_failed ? 1 : 0);
        const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (n > 0) static_cast<void>(write(fd, line, static_cast<std::size_t>(n)));
            close(fd);
        }
    }
    return status;
}
