#include "qorclass/res/QLResources.h"

#include <QtGlobal>
#include <mutex>

void qorlenInitResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    Q_INIT_RESOURCE(qorlen_res);
    Q_INIT_RESOURCE(qorlen_translations);
  });
}
