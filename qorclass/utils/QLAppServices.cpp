#include "qorclass/utils/QLAppServices.h"

#include <mutex>

namespace {
std::mutex g_servicesLock;
std::shared_ptr<QLAppServices> g_services;  // under g_servicesLock
}  // namespace

std::shared_ptr<QLAppServices> QLAppServices::get() {
  std::lock_guard<std::mutex> lk(g_servicesLock);
  return g_services;
}

void QLAppServices::set(std::shared_ptr<QLAppServices> services) {
  std::lock_guard<std::mutex> lk(g_servicesLock);
  g_services = std::move(services);
}
