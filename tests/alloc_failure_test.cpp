// SPDX-License-Identifier: MIT
// What happens when a buffer cannot be had. This binary replaces the nothrow
// array allocation, through which the WAVE code makes all its buffers, so that
// a test can refuse one of a given size.
#include <gtest/gtest.h>
#include <wavcore/wavdata.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "capture.h"
#include "test_support.h"

namespace {
// Refuse every nothrow new[] of at least this many bytes (0: refuse none).
std::size_t g_refuseFrom = 0;
std::size_t g_lastRequest = 0;
const void* g_lastArrayDelete = nullptr;
}  // namespace

// All array forms go to malloc and free, so that they stay a matching pair.
void* operator new[](std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    g_lastRequest = size;
    if (g_refuseFrom != 0 && size >= g_refuseFrom) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void* p) noexcept {
    g_lastArrayDelete = p;
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    g_lastArrayDelete = p;
    std::free(p);
}

namespace ts = testsupport;

namespace {

class Refuse : public ::testing::Test {
  protected:
    void TearDown() override { g_refuseFrom = 0; }
    ts::TempDir dir_;
};

TEST_F(Refuse, ReadAsksForNPlusOneBytesWithoutWrapping) {
    g_refuseFrom = 1;
    g_lastRequest = 0;
    std::istringstream in("x");
    EXPECT_EQ(WavData::read(&in, 0xFFFFFFFFU), nullptr);
    // 2^32 bytes; a 32-bit size_t cannot say that, so nothing is asked for.
    const std::uint64_t expected = sizeof(std::size_t) > 4 ? std::uint64_t{1} << 32 : 0;
    EXPECT_EQ(std::uint64_t{g_lastRequest}, expected);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(in.get(), 'x');  // nothing consumed
}

TEST_F(Refuse, DataBufferFailureLeavesAnEmptyRecord) {
    // A record that holds an earlier load's buffer, then a load whose data
    // buffer cannot be had.
    const std::string a = (dir_ / "a.wav").string();
    const std::string b = (dir_ / "b.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    const ts::Header big = ts::canonical(2, 44100, 16, 100000);
    ts::writeFile(b, ts::encode(big) + ts::samples(100));

    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(a.c_str()), 1);
    const std::string before = cap.out();
    g_refuseFrom = 100000;
    EXPECT_EQ(w.load(b.c_str()), 0);
    EXPECT_EQ(w.data(), nullptr);
    EXPECT_EQ(w.datasize(), 0);
    EXPECT_EQ(cap.err(), "Erreur wavdata.cpp L232: memoire insuffisante\n");
    // The whole header was traced; "close file" is not reached.
    const std::string full = ts::loadTrace(b, ts::shownFor(big));
    EXPECT_EQ(cap.out(), before + full.substr(0, full.find("close file\n")));
}

TEST_F(Refuse, FieldBufferFailureStopsTheLoad) {
    const std::string a = (dir_ / "a.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    WavData w;
    Capture cap;
    g_refuseFrom = 1;  // even the 5-byte buffer of the first tag
    EXPECT_EQ(w.load(a.c_str()), 0);
    g_refuseFrom = 0;
    EXPECT_EQ(cap.err(), "Erreur wavdata.cpp L78: memoire insuffisante\n");
    EXPECT_EQ(cap.out(),
              "Load file: \"" + a + "\"\n\n[Bloc de declaration d'un fichier au format WAVE]\n|\n");
}

TEST_F(Refuse, DestructorReleasesTheBuffer) {
    const std::string a = (dir_ / "a.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    const void* held = nullptr;
    {
        WavData w;
        Capture cap;
        ASSERT_EQ(w.load(a.c_str()), 1);
        held = w.data();
        g_lastArrayDelete = nullptr;
    }
    EXPECT_EQ(g_lastArrayDelete, held);
}

}  // namespace
