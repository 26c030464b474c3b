#include <boost/signals2/signal.hpp>

#include "zrmsdwan/utils/ZRMUtils.h"

struct ZRMNetworkState::Signal {
  boost::signals2::signal<void()> sig;
};

ZRMNetworkState::ZRMNetworkState() : changed_(std::make_unique<Signal>()) {}

ZRMNetworkState::~ZRMNetworkState() = default;

ZRMNetworkState::Connection ZRMNetworkState::connectChanged(std::function<void()> slot) {
  return changed_->sig.connect(std::move(slot));
}

void ZRMNetworkState::notifyChanged() { changed_->sig(); }
