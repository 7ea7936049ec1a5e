// SPDX-License-Identifier: MIT
#ifndef WAVRAMP_FFT_ERROR_BOUND_H
#define WAVRAMP_FFT_ERROR_BOUND_H

#include <cmath>
#include <limits>

// Higham, Accuracy and Stability of Numerical Algorithms, Theorem 24.2: a
// radix-2 FFT in floating point with unit roundoff u, whose twiddle factors
// have relative error mu, satisfies ||y^ - y|| / ||y|| <= L eta / (1 - L eta),
// L = log2 n, eta = mu + gamma_4 (sqrt 2 + mu), gamma_4 = 4u / (1 - 4u).
// The twiddles come from long double cos/sin rounded to double: mu <= u.
inline double fftErrorBound(int n) {
    const double u = std::numeric_limits<double>::epsilon() / 2;
    const double mu = u;
    const double gamma4 = 4 * u / (1 - 4 * u);
    const double eta = mu + gamma4 * (std::sqrt(2.0) + mu);
    const double L = std::log2(static_cast<double>(n));
    return L * eta / (1 - L * eta);
}

// ifft against the inverse DFT: the forward transform, then a division by n.
// n is a power of two, so the division is exact unless a part underflows;
// u covers that.
inline double ifftErrorBound(int n) {
    return fftErrorBound(n) + std::numeric_limits<double>::epsilon() / 2;
}

// ifft(fft(x)) against x: to first order the relative errors of the two
// transforms add up (the forward error, scaled by 1/n, is carried through
// the inverse at the same relative size).
inline double roundTripErrorBound(int n) {
    return fftErrorBound(n) + ifftErrorBound(n);
}

#endif  // WAVRAMP_FFT_ERROR_BOUND_H
