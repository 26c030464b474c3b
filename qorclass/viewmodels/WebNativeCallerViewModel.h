#pragma once
// The web tools' receivers of app commands: while a tool session is open the
// student side (on a student) or the teacher side (on a teacher or an
// assistant) is registered with the app-command registry, adds this client's
// local envelope to every received message and hands it to its view model.
#include <mutex>

#include "qorclass/utils/QLWebNativeCaller.h"

class viewModel;

class QLToolCallerBase : public QLWebNativeCaller {
 public:
  explicit QLToolCallerBase(viewModel* owner) : owner_(owner) {}
  // The owner goes: later messages are dropped. GUI thread.
  void detach();
  viewModel* owner() const;

 protected:
  // Library thread: log, re-pack locally, hand over (student: true).
  void forward(const char* name, const QString& json, int64_t senderUid, bool student);

 private:
  mutable std::mutex mu_;
  viewModel* owner_;  // not owned
};

class QLStudentToolCaller : public QLToolCallerBase {
 public:
  using QLToolCallerBase::QLToolCallerBase;
  void onReceiveProtocol(const QString& json, int64_t senderUid) override;
};

class QLTeacherToolCaller : public QLToolCallerBase {
 public:
  using QLToolCallerBase::QLToolCallerBase;
  void onReceiveProtocol(const QString& json, int64_t senderUid) override;
};
