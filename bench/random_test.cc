/*
 * Tests the hand-written Exp and Log against the C library, and checks Random: same seed gives the
 * same stream, draws stay in range, and sample medians match the distributions' closed forms.
 */
#include "bench/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvex::bench {
namespace {

TEST(RandomMath, ExpAndLogAgreeWithTheCLibrary) {
  for (double x : {-700.0, -30.5, -1.0, -1e-9, 0.0, 1e-12, 0.5, 0.6931471805599453, 1.0, 2.302585,
                   10.0, 22.2, 250.0, 699.0}) {
    SCOPED_TRACE(x);
    // The bound scales with the result, so at -700, where e^x is about 1e-304, it is still
    // relative.
    EXPECT_NEAR(Exp(x), std::exp(x), std::exp(x) * 1e-14);
  }
  for (double x : {1e-300, 1e-9, 0.01, 0.5, 0.70710678, 0.99999, 1.0, 1.00001, 1.5, 2.0, 4096.0,
                   1e15, 1e300}) {
    SCOPED_TRACE(x);
    // Near x = 1, where log x is near 0, the bound stays 1e-14 absolute; elsewhere it is relative
    // to |log x|.
    EXPECT_NEAR(Log(x), std::log(x), 1e-14 * std::max(1.0, std::fabs(std::log(x))));
  }
}

TEST(Random, SameSeedSameStreamOtherSeedOtherStream) {
  Random a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    uint64_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    differs |= x != c.Next();
  }
  EXPECT_TRUE(differs);
}

TEST(Random, DrawsStayInTheirRanges) {
  Random r(7);
  for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{1} << 40}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(r.Below(n), n);
  }
  for (int i = 0; i < 1000; ++i) {
    double u = r.Uniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    EXPECT_GE(r.Pareto(3.0, 1.2), 3.0);
    EXPECT_GT(r.LogNormal(4096, 2.0), 0.0);
  }
}

// The distributions are the ones named: their medians land where they should.
TEST(Random, MediansOfTheDistributions) {
  Random r(1);
  // An odd count, so index n / 2 = 10000 is the exact middle of the sample.
  const int n = 20001;
  std::vector<double> normal, lognormal, pareto;
  for (int i = 0; i < n; ++i) {
    normal.push_back(r.Normal());
    lognormal.push_back(r.LogNormal(4096, 2.0));
    pareto.push_back(r.Pareto(1.0, 1.5));
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  EXPECT_NEAR(median(normal), 0.0, 0.03);
  EXPECT_NEAR(median(lognormal), 4096.0, 4096 * 0.06);
  // A Pareto median is minimum times 2^(1/alpha): here 2^(2/3), about 1.587.
  EXPECT_NEAR(median(pareto), std::pow(2.0, 1 / 1.5), 0.03);
}

}  // namespace
}  // namespace tarvex::bench
