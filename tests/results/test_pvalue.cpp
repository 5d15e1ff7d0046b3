// p-values of the F tests against the upper tail of the F distribution as
// computed by R, pf(F, df1, df2, lower.tail = FALSE), for the same F and
// degrees of freedom: a tiny p, F below 1, F of 1 with one and one degree of
// freedom, large denominators, and each parity of the degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writers/files.hpp"

namespace korvand {
namespace {

struct Case {
  double F, df1, df2, p;
};

// Copied from R 4.x, printed with 17 significant digits.
const Case FROM_R[] = {
    {12.3, 5, 4, 0.015331168441974009},
    {0.5, 1, 6, 0.50602142288818364},
    {1, 1, 1, 0.50000000000000044},
    {3.2, 2, 7, 0.10303300010931192},
    {250, 3, 100, 2.5563317296916002e-46},
    {0.02, 4, 10, 0.99907499608391581},
    {4.5, 1, 1000, 0.034140343855539948},
    {1.05, 20, 5000, 0.39750250102886536},
    {80, 5, 30, 2.0102231737258764e-16},
    {2.5, 10, 10, 0.082253663222720083},
    {0.999, 3, 3, 0.50031846910746147},
    {7.7, 2, 2, 0.11494252873563221},
    // Every parity of the two degrees of freedom, about the tail where a sum
    // taken from 1 would lose its digits, and near the end of the short sums.
    {2.1, 3, 15, 0.14317117430507673},
    {0.3, 1, 15, 0.5919400736705166},
    {4.2, 5, 13, 0.017149849076519102},
    {9, 1, 199, 0.0030448267251061696},
    {7.5, 7, 21, 0.00014356368619326687},
    {12.5, 1, 17, 0.002540535560842952},
    {6.3, 3, 9, 0.013642080702660011},
    {0.02, 1, 15, 0.88941892625078556},
};

TEST(FTestP, AgreesWithR) {
  for (const Case& c : FROM_R) {
    SCOPED_TRACE(testing::Message() << "F " << c.F << " with " << c.df1 << " and " << c.df2);
    const auto p = f_test_p(c.F, c.df1, c.df2);
    ASSERT_TRUE(p.has_value());
    // Relative: the tiny p-values keep their digits too.
    EXPECT_NEAR(*p / c.p, 1.0, 1e-9) << "p " << *p << ", R " << c.p;
  }
}

// The ends of the distribution, and the arguments that give no probability.
TEST(FTestP, EndsAndArgumentsWithoutAProbability) {
  EXPECT_EQ(f_test_p(0.0, 3, 7), 1.0);
  EXPECT_EQ(f_test_p(-0.5, 2, 5), 1.0);  // never negative: every value exceeds it
  const auto far = f_test_p(1e12, 5, 30);
  ASSERT_TRUE(far.has_value());
  EXPECT_GE(*far, 0.0);
  EXPECT_LT(*far, 1e-100);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Case none[] = {{1, 0, 5, 0}, {1, 3, 0, 0}, {1, -1, 5, 0}, {inf, 2, 5, 0}, {nan, 2, 5, 0}, {1, nan, 5, 0}};
  for (const Case& c : none)
    EXPECT_FALSE(f_test_p(c.F, c.df1, c.df2).has_value()) << c.F << " " << c.df1 << " " << c.df2;
}

}  // namespace
}  // namespace korvand
