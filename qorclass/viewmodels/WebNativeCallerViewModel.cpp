#include "qorclass/viewmodels/WebNativeCallerViewModel.h"

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"

void QLToolCallerBase::detach() {
  std::lock_guard<std::mutex> g(mu_);
  owner_ = nullptr;
}

viewModel* QLToolCallerBase::owner() const {
  std::lock_guard<std::mutex> g(mu_);
  return owner_;
}

void QLToolCallerBase::forward(const char* name, const QString& json, int64_t senderUid, bool student) {
  LOGFMTD("[%s] recv json:%s", name, json.toUtf8().constData());
  const QString packed = QString::fromStdString(QLWebNativeProtocol::packProtocol(json, false, {}));
  // Posting under the lock: detach() on the GUI thread waits for it, and the
  // posted call is dropped with its receiver.
  std::lock_guard<std::mutex> g(mu_);
  auto* vm = qobject_cast<WebNativeProtocolViewModel*>(owner_);
  if (!vm) {
    LOGFMTW("[%s] no tool view model, message dropped", name);
    return;
  }
  vm->postReceived(packed, senderUid, student);
}

void QLStudentToolCaller::onReceiveProtocol(const QString& json, int64_t senderUid) {
  forward("QLStudentToolCaller::onReceiveProtocol", json, senderUid, true);
}

void QLTeacherToolCaller::onReceiveProtocol(const QString& json, int64_t senderUid) {
  forward("QLTeacherToolCaller::onReceiveProtocol", json, senderUid, false);
}
