// SPDX-License-Identifier: MIT
// What happens when a buffer cannot be allocated. This binary replaces the nothrow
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
#include "memory_room.h"
#include "test_support.h"

namespace {
// Refuse every nothrow new[] of at least this many bytes (0: refuse none).
std::size_t g_refuseFrom = 0;
// Refuse the nothrow new[] with this number, counted from 1 (0: none).
long g_refuseCall = 0;
long g_nothrowCalls = 0;
std::size_t g_lastRequest = 0;
const void* g_lastArrayDelete = nullptr;
// Array allocations handed out and released; the difference is what lives.
long g_arrayNews = 0;
long g_arrayDeletes = 0;
}  // namespace

// All array forms go to malloc and free, so that they stay a matching pair.
void* operator new[](std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        ++g_arrayNews;
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    g_lastRequest = size;
    ++g_nothrowCalls;
    if ((g_refuseFrom != 0 && size >= g_refuseFrom) || g_nothrowCalls == g_refuseCall) {
        return nullptr;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_arrayNews;
    return p;
}

void operator delete[](void* p) noexcept {
    g_lastArrayDelete = p;
    if (p != nullptr) ++g_arrayDeletes;
    std::free(p);
}

void operator delete[](void* p, std::size_t /*size*/) noexcept {
    g_lastArrayDelete = p;
    if (p != nullptr) ++g_arrayDeletes;
    std::free(p);
}

namespace ts = testsupport;

namespace {

long liveArrays() {
    return g_arrayNews - g_arrayDeletes;
}

// A scratch directory, and the counting allocator back to refusing nothing
// after each test.
class Allocations : public ::testing::Test {
  protected:
    void TearDown() override {
        g_refuseFrom = 0;
        g_refuseCall = 0;
    }
    ts::TempDir dir_;
};

TEST_F(Allocations, ReadAsksForNPlusOneBytesWithoutWrapping) {
    // read asks for no more than the memory it can have: 4 GiB must be there.
    if (sizeof(std::size_t) > 4) {
        const std::string why = memoryroom::shortfall(std::uint64_t{1} << 32);
        if (!why.empty()) GTEST_SKIP() << why;
    }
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

TEST_F(Allocations, RefusedDataBufferLeavesNoSamplesAndTheNewFormat) {
    // A record that holds an earlier load's buffer, then a load whose data
    // buffer cannot be allocated: the samples are gone, with their length, and the
    // format fields are the new file's, read before the refusal.
    const std::string a = (dir_ / "a.wav").string();
    const std::string b = (dir_ / "b.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    const ts::Header big = ts::canonical(2, 44100, 16, 100000);
    ts::writeFile(b, ts::encode(big) + ts::samples(100));

    WavData w;
    Capture cap;
    ASSERT_EQ(w.load(a.c_str()), kWavOk);
    const std::string before = cap.out();
    g_refuseFrom = 100000;
    EXPECT_EQ(w.load(b.c_str()), kWavBlocFailed);
    EXPECT_EQ(w.data(), nullptr);
    EXPECT_EQ(w.datasize(), 0);
    EXPECT_EQ(w.getAudioFormat(), big.audioFormat);
    EXPECT_EQ(w.getNbrCanaux(), big.nbrCanaux);
    EXPECT_EQ(w.getFrequence(), big.frequence);
    EXPECT_EQ(w.getBytePerSec(), big.bytePerSec);
    EXPECT_EQ(w.getBytePerBloc(), big.bytePerBloc);
    EXPECT_EQ(w.getBitsPerSample(), big.bitsPerSample);
    EXPECT_EQ(cap.err(), ts::kErrNoMemoryData);
    // The whole header was traced; "close file" is not reached.
    EXPECT_EQ(cap.out(), before + ts::traceStoppedAfter(b, big, ts::kFieldCount));
}

// A field's buffer refused: the load stops with that field's line, after the
// trace of the field before it (after the first block's heading alone, for
// the first tag).
struct FieldCase {
    const char* name;
    std::size_t field;
    const char* error;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedFieldBuffer : public Allocations, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RefusedFieldBuffer, StopsTheLoadAfterTheFieldBefore) {
    const FieldCase& c = GetParam();
    const std::string a = (dir_ / "a.wav").string();
    const ts::Header h = ts::canonical(1, 8000, 8, 3);
    ts::writeFile(a, ts::encode(h) + "abc");
    WavData w;
    Capture cap;
    // load() makes its input buffer first, then one buffer per field in order.
    g_nothrowCalls = 0;
    g_refuseCall = static_cast<long>(c.field) + 2;
    EXPECT_EQ(w.load(a.c_str()), kWavBlocFailed);
    g_refuseCall = 0;
    EXPECT_EQ(cap.err(), c.error);
    const std::string expected = c.field == ts::kFileTypeBlocID
                                     ? "Load file: \"" + a + "\"\n\n" + ts::kFirstHeading
                                     : ts::traceStoppedAfter(a, h, c.field - 1);
    EXPECT_EQ(cap.out(), expected);
    EXPECT_EQ(w.data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RefusedFieldBuffer,
    ::testing::Values(FieldCase{"FirstTag", ts::kFileTypeBlocID, ts::kErrNoMemoryTag},
                      FieldCase{"FileSize", ts::kFileSize, ts::kErrNoMemoryField},
                      FieldCase{"AudioFormatOfTwoBytes", ts::kAudioFormat, ts::kErrNoMemoryField},
                      FieldCase{"DataSize", ts::kDataSize, ts::kErrNoMemoryField}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// The buffers of the streams are allocated before their files are opened: a load
// or a save that cannot have one says so, and DO.WAV is left as it was.
TEST_F(Allocations, RefusedStreamBuffersEndTheLoadOrSaveBeforeTheOpen) {
    const std::string a = (dir_ / "a.wav").string();
    const std::string out = (dir_ / "out.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    ts::writeFile(out, "kept");
    WavData w;
    {
        Capture cap;
        g_nothrowCalls = 0;
        g_refuseCall = 1;  // load's first buffer is its stream's
        EXPECT_EQ(w.load(a.c_str()), kWavNoMemory);
        EXPECT_EQ(cap.err(), ts::kErrNoMemoryInput);
        EXPECT_EQ(cap.out(), "Load file: \"" + a + "\"\n\n");
    }
    g_refuseCall = 0;
    {
        Capture cap;
        ASSERT_EQ(w.load(a.c_str()), kWavOk);
        g_nothrowCalls = 0;
        g_refuseCall = 1;  // and save's only one
        EXPECT_EQ(w.save(out.c_str()), kWavNoMemory);
        EXPECT_EQ(cap.err(), ts::kErrNoMemoryOutput);
    }
    EXPECT_EQ(ts::readFile(out), "kept");
}

TEST_F(Allocations, EveryBufferIsReleasedAndAReloadReleasesTheSamples) {
    const std::string a = (dir_ / "a.wav").string();
    const std::string b = (dir_ / "b.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    ts::writeFile(b, ts::encode(ts::canonical(1, 8000, 8, 5)) + "vwxyz");
    const long before = liveArrays();
    {
        WavData w;
        Capture cap;
        ASSERT_EQ(w.load(a.c_str()), kWavOk);
        // The samples alone: each field's buffer and the input buffer are gone.
        EXPECT_EQ(liveArrays() - before, 1);
        ASSERT_EQ(w.load(b.c_str()), kWavOk);
        EXPECT_EQ(liveArrays() - before, 1);
        // A load that fails on its first tag releases that tag's buffer too.
        ASSERT_EQ(w.load((dir_ / "absent.wav").c_str()), kWavOpenFailed);
        ts::writeFile(a, "RIFX");
        ASSERT_EQ(w.load(a.c_str()), kWavBlocFailed);
        EXPECT_EQ(liveArrays() - before, 1);
    }
    EXPECT_EQ(liveArrays() - before, 0);
}

TEST_F(Allocations, DestructorReleasesTheBuffer) {
    const std::string a = (dir_ / "a.wav").string();
    ts::writeFile(a, ts::encode(ts::canonical(1, 8000, 8, 3)) + "abc");
    const void* held = nullptr;
    {
        WavData w;
        Capture cap;
        ASSERT_EQ(w.load(a.c_str()), kWavOk);
        held = w.data();
        g_lastArrayDelete = nullptr;
    }
    EXPECT_EQ(g_lastArrayDelete, held);
}

}  // namespace
