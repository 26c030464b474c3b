#pragma once
// Facts about this computer for reports and start-up decisions.
#include <QString>

// Where the firmware's maker and model texts are read.
constexpr const char* kDmiRoot = "/sys/class/dmi/id";

// The computer's maker and model joined by one blank: "sys_vendor" and
// "product_name" of the DMI folder, or, when both are empty, "board_vendor"
// and "product_family". Missing files read as empty text, so neither gives
// a single blank.
QString getDeviceModel(const QString& dmiRoot = QString::fromLatin1(kDmiRoot));

// Version class of the desktop system. Only some desktop versions need
// special start-up treatment; this platform has none of them: always 0.
int getWindowsVersion();
