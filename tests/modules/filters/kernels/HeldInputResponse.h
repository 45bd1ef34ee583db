#pragma once
// Expected response of a kernel that runs an analogue prototype through the bilinear transform
// at N times the sample rate, with each input sample held for the N sub-steps and the N
// sub-step outputs averaged. That system is time-invariant at the sample rate; its gain at
// w = 2 pi hz / rate is
//     G(w) = sin^2(w/2) / N^2 x sum_k H(theta_k) / sin^2(theta_k / 2),  theta_k = (w + 2 pi k) / N,
// where H(theta) = Ha(j tan(theta/2) / t) is the bilinear image of the prototype Ha (normalised
// to a cutoff of 1 rad/s) with the pre-warp t = tan(pi fc / (N rate)).
#include <cmath>
#include <complex>
#include <functional>

namespace filtertest {

using Complex = std::complex<double>;

inline Complex HeldInputResponse(int N, double hz, double rate, double fc,
                                 const std::function<Complex(Complex)>& prototype)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double t = std::tan(M_PI * fc / (N * rate));
    Complex sum(0.0, 0.0);
    for (int k = 0; k < N; ++k) {
        const double theta = (w + 2.0 * M_PI * k) / N;
        const double s = std::sin(theta / 2.0);
        sum += prototype(Complex(0.0, std::tan(theta / 2.0) / t)) / (s * s);
    }
    const double sw = std::sin(w / 2.0);
    return sum * (sw * sw / (double)(N * N));
}

// The two-pole prototypes with damping d (Q = 1 / d).
inline Complex TwoPole(int mode, Complex s, double d)
{
    const Complex den = s * s + d * s + 1.0;
    switch (mode) {
    case 0: return 1.0 / den;   // low pass
    case 1: return s * s / den;   // high pass
    case 2: return s / den;   // band pass
    default: return (s * s + 1.0) / den;   // notch
    }
}

}   // namespace filtertest
