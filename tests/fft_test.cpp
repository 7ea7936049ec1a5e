// SPDX-License-Identifier: MIT
// fft and ifft against a direct DFT evaluated in long double, on small worked
// cases, as a round trip, and for the n they refuse.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wavcore/fft.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fft_error_bound.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

using Pairs = std::vector<std::array<double, 2>>;
static_assert(sizeof(std::array<double, 2>) == sizeof(FftPair), "layout of one pair");

FftPair* p(Pairs& v) {
    return reinterpret_cast<FftPair*>(v.data());
}
const FftPair* cp(const Pairs& v) {
    return reinterpret_cast<const FftPair*>(v.data());
}

Pairs randomPairs(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Pairs v(static_cast<std::size_t>(n));
    for (auto& x : v) x = {dist(gen), dist(gen)};
    return v;
}

// The DFT straight from its definition, in long double. The n roots of unity
// are computed once each, and j*k is reduced mod n to pick one: the index is
// exact, and each root is rounded once, in long double, whatever j and k.
std::vector<std::complex<long double>> directDft(const Pairs& x, int sign) {
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> root(n);
    for (std::size_t m = 0; m < n; ++m) {
        const long double a = sign * kFftTwoPi * static_cast<long double>(m) / n;
        root[m] = {std::cos(a), std::sin(a)};
    }
    std::vector<std::complex<long double>> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            sum += std::complex<long double>(x[j][0], x[j][1]) * root[(j * k) % n];
        }
        y[k] = sum;
    }
    return y;
}

// ||got - want||_2 / ||want||_2
long double relativeError(const Pairs& got, const std::vector<std::complex<long double>>& want) {
    long double num = 0;
    long double den = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        num += std::norm(std::complex<long double>(got[k][0], got[k][1]) - want[k]);
        den += std::norm(want[k]);
    }
    return std::sqrt(num / den);
}

class AgainstDirectDft : public ::testing::TestWithParam<int> {};

TEST_P(AgainstDirectDft, ForwardAndInverseWithinTheRoundingBound) {
    const int n = GetParam();
    const Pairs x = randomPairs(n, 1234U + static_cast<unsigned>(n));
    // What x was before the calls, which must not change it.
    const Pairs xCopy = x;  // NOLINT(performance-unnecessary-copy-initialization)

    Pairs y(x.size());
    ASSERT_EQ(fft(n, cp(x), p(y)), 1);
    EXPECT_EQ(std::memcmp(x.data(), xCopy.data(), x.size() * sizeof x[0]), 0);
    EXPECT_LE(relativeError(y, directDft(x, -1)), fftErrorBound(n));

    Pairs z(x.size());
    ASSERT_EQ(ifft(n, p(z), cp(x)), 1);
    EXPECT_EQ(std::memcmp(x.data(), xCopy.data(), x.size() * sizeof x[0]), 0);
    auto inv = directDft(x, +1);
    std::transform(inv.begin(), inv.end(), inv.begin(),
                   [n](const auto& v) { return v / static_cast<long double>(n); });
    EXPECT_LE(relativeError(z, inv), ifftErrorBound(n));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, AgainstDirectDft,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096),
                         ::testing::PrintToStringParamName());

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, IfftOfFftGivesTheInputBack) {
    const int n = GetParam();
    const Pairs x = randomPairs(n, 99U + static_cast<unsigned>(n));
    Pairs y(x.size());
    Pairs z(x.size());
    ASSERT_EQ(fft(n, cp(x), p(y)), 1);
    const Pairs yCopy = y;
    ASSERT_EQ(ifft(n, p(z), cp(y)), 1);
    EXPECT_EQ(std::memcmp(y.data(), yCopy.data(), y.size() * sizeof y[0]), 0);
    std::vector<std::complex<long double>> want(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = {x[i][0], x[i][1]};
    EXPECT_LE(relativeError(z, want), roundTripErrorBound(n));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RoundTrip,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                           8192, 16384, 32768, 65536),
                         ::testing::PrintToStringParamName());

// The transform's 2 pi is the long double with a 64-bit mantissa nearest to
// 2 pi: 2 pi to 40 digits, rounded to 64 bits. (Where long double has 113
// bits, the decimal 6.283185307179586477L is another number.) Where long
// double is a double, both sides round to the double nearest to 2 pi, and
// the test checks that much.
TEST(TwoPi, IsTheNearestValueWithA64BitMantissa) {
    const long double twoPi = 6.283185307179586476925286766559005768394L;
    int e = 0;
    const long double m = std::frexp(twoPi, &e);
    EXPECT_EQ(kFftTwoPi, std::ldexp(std::nearbyint(std::ldexp(m, 64)), e - 64));
}

// The fft of a unit impulse at index 1 is e^(-2 pi i k / n), and the top
// level of the recursion forms each bin as one twiddle factor times exactly
// 1: the output holds the factors themselves. They must be cosl and sinl of
// k * 2 pi / n in long double, rounded to double, to the bit.
TEST(Twiddles, AreTheLongDoubleCosineAndSineOfTheAngle) {
    const int n = 4096;
    const int h = n / 2;
    Pairs x(n, {0.0, 0.0});
    x[1] = {1.0, 0.0};
    Pairs y(x.size());
    ASSERT_EQ(fft(n, cp(x), p(y)), 1);
    int wrong = 0;
    int first = -1;
    for (int k = 0; k < h; ++k) {
        const long double theta = static_cast<long double>(k) * kFftTwoPi / static_cast<double>(n);
        const double c = static_cast<double>(cosl(theta));
        const double s = static_cast<double>(sinl(theta));
        const auto lo = static_cast<std::size_t>(k);
        const auto hi = static_cast<std::size_t>(k) + static_cast<std::size_t>(h);
        if (y[lo][0] != c || y[lo][1] != -s || y[hi][0] != -c || y[hi][1] != s) {
            ++wrong;
            if (first < 0) first = k;
        }
    }
    EXPECT_EQ(wrong, 0) << "the first wrong bin is " << first;
}

// Every call returns its scratch array to the heap: a long-running caller
// would otherwise lose 16 n bytes a call. glibc counts the bytes in use.
TEST(Scratch, EveryCallReleasesIt) {
    if (sanitizers::kAny) {
        GTEST_SKIP() << "the sanitizers' allocator keeps no glibc counts; it reports leaks itself";
    }
    for (const int n : {1024, 1 << 16}) {
        const Pairs x = randomPairs(n, 7U);
        Pairs y(x.size());
        Pairs z(x.size());
        const std::size_t before = testsupport::heapBytesInUse();
        ASSERT_EQ(fft(n, cp(x), p(y)), 1);
        ASSERT_EQ(ifft(n, p(z), cp(y)), 1);
        EXPECT_EQ(testsupport::heapBytesInUse(), before) << "n = " << n;
    }
}

// Small transforms whose exact result is known: the sign of the exponent, the
// order of the bins and the scaling of the inverse.
struct SmallCase {
    const char* name;
    bool inverse;
    Pairs in;
    Pairs want;
};

void PrintTo(const SmallCase& c, std::ostream* os) {
    *os << c.name;
}

class SmallCases : public ::testing::TestWithParam<SmallCase> {};

// Worked by hand; the twiddle factors of n = 4 are long double cosines and
// sines, so a zero may come out as 1e-19 or so.
TEST_P(SmallCases, MatchTheWorkedResultToWithin1eMinus15) {
    const SmallCase& c = GetParam();
    const int n = static_cast<int>(c.in.size());
    Pairs out(c.in.size());
    ASSERT_EQ(c.inverse ? ifft(n, p(out), cp(c.in)) : fft(n, cp(c.in), p(out)), 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        EXPECT_NEAR(out[k][0], c.want[k][0], 1e-15) << "real part of element " << k;
        EXPECT_NEAR(out[k][1], c.want[k][1], 1e-15) << "imaginary part of element " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallCases,
    ::testing::Values(
        SmallCase{"TwoOnes", false, {{1, 0}, {1, 0}}, {{2, 0}, {0, 0}}},
        SmallCase{"TwoOnesInverse", true, {{1, 0}, {1, 0}}, {{1, 0}, {0, 0}}},
        SmallCase{
            "Impulse", false, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        // The sign of the exponent shows in the imaginary parts of 1 and 3.
        SmallCase{
            "Ramp", false, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}},
        // A single frequency lands in one bin: e^(+2 pi i j / 4) is bin 1 forward...
        SmallCase{"OneFrequency",
                  false,
                  {{1, 0}, {0, 1}, {-1, 0}, {0, -1}},
                  {{0, 0}, {4, 0}, {0, 0}, {0, 0}}},
        // ...and the inverse of bin 1 is that wave over n.
        SmallCase{"OneBinInverse",
                  true,
                  {{0, 0}, {4, 0}, {0, 0}, {0, 0}},
                  {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}}),
    [](const ::testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

class Refused : public ::testing::TestWithParam<int> {};

TEST_P(Refused, BadNTouchesNothing) {
    const int n = GetParam();
    // Arrays of 8 pairs: a transform that ran anyway would go past them for
    // most of these n, which the sanitizer builds report.
    Pairs in(8, {7.0, -7.0});
    Pairs out(8, {3.0, 3.0});
    // What they were before the calls, which must not change them.
    const Pairs inCopy = in;    // NOLINT(performance-unnecessary-copy-initialization)
    const Pairs outCopy = out;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(fft(n, cp(in), p(out)), 0);
    EXPECT_EQ(ifft(n, p(out), cp(in)), 0);
    EXPECT_EQ(in, inCopy);
    EXPECT_EQ(out, outCopy);
}

std::vector<int> refusedN() {
    std::vector<int> n = {0, 1, -1, -2, -8, 3, 6, 7, 12, 1000, INT_MIN, INT_MAX};
    // Where size_t is 32 bits wide, the scratch size n * 16 no longer fits from 2^28.
    if (sizeof(std::size_t) == 4) n.insert(n.end(), {1 << 28, 1 << 29, 1 << 30});
    return n;
}

INSTANTIATE_TEST_SUITE_P(BadN, Refused, ::testing::ValuesIn(refusedN()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const int n = info.param;
                             return n < 0 ? "minus" + std::to_string(-(long long)n)
                                          : std::to_string(n);
                         });

TEST(Refused, NoMemoryForTheScratchTouchesNothing) {
    if (sanitizers::kAny || !testsupport::emulator().empty())
        GTEST_SKIP() << "an address-space limit cannot work under a sanitizer or an emulator, "
                        "which count their own memory against it";
    // In a child limited to 256 MiB of address space, a 2^24-point transform
    // needs 256 MiB of scratch. The arrays passed are small: the transform
    // must give up before it looks at them.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit lim{rlim_t{256} << 20, rlim_t{256} << 20};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        FftPair in[2] = {{1, 2}, {3, 4}};
        FftPair out[2] = {{5, 6}, {7, 8}};
        const int f = fft(1 << 24, in, out);
        const int i = ifft(1 << 24, out, in);
        const bool untouched = in[0][0] == 1 && in[1][1] == 4 && out[0][0] == 5 && out[1][1] == 8;
        _exit(f == 0 && i == 0 && untouched ? 0 : 1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

}  // namespace
