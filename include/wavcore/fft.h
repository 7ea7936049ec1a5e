// SPDX-License-Identifier: MIT
#ifndef WAVCORE_FFT_H
#define WAVCORE_FFT_H

#include <wavcore/wavcore_export.h>

// Recursive radix-2 fast Fourier transform over arrays of complex doubles.
//
// A pair array holds n complex samples, [k][0] the real and [k][1] the
// imaginary part of sample k: the common interleaved layout, so a
// std::complex<double> array can be passed by a cast. The caller owns every
// array; `in` and `out` must be distinct arrays of n pairs.
using FftPair = double[2];

// The 2 pi of the butterflies' angles k * 2 pi / n: the long double with a
// 64-bit mantissa nearest to 2 pi, as x87's extended precision holds it.
// Written in hex, it is that same number where long double is wider (113
// bits on arm64, s390x, mips64el and riscv64, IBM's double-double on
// ppc64el): those machines start from the same constant. Where long double
// is a double (armel, armhf, mipsel), it is the double nearest to 2 pi.
// The products k * 2 pi are rounded to each machine's own width, so for odd
// k they can still differ in the last bits.
inline constexpr long double kFftTwoPi = 0x1.921fb54442d1846ap+2L;

// out[k] = sum over j of in[j] * e^(-2 pi i j k / n), no scaling.
// Returns 1, or 0 without touching anything when n is not a power of two of
// at least 2 or when the scratch array cannot be allocated.
[[nodiscard]] WAVCORE_EXPORT int fft(int n, const FftPair* in, FftPair* out);

// out[j] = (1/n) * sum over k of in[k] * e^(+2 pi i j k / n). The destination
// comes first. Same result codes as fft.
[[nodiscard]] WAVCORE_EXPORT int ifft(int n, FftPair* out, const FftPair* in);

// The recursive step of fft: the n-point transform of in[offset + j*stride]
// into out[offset + k*stride], using scratch at the same positions as working
// space. n must be a power of two of at least 2; it is not checked here.
// Exported: a caller may transform a strided sub-sequence with its own scratch.
WAVCORE_EXPORT void fft_rec(int n, int offset, int stride, const FftPair* in, FftPair* out,
                            FftPair* scratch);

#endif  // WAVCORE_FFT_H
