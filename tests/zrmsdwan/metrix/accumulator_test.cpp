#include <gtest/gtest.h>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/median.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "zrmsdwan/metrix/HXMetrixItemHistoryAccumulator.h"

namespace {

struct Kind {
  bool isInt;
  bool quantiles;
};

class AccumulatorKinds : public ::testing::TestWithParam<Kind> {};

void feed(HXMetrixItemHistoryAccumulator& a, bool isInt) {
  if (isInt) {
    a.add_int(1);
    a.add_int(2);
    a.add_int(3);
  } else {
    a.add_double(1.5);
    a.add_double(2.5);
  }
}

TEST_P(AccumulatorKinds, StatisticsOfTheOwnKindAndZerosOfTheOther) {
  const Kind k = GetParam();
  HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
  feed(a, k.isInt);
  if (k.isInt) {
    EXPECT_EQ(a.count(), 3);
    EXPECT_EQ(a.min_int(), 1);
    EXPECT_EQ(a.max_int(), 3);
    EXPECT_EQ(a.sum(), 6);
    EXPECT_DOUBLE_EQ(a.avg(), 2.0);
    EXPECT_EQ(a.min_double(), 0);
    EXPECT_EQ(a.max_double(), 0);
    EXPECT_EQ(a.sum_double(), 0);
  } else {
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(a.sum(), 4);
    EXPECT_DOUBLE_EQ(a.sum_double(), 4.0);
    EXPECT_DOUBLE_EQ(a.avg(), 2.0);
    EXPECT_DOUBLE_EQ(a.min_double(), 1.5);
    EXPECT_DOUBLE_EQ(a.max_double(), 2.5);
    EXPECT_EQ(a.min_int(), 0);
    EXPECT_EQ(a.max_int(), 0);
  }
  EXPECT_EQ(a.has_other_quantitle(), k.quantiles);
}

TEST_P(AccumulatorKinds, SampleOfTheOtherTypeChangesNothing) {
  const Kind k = GetParam();
  HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
  feed(a, k.isInt);
  const int count = a.count();
  const double avg = a.avg();
  if (k.isInt) a.add_double(1000.5);
  else a.add_int(1000);
  EXPECT_EQ(a.count(), count);
  EXPECT_DOUBLE_EQ(a.avg(), avg);
  EXPECT_EQ(a.max_int(), k.isInt ? 3 : 0);
  EXPECT_EQ(a.max_double(), k.isInt ? 0 : 2.5);
}

TEST_P(AccumulatorKinds, CleanEmptiesAndNextSampleIsMinAndMax) {
  const Kind k = GetParam();
  HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
  feed(a, k.isInt);
  a.clean();
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(a.sum(), 0);
  EXPECT_TRUE(std::isnan(a.avg()));
  if (k.isInt) {
    EXPECT_EQ(a.min_int(), INT_MAX);
    EXPECT_EQ(a.max_int(), INT_MIN);
    a.add_int(-7);
    EXPECT_EQ(a.min_int(), -7);
    EXPECT_EQ(a.max_int(), -7);
  } else {
    EXPECT_EQ(a.min_double(), std::numeric_limits<double>::max());
    EXPECT_EQ(a.max_double(), -std::numeric_limits<double>::max());
    a.add_double(-7.25);
    EXPECT_EQ(a.min_double(), -7.25);
    EXPECT_EQ(a.max_double(), -7.25);
  }
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(a.has_other_quantitle(), k.quantiles);
}

TEST_P(AccumulatorKinds, MedianAndQuantilesOfAUniformRun) {
  const Kind k = GetParam();
  HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
  for (int i = 1; i <= 1000; ++i) {
    if (k.isInt) a.add_int(i);
    else a.add_double(i);
  }
  EXPECT_NEAR(a.median(), 500, 25);
  if (k.quantiles) {
    EXPECT_NEAR(a.quantile_90(), 900, 25);
    EXPECT_NEAR(a.quantile_95(), 950, 25);
    EXPECT_NEAR(a.quantile_99(), 990, 25);
  } else {
    EXPECT_EQ(a.quantile_90(), 0);
    EXPECT_EQ(a.quantile_95(), 0);
    EXPECT_EQ(a.quantile_99(), 0);
  }
}

// Short histories answer their exact median; from five samples on the
// P-square estimate is answered, the same as a bare P-square median fed the
// same samples.
TEST_P(AccumulatorKinds, MedianIsExactBeforeTheEstimatorHasItsMarkers) {
  namespace bacc = boost::accumulators;
  struct Case {
    std::vector<int> samples;
    double exact;  // NAN: five or more samples, compared with the estimator
  };
  const Case cases[] = {
      {{42}, 42},
      {{-5}, -5},
      {{100, 300}, 200},
      {{300, 100}, 200},
      {{110, 120, 900}, 120},
      {{900, 110, 120}, 120},
      {{7, 7, 7}, 7},
      {{400, 100, 300, 200}, 250},
      {{1, 2, 1000, 3}, 2.5},
      {{200, 300, 400, 500, 600}, NAN},
      {{200, 300, 400, 500, 600, 700, 800}, NAN},
      {{800, 100, 700, 200, 600, 300, 500, 400, 0}, NAN},
  };
  const Kind k = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.samples));
    HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
    bacc::accumulator_set<double, bacc::stats<bacc::tag::median(bacc::with_p_square_quantile)>> reference;
    for (int v : c.samples) {
      if (k.isInt) a.add_int(v);
      else a.add_double(v + 0.5);
      reference(k.isInt ? v : v + 0.5);
    }
    if (std::isnan(c.exact)) EXPECT_DOUBLE_EQ(a.median(), bacc::median(reference));
    else EXPECT_DOUBLE_EQ(a.median(), k.isInt ? c.exact : c.exact + 0.5);
  }
}

TEST_P(AccumulatorKinds, CleanForgetsTheShortHistory) {
  const Kind k = GetParam();
  HXMetrixItemHistoryAccumulator a(k.isInt, k.quantiles);
  for (int v : {900, 910, 920}) {
    if (k.isInt) a.add_int(v);
    else a.add_double(v);
  }
  a.clean();
  if (k.isInt) {
    a.add_int(10);
    a.add_int(20);
  } else {
    a.add_double(10);
    a.add_double(20);
  }
  EXPECT_DOUBLE_EQ(a.median(), 15);
}

INSTANTIATE_TEST_SUITE_P(All, AccumulatorKinds,
                         ::testing::Values(Kind{true, false}, Kind{true, true}, Kind{false, false}, Kind{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.isInt ? "Int" : "Double") +
                                  (info.param.quantiles ? "Quantiles" : "Plain");
                         });

TEST(Accumulator, IntegerSumDoesNotOverflowTheMean) {
  HXMetrixItemHistoryAccumulator a(true, false);
  for (int i = 0; i < 4; ++i) a.add_int(INT_MAX);
  EXPECT_DOUBLE_EQ(a.avg(), static_cast<double>(INT_MAX));
  EXPECT_EQ(a.sum(), INT_MAX);  // saturated, not wrapped
}

}  // namespace
