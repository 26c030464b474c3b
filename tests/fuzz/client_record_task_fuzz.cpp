// The record upload's task file ("upload.j") as the client reads it back:
// refused when a key repeats, else each user's list of tasks; every task
// that parses must write back to an object that parses to the same task.
#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

#include "qorbasekits/utils/QLJsonText.h"
#include "qorclass/record/QLRecordUploadController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QJsonDocument doc = qljson::parseDocument(text);
  if (!doc.isObject()) return 0;
  const QJsonObject users = doc.object();
  for (auto it = users.begin(); it != users.end(); ++it) {
    for (const QJsonValue& v : it.value().toArray()) {
      const auto t = QLRecordUploadController::parseTask(v.toObject(), 3);
      if (!t) continue;
      const auto back = QLRecordUploadController::parseTask(QLRecordUploadController::taskObject(*t), 3);
      if (!back || back->taskId != t->taskId || back->filePath != t->filePath || back->uid != t->uid ||
          back->sessionId != t->sessionId || back->startTime != t->startTime || back->endTime != t->endTime ||
          back->appId != t->appId || back->orgId != t->orgId || back->lessonId != t->lessonId)
        std::abort();
    }
  }
  return 0;
}
