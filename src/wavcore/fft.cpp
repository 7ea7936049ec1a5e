// SPDX-License-Identifier: MIT
#include <wavcore/fft.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace {

// The n that the recursion handles: a power of two of at least 2.
bool isTransformSize(int n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

}  // namespace

// Decimation in time: the transforms of the even- and odd-indexed halves are
// built in scratch (with out as their working space), then combined into out
// by butterflies. The roles of out and scratch swap at every level.
void fft_rec(int n, int offset, int stride, const FftPair* in, FftPair* out, FftPair* scratch) {
    if (n == 2) {
        const double* a = in[offset];
        const double* b = in[offset + stride];
        const double re0 = a[0];
        const double im0 = a[1];
        const double re1 = b[0];
        const double im1 = b[1];
        out[offset + stride][0] = re0 - re1;
        out[offset + stride][1] = im0 - im1;
        out[offset][0] = re0 + re1;
        out[offset][1] = im0 + im1;
        return;
    }
    const int h = n / 2;
    fft_rec(h, offset, 2 * stride, in, scratch, out);
    fft_rec(h, offset + stride, 2 * stride, in, scratch, out);
    for (int k = 0; k < h; ++k) {
        const double* e = scratch[offset + 2 * k * stride];
        const double* o = scratch[offset + 2 * k * stride + stride];
        // No twiddle table: each butterfly takes its angle in extended precision,
        // k * 2 pi in long double divided by n as a double, the angle that the
        // results are defined with (and the same value as a long double n).
        const long double theta = static_cast<long double>(k) * kFftTwoPi / static_cast<double>(n);
        const double c = static_cast<double>(cosl(theta));
        const double s = static_cast<double>(sinl(theta));
        // o turned by -theta.
        const double tre = c * o[0] + s * o[1];
        const double tim = c * o[1] - s * o[0];
        const double ere = e[0];
        const double eim = e[1];
        out[offset + (k + h) * stride][0] = ere - tre;
        out[offset + (k + h) * stride][1] = eim - tim;
        out[offset + k * stride][0] = ere + tre;
        out[offset + k * stride][1] = eim + tim;
    }
}

int fft(int n, const FftPair* in, FftPair* out) {
    // Any other n would recurse past the base case and off the arrays.
    if (!isTransformSize(n)) {
        return 0;
    }
    // Where size_t is 32 bits wide, n * 16 bytes overflows from n = 2^28.
    if (static_cast<std::uintmax_t>(n) >
        std::numeric_limits<std::size_t>::max() / sizeof(FftPair)) {
        return 0;
    }
    auto* const scratch =
        static_cast<FftPair*>(std::malloc(static_cast<std::size_t>(n) * sizeof(FftPair)));
    if (scratch == nullptr) {
        return 0;
    }
    fft_rec(n, 0, 1, in, out, scratch);
    std::free(scratch);
    return 1;
}

int ifft(int n, FftPair* out, const FftPair* in) {
    const int r = fft(n, in, out);
    if (r != 1) {
        return r;
    }
    // The forward transform read backwards (k -> n - k mod n), divided by n.
    const double dn = static_cast<double>(n);
    const int h = n / 2;
    for (const int i : {0, h}) {
        out[i][0] /= dn;
        out[i][1] /= dn;
    }
    for (int i = 1; i < h; ++i) {
        const double are = out[i][0];
        const double aim = out[i][1];
        out[i][0] = out[n - i][0] / dn;
        out[i][1] = out[n - i][1] / dn;
        out[n - i][0] = are / dn;
        out[n - i][1] = aim / dn;
    }
    return 1;
}
