#pragma once
// The class control's data types for QML and for its neighbours.
#include <memory>

#include "qorclass/api/QLHttpApi.h"

class QLClassroomSession;

namespace QLClassManCtlTypes {

// Module "QLClassManCtl" 1.0: QLUserDataItem (uncreatable), QLCourseDataItem
// and QLCallStatusDataItem. Once, before QML is loaded.
void registerQmlTypes();

// Session and lesson ids of the current class for reports (-1 and empty
// while the session is gone). Any thread.
QLHttpApi::SessionSource sessionIdsOf(const std::shared_ptr<QLClassroomSession>& session);

}  // namespace QLClassManCtlTypes
