#pragma once
// How this computer describes itself to the application server: a device id
// stable across runs, the system's display name, and the one-off device
// report.
#include <QString>
#include <functional>

namespace QLDeviceIdentity {

// The deployment's prefix and a UUID in braces, created on first use and
// kept under "devUniqueId" in the native settings of the application's
// organisation and name. Any thread; concurrent first calls of this process
// make one id.
QString deviceUniqueId();

// The system's display name.
QString osName();

// Class type of the device report: "PRESAVE_LESSON" for a third-account
// start, "EXPERIENCE_CLASSROOM" for every other.
QString reportClassType(int startupType);

// Builds the device description and sends the report, both on the global
// thread pool: send(class type, describe()). The sender is the application
// server client's report request.
using DeviceReportSender = std::function<void(const QString& classType, const QString& deviceInfoJson)>;
void requestReportDeviceInfo(int startupType, std::function<QString()> describe, DeviceReportSender send);

}  // namespace QLDeviceIdentity
