#pragma once
// The name of a capture or playback device in every device API of the media
// library (microphones, speakers, cameras).
#include <string>

struct ZRMDeviceId {
  std::string name;      // friendly name in the system code page
  std::string nameUtf8;  // the same friendly name in UTF-8
  std::string id;        // endpoint id
  bool isDefault = false;  // the system's current default of its direction

  bool operator==(const ZRMDeviceId& o) const {
    return name == o.name && nameUtf8 == o.nameUtf8 && id == o.id && isDefault == o.isDefault;
  }
  bool operator!=(const ZRMDeviceId& o) const { return !(*this == o); }
};
