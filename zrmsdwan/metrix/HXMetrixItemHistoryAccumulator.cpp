#include "zrmsdwan/metrix/HXMetrixItemHistoryAccumulator.h"

#include <array>
#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/count.hpp>
#include <boost/accumulators/statistics/extended_p_square.hpp>
#include <boost/accumulators/statistics/max.hpp>
#include <boost/accumulators/statistics/median.hpp>
#include <boost/accumulators/statistics/min.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/sum.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace bacc = boost::accumulators;

namespace {

const std::array<double, 3> kProbs = {0.9, 0.95, 0.99};

// The P-square median places its five markers from the first five samples;
// before that its estimate is simply one of the samples seen so far. Until
// then the first samples are kept and their exact median is answered.
constexpr int kExactMedianSamples = 4;

// Integer sets keep no sum of their own: a 32-bit sum overflows on long
// histories, so the sum of integer samples is kept in 64 bits beside the set.
using IntPlainSet = bacc::accumulator_set<
    int, bacc::stats<bacc::tag::count, bacc::tag::min, bacc::tag::max, bacc::tag::median(bacc::with_p_square_quantile)>>;
using IntQuantSet =
    bacc::accumulator_set<int, bacc::stats<bacc::tag::count, bacc::tag::min, bacc::tag::max,
                                           bacc::tag::median(bacc::with_p_square_quantile), bacc::tag::extended_p_square>>;
using DblPlainSet =
    bacc::accumulator_set<double, bacc::stats<bacc::tag::count, bacc::tag::min, bacc::tag::max, bacc::tag::sum,
                                              bacc::tag::median(bacc::with_p_square_quantile)>>;
using DblQuantSet =
    bacc::accumulator_set<double, bacc::stats<bacc::tag::count, bacc::tag::min, bacc::tag::max, bacc::tag::sum,
                                              bacc::tag::median(bacc::with_p_square_quantile), bacc::tag::extended_p_square>>;

}  // namespace

// Exactly one of the four sets is in use, after the kind.
struct HXMetrixItemHistoryAccumulator::Stats {
  std::unique_ptr<IntPlainSet> intPlain;
  std::unique_ptr<IntQuantSet> intQuant;
  std::unique_ptr<DblPlainSet> dblPlain;
  std::unique_ptr<DblQuantSet> dblQuant;
  int64_t intSum = 0;
  std::array<double, kExactMedianSamples> first{};
  int firstCount = 0;

  void keep(double v) {
    if (firstCount < kExactMedianSamples) first[firstCount] = v;
    if (firstCount <= kExactMedianSamples) ++firstCount;
  }

  Stats(bool isInt, bool q) {
    if (isInt) {
      if (q) intQuant = std::make_unique<IntQuantSet>(bacc::extended_p_square_probabilities = kProbs);
      else intPlain = std::make_unique<IntPlainSet>();
    } else {
      if (q) dblQuant = std::make_unique<DblQuantSet>(bacc::extended_p_square_probabilities = kProbs);
      else dblPlain = std::make_unique<DblPlainSet>();
    }
  }

  template <typename F>
  auto visit(F&& f) const {
    if (intPlain) return f(*intPlain);
    if (intQuant) return f(*intQuant);
    if (dblPlain) return f(*dblPlain);
    return f(*dblQuant);
  }
};

HXMetrixItemHistoryAccumulator::HXMetrixItemHistoryAccumulator(bool isInt_, bool hasQuantiles_)
    : isInt(isInt_), hasQuantiles(hasQuantiles_), stats(std::make_unique<Stats>(isInt_, hasQuantiles_)) {}

HXMetrixItemHistoryAccumulator::~HXMetrixItemHistoryAccumulator() = default;

void HXMetrixItemHistoryAccumulator::add_int(int v) {
  if (!isInt) return;
  stats->intSum += v;
  stats->keep(v);
  if (stats->intQuant) (*stats->intQuant)(v);
  else (*stats->intPlain)(v);
}

void HXMetrixItemHistoryAccumulator::add_double(double v) {
  if (isInt) return;
  stats->keep(v);
  if (stats->dblQuant) (*stats->dblQuant)(v);
  else (*stats->dblPlain)(v);
}

void HXMetrixItemHistoryAccumulator::clean() { stats = std::make_unique<Stats>(isInt, hasQuantiles); }

int HXMetrixItemHistoryAccumulator::count() const {
  return stats->visit([](const auto& s) { return static_cast<int>(bacc::count(s)); });
}

int HXMetrixItemHistoryAccumulator::min_int() const {
  if (!isInt) return 0;
  return stats->intQuant ? bacc::min(*stats->intQuant) : bacc::min(*stats->intPlain);
}

int HXMetrixItemHistoryAccumulator::max_int() const {
  if (!isInt) return 0;
  return stats->intQuant ? bacc::max(*stats->intQuant) : bacc::max(*stats->intPlain);
}

int HXMetrixItemHistoryAccumulator::sum() const {
  if (isInt) {
    const int64_t s = stats->intSum;
    if (s > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (s < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(s);
  }
  const double d = sum_double();
  if (!(d < 2147483648.0) || !(d > -2147483649.0)) return d < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
  return static_cast<int>(d);
}

double HXMetrixItemHistoryAccumulator::sum_double() const {
  if (isInt) return 0;
  return stats->dblQuant ? bacc::sum(*stats->dblQuant) : bacc::sum(*stats->dblPlain);
}

double HXMetrixItemHistoryAccumulator::min_double() const {
  if (isInt) return 0;
  return stats->dblQuant ? bacc::min(*stats->dblQuant) : bacc::min(*stats->dblPlain);
}

double HXMetrixItemHistoryAccumulator::max_double() const {
  if (isInt) return 0;
  return stats->dblQuant ? bacc::max(*stats->dblQuant) : bacc::max(*stats->dblPlain);
}

double HXMetrixItemHistoryAccumulator::avg() const {
  const double n = static_cast<double>(count());
  const double s = isInt ? static_cast<double>(stats->intSum) : sum_double();
  return s / n;  // 0 / 0 gives NaN on an empty accumulator
}

double HXMetrixItemHistoryAccumulator::median() const {
  const int n = stats->firstCount;
  if (n >= 1 && n <= kExactMedianSamples) {
    std::array<double, kExactMedianSamples> v = stats->first;
    std::sort(v.begin(), v.begin() + n);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  return stats->visit([](const auto& s) { return static_cast<double>(bacc::median(s)); });
}

bool HXMetrixItemHistoryAccumulator::has_other_quantitle() const { return hasQuantiles; }

namespace {
double quantileAt(const HXMetrixItemHistoryAccumulator::Stats& st, size_t i) {
  if (st.intQuant) return bacc::extended_p_square(*st.intQuant)[i];
  if (st.dblQuant) return bacc::extended_p_square(*st.dblQuant)[i];
  return 0;
}
}  // namespace

double HXMetrixItemHistoryAccumulator::quantile_90() const { return quantileAt(*stats, 0); }
double HXMetrixItemHistoryAccumulator::quantile_95() const { return quantileAt(*stats, 1); }
double HXMetrixItemHistoryAccumulator::quantile_99() const { return quantileAt(*stats, 2); }
