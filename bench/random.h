// Random owns the synthetic tree's randomness: one stream, seeded by a number,
// whose every draw is the same on any machine and with any C++ library.
#pragma once

#include <cstdint>

namespace tarvex::bench {

// exp and log from + - * / only: the C library's may differ in the last bit
// between versions, and a size that differs by one byte is another tree.
double Exp(double x);
double Log(double x);

// xoshiro256** seeded through splitmix64. The standard distributions are not
// used: their results are allowed to differ between library versions.
class Random {
 public:
  explicit Random(uint64_t seed);

  uint64_t Next();
  // Uniform in [0, 1).
  double Uniform();
  // Uniform in [0, n); n > 0.
  uint64_t Below(uint64_t n);
  // True with probability p.
  bool Chance(double p) { return Uniform() < p; }
  // Standard normal (Marsaglia's polar method).
  double Normal();
  // Log-normal: median * e^(sigma * Normal()).
  double LogNormal(double median, double sigma);
  // Pareto with the given minimum and tail index alpha.
  double Pareto(double minimum, double alpha);

 private:
  uint64_t s_[4];
};

}  // namespace tarvex::bench
