#include "qorboardkits/elementvalidator.h"

#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/quadtree.h"

void WbElementValidator::setCheckStatus(int status, bool add) {
  if (add) {
    statuses_.insert(status);
  } else {
    statuses_.remove(status);
  }
}

void WbElementValidator::setCheckType(int type, bool add) {
  if (add) {
    types_.insert(type);
  } else {
    types_.remove(type);
  }
}

bool WbElementValidator::elementCheck(const std::shared_ptr<NodeElement<ZRMWhiteboardElement>>& item) const {
  if (!item || !item->data()) return false;
  int status;
  int type;
  {
    auto guard = item->data()->lock();
    status = item->data()->status;
    type = item->data()->type;
  }
  bool result = true;
  if (flags_ & StatusCheck) result = statuses_.contains(status) != statusExclude_;
  if (flags_ & TypeCheck) result = result && (types_.contains(type) != typeExclude_);
  return result;
}
