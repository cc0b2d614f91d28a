#include "bench/random.h"

#include <cmath>

namespace tarvex::bench {

namespace {

constexpr double kLn2 = 0.6931471805599453094;
// ln 2 in two parts, the first with trailing zero bits so that k times it is
// exact: the reduction x - k ln 2 then keeps its precision for large x.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;

uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

double Exp(double x) {
  if (x > 700) return HUGE_VAL;
  if (x < -700) return 0;
  // x = k ln2 + r with |r| <= ln2 / 2; e^r by its series, then scaled by 2^k
  // (ldexp is exact).
  double k = std::nearbyint(x / kLn2);
  double r = (x - k * kLn2High) - k * kLn2Low;
  double term = 1, sum = 1;
  for (int i = 1; i < 20; ++i) {
    term = term * r / i;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double Log(double x) {
  if (!(x > 0)) return -HUGE_VAL;
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(t) with
  // t = (m - 1) / (m + 1), |t| < 0.18, by its series (frexp is exact).
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752) {
    m *= 2;
    --e;
  }
  double t = (m - 1) / (m + 1), t2 = t * t, power = t, sum = 0;
  for (int i = 1; i < 40; i += 2) {
    sum += power / i;
    power *= t2;
  }
  return 2 * sum + e * kLn2;
}

Random::Random(uint64_t seed) {
  for (uint64_t& s : s_) s = SplitMix64(seed);
}

uint64_t Random::Next() {
  uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

double Random::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

uint64_t Random::Below(uint64_t n) {
  // The bias, below n / 2^64, is far too small to matter here.
  return Next() % n;
}

double Random::Normal() {
  for (;;) {
    double u = 2 * Uniform() - 1, v = 2 * Uniform() - 1, s = u * u + v * v;
    if (s > 0 && s < 1) return u * std::sqrt(-2 * Log(s) / s);  // sqrt is exact-rounded
  }
}

double Random::LogNormal(double median, double sigma) { return median * Exp(sigma * Normal()); }

double Random::Pareto(double minimum, double alpha) {
  // Inverse of the distribution function on 1 - U, which lies in (0, 1].
  return minimum * Exp(-Log(1 - Uniform()) / alpha);
}

}  // namespace tarvex::bench
