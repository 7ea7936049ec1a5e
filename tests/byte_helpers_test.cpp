// SPDX-License-Identifier: MIT
// The byte-level helpers of WavData: decoding, encoding, reading past the end,
// writing to a refusing stream, comparison and the error line.
#include <gtest/gtest.h>
#include <malloc.h>
#include <wavcore/wavdata.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ios>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "sanitizers.h"
#include "test_support.h"

namespace ts = testsupport;

namespace {

struct DecodeCase {
    const char* name;
    std::vector<unsigned char> bytes;
    int last;
    int expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class FromLittleEndian : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FromLittleEndian, Decodes) {
    const DecodeCase& c = GetParam();
    std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(WavData::fromLittleEndian(bytes.data(), c.last), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromLittleEndian,
    ::testing::Values(DecodeCase{"Sixteen", {0x10, 0x00, 0x00, 0x00}, 3, 16},
                      DecodeCase{"LowByteFirst", {0x34, 0x12}, 1, 0x1234},
                      DecodeCase{"Max16Bit", {0xFF, 0xFF}, 1, 65535},
                      DecodeCase{"AllBitsSetIsMinusOne", {0xFF, 0xFF, 0xFF, 0xFF}, 3, -1},
                      DecodeCase{"TopBitOnly", {0x00, 0x00, 0x00, 0x80}, 3, INT_MIN},
                      // A byte above index 3 is shifted out of the 32-bit result.
                      DecodeCase{
                          "FifthByteShiftedOut", {0x01, 0x02, 0x03, 0x04, 0x05}, 4, 0x04030201},
                      // One past a field whose next byte is the buffer's 0 terminator.
                      DecodeCase{"OnePastIntoZero", {0x44, 0xAC, 0x00}, 2, 44100},
                      DecodeCase{"NegativeLastIsZero", {0xFF}, -1, 0},
                      DecodeCase{"SingleByte", {0xC8}, 0, 200}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(ToLittleEndian, WritesExactlyNBytesLowFirst) {
    char buf[6];
    std::memset(buf, 0x5A, sizeof buf);
    WavData::toLittleEndian(buf, 0x1234, 2);
    EXPECT_EQ(std::string(buf, 6), std::string("\x34\x12\x5A\x5A\x5A\x5A", 6));

    std::memset(buf, 0x5A, sizeof buf);
    WavData::toLittleEndian(buf + 1, 0x1234, 4);
    EXPECT_EQ(std::string(buf, 6), std::string("\x5A\x34\x12\x00\x00\x5A", 6));

    WavData::toLittleEndian(buf, 0xFFFFFFFFU, 4);
    EXPECT_EQ(std::string(buf, 4), std::string("\xFF\xFF\xFF\xFF", 4));
    // Only the low 16 bits of a wide value go into a 2-byte field.
    WavData::toLittleEndian(buf, 0x00ABCDEFU, 2);
    EXPECT_EQ(std::string(buf, 2), std::string("\xEF\xCD", 2));
}

// Hands out its bytes `chunk` at a time, so that refills fall anywhere,
// inside the groups of 8 that read() takes as well as between them.
class ChunkedBuf : public std::streambuf {
  public:
    ChunkedBuf(std::string s, std::size_t chunk) : data_(std::move(s)), chunk_(chunk) {
        setg(data_.data(), data_.data(), data_.data());
    }

  protected:
    int_type underflow() override {
        char* const end = data_.data() + data_.size();
        if (egptr() == end) return traits_type::eof();
        setg(egptr(), egptr(), egptr() + std::min<std::size_t>(chunk_, end - egptr()));
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::string data_;
    std::size_t chunk_;
};

// read() returns the n bytes asked for and a final 0, with 0xFF for each one
// past the end of the input, and leaves the rest to the next read: over
// lengths around its groups of 8, inputs that end anywhere, and refills of
// any size. The input holds every byte value, 0x00 and 0xFF among them.
TEST(Read, EveryLengthAroundTheGroupsOfEightThenTheNextBytes) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 17; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {63U, 64U, 65U, 1000U, (5U << 20) + 3});
    for (const std::size_t n : lengths) {
        // The input is longer, as long, shorter by one, cut inside a group,
        // empty: what is missing reads as 0xFF.
        for (const std::size_t available :
             {n + 9, n, n > 0 ? n - 1 : 0, n / 2 + 3, std::size_t{0}}) {
            for (const std::size_t chunk : {1, 3, 8192}) {
                SCOPED_TRACE("n " + std::to_string(n) + ", available " + std::to_string(available) +
                             ", chunk " + std::to_string(chunk));
                std::string data(available, '\0');
                for (std::size_t i = 0; i < available; ++i) {
                    data[i] = static_cast<char>((i * 131 + 7) % 256);
                }
                ChunkedBuf buf(data, chunk);
                std::istream in(&buf);
                char* b = WavData::read(&in, static_cast<unsigned int>(n));
                ASSERT_NE(b, nullptr);
                std::string expected = data.substr(0, n);
                // cppcheck-suppress invalidFunctionArg ; a char 0xFF is -1 where char is signed
                expected.resize(n, '\xFF');
                expected += '\0';
                EXPECT_EQ(std::string(b, n + 1), expected);
                delete[] b;
                // What was not asked for is still there, and what follows
                // the end reads as 0xFF again.
                char* next = WavData::read(&in, 3);
                ASSERT_NE(next, nullptr);
                std::string following = available > n ? data.substr(n, 3) : std::string();
                // cppcheck-suppress invalidFunctionArg ; a char 0xFF is -1 where char is signed
                following.resize(3, '\xFF');
                following += '\0';
                EXPECT_EQ(std::string(next, 4), following);
                delete[] next;
            }
        }
    }
}

// Counts how often the stream buffer is asked for more input.
class CountingBuf : public std::streambuf {
  public:
    explicit CountingBuf(std::string s) : data_(std::move(s)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }
    int refills = 0;

  protected:
    int_type underflow() override {
        ++refills;
        return traits_type::eof();
    }

  private:
    std::string data_;
};

// A speed choice rather than a behaviour a user sees: once the stream has
// ended, the rest is filled without asking it again (a 4 GiB claim would
// otherwise cost four billion calls).
TEST(Read, ForSpeedAsksTheStreamNoMoreOnceItHasEnded) {
    CountingBuf buf("xy");
    std::istream in(&buf);
    char* b = WavData::read(&in, 1000000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 'x');
    EXPECT_EQ(b[1], 'y');
    EXPECT_EQ(static_cast<unsigned char>(b[2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(b[999999]), 0xFF);
    EXPECT_EQ(b[1000000], '\0');
    delete[] b;
    EXPECT_EQ(buf.refills, 1);
}

// Gives `good` bytes, then fails as libstdc++'s file buffer does when read(2)
// fails: by throwing out of underflow.
class FailingBuf : public std::streambuf {
  public:
    explicit FailingBuf(std::string s) : data_(std::move(s)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

  protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

  private:
    std::string data_;
};

// What an EarlyEndBuf tells of where it stands: its position and its end,
// like a file; its position only, like /proc/self/mem; or its end only.
enum class Tells { kBoth, kPositionOnly, kEndOnly };

// Gives the first `given` bytes of its input, then reports the end, as
// libc++'s file buffer does when read(2) fails.
class EarlyEndBuf : public std::streambuf {
  public:
    EarlyEndBuf(std::string s, std::size_t given, Tells tells = Tells::kBoth)
        : data_(std::move(s)), tells_(tells) {
        setg(data_.data(), data_.data(), data_.data() + given);
    }
    // Where the next byte would be read, whatever the buffer tells.
    std::size_t position() const { return static_cast<std::size_t>(gptr() - eback()); }

  protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode /*which*/) override {
        if ((dir == std::ios_base::end && tells_ == Tells::kPositionOnly) ||
            (dir == std::ios_base::cur && tells_ == Tells::kEndOnly)) {
            return pos_type(off_type(-1));
        }
        const off_type base = dir == std::ios_base::cur   ? gptr() - eback()
                              : dir == std::ios_base::end ? static_cast<off_type>(data_.size())
                                                          : 0;
        return seekpos(base + off, std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode /*which*/) override {
        if (pos < 0 || pos > static_cast<off_type>(data_.size())) return pos_type(off_type(-1));
        const off_type at = pos;
        setg(eback(), eback() + at, std::max(egptr(), eback() + at));
        return pos;
    }

  private:
    std::string data_;
    Tells tells_;
};

// A read(2) that fails, as libstdc++'s file buffer reports it (by throwing)
// and as libc++'s does (an end short of the end of a file that can seek), at
// any place of the first groups of 8: no buffer, and the stream marked bad,
// standing where the read stopped.
TEST(Read, AFailedReadGivesNoBufferAndMarksTheStreamBad) {
    for (std::size_t good = 0; good < 20; ++good) {
        FailingBuf throwing(std::string(good, 'a'));
        EarlyEndBuf endingEarly(std::string(20, 'a'), good);
        const struct {
            const char* name;
            std::streambuf* buf;
        } streams[] = {{"throws", &throwing}, {"ends early", &endingEarly}};
        for (const auto& s : streams) {
            std::istream in(s.buf);
            EXPECT_EQ(WavData::read(&in, 20), nullptr) << s.name << " after " << good;
            EXPECT_TRUE(in.bad()) << s.name << " after " << good;
        }
        EXPECT_EQ(endingEarly.position(), good);
    }
    // The end of the input is not a failure: a read that stops short of it
    // never asks for more.
    FailingBuf enough("abc");
    std::istream in(&enough);
    char* b = WavData::read(&in, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, 4), std::string("abc\0", 4));
    EXPECT_TRUE(in.good());
    delete[] b;
}

TEST(Read, AnEndThatShowsNoShortfallReadsAsFF) {
    // At its real end; and 17 bytes short of it on a stream that cannot seek
    // to its end, or cannot tell its position, where nothing shows the
    // shortfall. Either way the rest reads as 0xFF, the stream stays good,
    // and the position stays where the bytes ended.
    const struct {
        const char* name;
        std::size_t size;
        Tells tells;
    } cases[] = {{"at the end", 3, Tells::kBoth},
                 {"end unknown", 20, Tells::kPositionOnly},
                 {"position unknown", 20, Tells::kEndOnly}};
    for (const auto& c : cases) {
        EarlyEndBuf buf(std::string(c.size, 'a'), 3, c.tells);
        std::istream in(&buf);
        char* b = WavData::read(&in, 5);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(std::string(b, 6), std::string("aaa\xFF\xFF\0", 6)) << c.name;
        EXPECT_TRUE(in.good()) << c.name;
        EXPECT_EQ(buf.position(), 3U) << c.name;
        delete[] b;
    }
}

// Gives its bytes, then throws what no standard stream buffer throws: a
// caller's own stream may throw anything.
class ThrowingBuf : public std::streambuf {
  public:
    explicit ThrowingBuf(std::string s) : data_(std::move(s)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("the caller's own failure"); }

  private:
    std::string data_;
};

// A read of n bytes from a stream buffer that make() gives: no buffer, or a
// throw, and the heap as it was. The first read goes uncounted: the first
// exception along a path may leave the runtime's own caches on the heap (the
// unwinder's, in a static program), a leak would be there at every read.
template <typename Make>
void expectNoBufferAndNothingKept(Make make, unsigned int n, bool throws) {
    for (const bool counted : {false, true}) {
        auto buf = make();
        std::istream in(&buf);
        const std::size_t before = ts::heapBytesInUse();
        if (throws) {
            EXPECT_THROW(static_cast<void>(WavData::read(&in, n)), std::runtime_error);
        } else {
            EXPECT_EQ(WavData::read(&in, n), nullptr);
        }
        if (counted) {
            EXPECT_EQ(ts::heapBytesInUse(), before);
        }
    }
}

// Whichever way read() gives no buffer, the one it made goes back to the
// heap: a read that fails by a throw or by an early end, and an exception it
// lets through to the caller. The buffers are larger than the thread cache
// takes, one from the heap and one mapped: glibc's mmap threshold is fixed
// below the larger, since a freed mapping would otherwise raise it above
// (the uncounted first read frees one). The larger stays below 1 MiB, from
// which read first checks the memory there is: the check's small strings
// change what the thread cache holds, which glibc counts as in use, by as
// much as the files of /proc it reads differ between two reads.
TEST(Read, EveryFailureReleasesItsBuffer) {
    if (sanitizers::kAny) {
        GTEST_SKIP() << "the sanitizers' allocator keeps no glibc counts; it reports leaks itself";
    }
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 256 << 10), 1);
    for (const unsigned int n : {4096U, 512U << 10U}) {
        SCOPED_TRACE(n);
        const std::string half(n / 2, 'a');
        expectNoBufferAndNothingKept([&] { return FailingBuf(half); }, n, false);
        expectNoBufferAndNothingKept([&] { return EarlyEndBuf(std::string(n, 'a'), n - 1); }, n,
                                     false);
        expectNoBufferAndNothingKept([&] { return ThrowingBuf(half); }, n, true);
    }
}

TEST(Write, WritesBytesInOrder) {
    std::ostringstream out;
    WavData::write(&out, "a\0\xFFz", 4);
    WavData::write(&out, "ignored", 0);
    EXPECT_EQ(out.str(), std::string("a\0\xFFz", 4));
    EXPECT_TRUE(out.good());
}

// Accepts `room` bytes, then refuses, as a full disk does.
class FullBuf : public std::streambuf {
  public:
    explicit FullBuf(int room) : room_(room) {}
    std::string written;

  protected:
    int_type overflow(int_type c) override {
        if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --room_;
        written += traits_type::to_char_type(c);
        return c;
    }

  private:
    int room_;
};

TEST(Write, RefusedByteMarksTheStreamBad) {
    FullBuf buf(3);
    std::ostream out(&buf);
    WavData::write(&out, "abcdef", 6);
    EXPECT_EQ(buf.written, "abc");
    EXPECT_TRUE(out.bad());
}

TEST(Comp, ComparesTheFirstNBytes) {
    EXPECT_TRUE(WavData::comp("abc", "xyz", 0));
    EXPECT_TRUE(WavData::comp("abc", "xyz", -3));
    EXPECT_TRUE(WavData::comp("fmt ", "fmt ", 4));
    EXPECT_FALSE(WavData::comp("fmt ", "fmt\0", 4));
    EXPECT_TRUE(WavData::comp("dataX", "dataY", 4));
    EXPECT_FALSE(
        WavData::comp("\xFF"
                      "ata",
                      "data", 4));
}

struct ErrorCase {
    const char* name;
    int code;
    int where;
    const char* line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorLine : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorLine, PrintsOneLineAndReturnsTheCode) {
    const ErrorCase& c = GetParam();
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    const int result = WavData::error(c.code, c.where);
    std::cerr.rdbuf(saved);
    EXPECT_EQ(result, c.code);
    EXPECT_EQ(err.str(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorLine,
    ::testing::Values(ErrorCase{"OpenInput", -1, 183, ts::kErrOpenInput},
                      ErrorCase{"BadTag", -2, 77, ts::kErrBadTag},
                      ErrorCase{"NoMemory", -3, 232, ts::kErrNoMemoryData},
                      ErrorCase{"WriteFailed", -4, 275, ts::kErrWriteFailed},
                      ErrorCase{"ReadFailed", -5, 104, ts::kErrReadFailed},
                      ErrorCase{"Unknown", 5, 1, "Erreur wavdata.cpp L1: inconnue\n"},
                      ErrorCase{"UnknownZero", 0, -12, "Erreur wavdata.cpp L-12: inconnue\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Fills `p` with 0xAB out of line, where the compiler cannot see the stores
// and drop them as it may drop stores made before an object's lifetime.
[[gnu::noinline]] void dirty(void* p, std::size_t n) {
    std::memset(p, 0xAB, n);
    asm volatile("" : : "r"(p) : "memory");
}

TEST(Record, StartsEmptyAndAccessorsRoundTrip) {
    // Build over dirty memory: a field the constructor forgets shows up non-zero.
    alignas(WavData) unsigned char storage[sizeof(WavData)];
    dirty(storage, sizeof storage);
    WavData* w = new (storage) WavData;
    EXPECT_EQ(w->data(), nullptr);
    EXPECT_EQ(w->datasize(), 0);
    EXPECT_EQ(w->getAudioFormat(), 0U);
    EXPECT_EQ(w->getNbrCanaux(), 0U);
    EXPECT_EQ(w->getFrequence(), 0U);
    EXPECT_EQ(w->getBytePerBloc(), 0U);
    EXPECT_EQ(w->getBytePerSec(), 0U);
    EXPECT_EQ(w->getBitsPerSample(), 0U);

    char* buf = new char[8];
    w->setData(buf);
    EXPECT_EQ(w->data(), buf);
    for (unsigned int n : {0U, 1U, 15000U, 0x7FFFFFFFU}) {
        w->setDatasize(n);
        EXPECT_EQ(w->datasize(), static_cast<int>(n));
    }
    w->setDatasize(0xFFFFFFFFU);
    EXPECT_EQ(w->datasize(), -1);

    w->clearData();
    EXPECT_EQ(w->data(), nullptr);
    EXPECT_EQ(w->datasize(), -1);  // clearData leaves the length alone
    w->clearData();                // a second call has nothing to release
    EXPECT_EQ(w->data(), nullptr);
    w->~WavData();
}

static_assert(!std::is_copy_constructible_v<WavData> && !std::is_copy_assignable_v<WavData>,
              "a copy would release the sample buffer twice");
static_assert(!std::is_move_constructible_v<WavData> && !std::is_move_assignable_v<WavData>,
              "a moved-from record would still release the buffer");

// The status numbers themselves: callers and the error lines' texts depend on
// them, and every other test names them.
static_assert(kWavOk == 1 && kWavBlocFailed == 0 && kWavOpenFailed == -1 && kWavNotWave == -2 &&
                  kWavNoMemory == -3 && kWavWriteFailed == -4 && kWavReadFailed == -5,
              "the status codes keep their numbers");

}  // namespace
