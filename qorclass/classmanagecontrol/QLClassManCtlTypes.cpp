#include "qorclass/classmanagecontrol/QLClassManCtlTypes.h"

#include <QtQml>

#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"

void QLClassManCtlTypes::registerQmlTypes() {
  qmlRegisterUncreatableType<QLUserDataItem>("QLClassManCtl", 1, 0, "QLUserDataItem",
                                             QStringLiteral("made by the class controller"));
  qmlRegisterType<QLCourseDataItem>("QLClassManCtl", 1, 0, "QLCourseDataItem");
  qmlRegisterType<QLCallStatusDataItem>("QLClassManCtl", 1, 0, "QLCallStatusDataItem");
  qmlRegisterUncreatableType<QLClassConnectionState>("QLClassManCtl", 1, 0, "QLClassConnectionState",
                                                     QStringLiteral("made by the class controller"));
}

QLHttpApi::SessionSource QLClassManCtlTypes::sessionIdsOf(const std::shared_ptr<QLClassroomSession>& session) {
  std::weak_ptr<QLClassroomSession> weak = session;
  return [weak] {
    QLHttpApi::SessionIds ids;
    if (auto s = weak.lock()) {
      ids.sessionId = s->sessionId();
      ids.lessonId = s->lessonId().toStdString();
    }
    return ids;
  };
}
