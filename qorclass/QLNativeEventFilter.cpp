#include "qorclass/QLNativeEventFilter.h"

#include <QDBusConnection>

#include "platform/log4z/log4z.h"

QLNativeEventFilter::QLNativeEventFilter(std::function<void()> resume, QObject* parent)
    : QObject(parent), resume_(std::move(resume)), busName_(QStringLiteral("qorlen-sleep-%1").arg(reinterpret_cast<quintptr>(this))) {
  // The system bus's address as its clients find it (the environment, else
  // the standard socket), read for each filter.
  QString address = QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
  if (address.isEmpty()) address = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
  QDBusConnection bus = QDBusConnection::connectToBus(address, busName_);
  if (!bus.isConnected()) {
    LOGFMTI("[%s] no system bus: resume after sleep is not followed", "QLNativeEventFilter::QLNativeEventFilter");
    return;
  }
  hooked_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
}

QLNativeEventFilter::~QLNativeEventFilter() { QDBusConnection::disconnectFromBus(busName_); }

bool QLNativeEventFilter::nativeEventFilter(const QByteArray&, void*, long*) { return false; }

void QLNativeEventFilter::onPrepareForSleep(bool sleeping) {
  if (sleeping || !resume_) return;
  LOGFMTD("will resume app when recv PBT_APMRESUMESUSPEND event: event : %u, wParam = %u", 0x218u, 7u);
  resume_();
}
