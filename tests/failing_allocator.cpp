// SPDX-License-Identifier: MIT
// The program's run with an allocator that can fail one allocation: every
// form of operator new, and malloc with calloc and realloc, through which
// the C library allocates. The counting starts as main calls the run and
// ends as the run returns.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "driver.h"
#include "sanitizers.h"

// How malloc is reached. A static link has glibc's malloc in the same object
// as __libc_malloc, so the linker sends every call to __wrap_malloc
// (WAVRAMP_WRAP_MALLOC, with -Wl,--wrap), the C library's own calls too. A
// dynamic link replaces malloc, which then calls glibc's __libc_malloc, or
// AddressSanitizer's interceptor, whose malloc is a weak alias of it.
#if defined(WAVRAMP_WRAP_MALLOC) && WAVRAMP_WRAP_MALLOC
#define REAL(name) __real_##name
#define HOOK(name) __wrap_##name
#elif WAVRAMP_ASAN
#define REAL(name) __interceptor_##name
#define HOOK(name) name
#else
#define REAL(name) __libc_##name
#define HOOK(name) name
#endif
extern "C" {
void* REAL(malloc)(std::size_t size);
void* REAL(calloc)(std::size_t nmemb, std::size_t size);
void* REAL(realloc)(void* ptr, std::size_t size);
void REAL(free)(void* ptr);
}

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

// The blocks that the run was given and still holds, in an open-addressed
// table of fixed size (it must not allocate): a block allocated before the
// counting began, and released during the run, then takes nothing off the
// count, so that it cannot hide a leak.
constexpr std::size_t kSlots = std::size_t{1} << 16;
char g_removedMark;
void* const kRemoved = &g_removedMark;
void* g_blocks[kSlots];

std::size_t slotOf(const void* p) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B1U) %
           kSlots;
}

void track(void* p) {
    for (std::size_t i = slotOf(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (g_blocks[i] == nullptr || g_blocks[i] == kRemoved) {
            g_blocks[i] = p;
            ++g_live;
            return;
        }
    }
    static const char full[] = "failing allocator: more blocks held than its table holds\n";
    static_cast<void>(write(STDERR_FILENO, full, sizeof full - 1));
    std::abort();
}

// Whether `p` was a block of the run, which it now no longer holds.
bool untrack(void* p) {
    for (std::size_t i = slotOf(p), n = 0; n < kSlots && g_blocks[i] != nullptr;
         i = (i + 1) % kSlots, ++n) {
        if (g_blocks[i] == p) {
            g_blocks[i] = kRemoved;
            --g_live;
            return true;
        }
    }
    return false;
}

// A block the run was given, counted as held until it is released.
void* held(void* p) {
    if (p != nullptr && g_armed) track(p);
    return p;
}

void* allocate(std::size_t size) {
    return refused() ? nullptr : held(REAL(malloc)(size == 0 ? 1 : size));
}

// Outside the counting nothing is tracked, and the table is not touched:
// AddressSanitizer checks each look into it, and frees blocks before it
// has set up its shadow memory.
void release(void* p) {
    if (p != nullptr && g_armed) untrack(p);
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

extern "C" {
void* HOOK(malloc)(std::size_t size) {
    return refused() ? nullptr : held(REAL(malloc)(size));
}
void* HOOK(calloc)(std::size_t nmemb, std::size_t size) {
    return refused() ? nullptr : held(REAL(calloc)(nmemb, size));
}
void* HOOK(realloc)(void* ptr, std::size_t size) {
    if (ptr == nullptr) return HOOK(malloc)(size);
    if (size == 0) {
        release(ptr);
        return nullptr;
    }
    if (refused()) return nullptr;
    // A block of the run stays one under its new address.
    void* const moved = REAL(realloc)(ptr, size);
    if (moved != nullptr && g_armed && untrack(ptr)) track(moved);
    return moved;
}
void HOOK(free)(void* ptr) {
    release(ptr);
}
}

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

    // The first exception of a static program makes the unwinder sort its
    // frame tables into a block that it keeps to the end: one thrown now,
    // before the counting, so that the block does not count as held.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }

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
