#include "qorclass/utils/QLTestSeams.h"

QLTestSeams& QLTestSeams::instance() {
  static QLTestSeams seams;
  return seams;
}
