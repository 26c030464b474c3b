#include "qorclass/utils/QLAppServices.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::shared_ptr<QLAppServices> g_services;  // under g_lock
}  // namespace

std::shared_ptr<QLAppServices> QLAppServices::get() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_services;
}

void QLAppServices::set(std::shared_ptr<QLAppServices> services) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_services = std::move(services);
}
