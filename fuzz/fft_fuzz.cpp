// SPDX-License-Identifier: MIT
// fft and ifft on an n and values taken from the input. A refused n must
// leave both arrays as they were; for finite, moderate values ifft(fft(x))
// must give x back within the rounding bound of two transforms.
#include <wavcore/fft.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fft_error_bound.h"

namespace {

constexpr int kMaxN = 1 << 14;  // keeps each input fast

bool validN(std::int32_t n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

bool moderate(double v) {
    const double a = std::fabs(v);
    return a == 0 || (a > 1e-100 && a < 1e100);
}

// The input's numbers are little-endian, as make_seeds.py writes them, so
// that a seed is the same input on every machine. Missing high bytes are 0.
std::uint64_t littleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | bytes[i];
    }
    return value;
}

void refusedTouchesNothing(std::int32_t n) {
    FftPair in[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    FftPair out[4] = {{-1, -2}, {-3, -4}, {-5, -6}, {-7, -8}};
    FftPair inCopy[4];
    FftPair outCopy[4];
    std::memcpy(inCopy, in, sizeof in);
    std::memcpy(outCopy, out, sizeof out);
    // The bytes, not the values: untouched means the same bits, a NaN's too.
    // NOLINTBEGIN(bugprone-suspicious-memory-comparison)
    if (fft(n, in, out) != 0 || ifft(n, out, in) != 0 || std::memcmp(in, inCopy, sizeof in) != 0 ||
        std::memcmp(out, outCopy, sizeof out) != 0) {
        // NOLINTEND(bugprone-suspicious-memory-comparison)
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(littleEndian(data, 4)));
    data += 4;
    size -= 4;
    if (!validN(n)) {
        refusedTouchesNothing(n);
        return 0;
    }
    if (n > kMaxN) n = kMaxN;

    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<double> x(2 * count, 0.0);
    for (std::size_t i = 0; i < x.size() && size > 0; ++i) {
        const std::size_t take = std::min<std::size_t>(size, sizeof(double));
        const std::uint64_t bits = littleEndian(data, take);
        std::memcpy(&x[i], &bits, sizeof(double));
        data += take;
        size -= take;
    }
    const std::vector<double> xCopy = x;
    std::vector<double> y(2 * count);
    std::vector<double> z(2 * count);
    auto* const px = reinterpret_cast<FftPair*>(x.data());
    auto* const py = reinterpret_cast<FftPair*>(y.data());
    auto* const pz = reinterpret_cast<FftPair*>(z.data());
    if (fft(n, px, py) != 1 || ifft(n, pz, py) != 1) std::abort();
    // Compare bit patterns: NaN inputs must come through unchanged too.
    if (std::memcmp(x.data(), xCopy.data(), x.size() * sizeof(double)) != 0) std::abort();

    bool check = true;
    long double norm = 0;
    long double diff = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        check = check && std::isfinite(x[i]) && moderate(x[i]);
        norm += static_cast<long double>(x[i]) * x[i];
        const long double d = static_cast<long double>(z[i]) - x[i];
        diff += d * d;
    }
    if (!check || norm == 0) return 0;
    if (std::sqrt(diff / norm) > roundTripErrorBound(n)) std::abort();
    return 0;
}
