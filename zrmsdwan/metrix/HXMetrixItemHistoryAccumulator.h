#pragma once
#include <memory>

#include "zrmsdwan/utils/hx_export.h"

// Running statistics of a measured value: count, min, max, sum, mean, median
// and optionally the 90/95/99 % quantiles. No sample is stored; memory stays
// constant however many samples are added. One accumulator takes either
// integer or floating-point samples, chosen at construction; samples of the
// other kind are ignored. Not thread-safe: owners serialise access.
class HX_EXPORT HXMetrixItemHistoryAccumulator {
 public:
  HXMetrixItemHistoryAccumulator(bool isInt, bool hasQuantiles);
  virtual ~HXMetrixItemHistoryAccumulator();
  HXMetrixItemHistoryAccumulator(const HXMetrixItemHistoryAccumulator&) = delete;
  HXMetrixItemHistoryAccumulator& operator=(const HXMetrixItemHistoryAccumulator&) = delete;

  virtual void add_int(int v);
  virtual void add_double(double v);
  virtual void clean();
  virtual int count() const;
  virtual int min_int() const;
  virtual int max_int() const;
  // Integer sum when built for integers (saturated to the int range), else
  // the floating-point sum truncated toward zero.
  virtual int sum() const;
  virtual double sum_double() const;
  virtual double min_double() const;
  virtual double max_double() const;
  virtual double avg() const;
  virtual double median() const;
  virtual bool has_other_quantitle() const;
  virtual double quantile_90() const;
  virtual double quantile_95() const;
  virtual double quantile_99() const;

  bool isIntKind() const { return isInt; }

  struct Stats;

 private:
  bool isInt;
  bool hasQuantiles;
  std::unique_ptr<Stats> stats;
};
