// Feeds arbitrary bytes as the dev_conf file to its reader and the managers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "ffmpeg_native/audio/dev_conf.h"

namespace {
class EmptyEnumerator : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool, std::vector<ZRMDeviceId>& out) override {
    out.push_back(ZRMDeviceId{"m", "m", "m-id", false});
    return true;
  }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId{"m", "m", "m-id", true}; }
};

const std::string& dir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/halvoran_devconf_fuzz_XXXXXX";
    const char* p = mkdtemp(tmpl);
    std::string s = p ? p : "/tmp";
    set_dev_conf_dir(s);
    setAudioEndpointEnumerator(std::make_shared<EmptyEnumerator>());
    return s;
  }();
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = dir() + "/dev_conf";
  if (FILE* f = fopen(path.c_str(), "wb")) {
    if (size > 0) fwrite(data, 1, size, f);
    fclose(f);
  }
  char rec[devconf::kRecordSize];
  read_dev_set(rec);
  for (size_t off = 0; off < devconf::kRecordSize; off += devconf::kSlotSize)
    if (devconf::slot(rec, off).size() > 99) __builtin_trap();
  std::string name, id;
  read_camera_set(name, id);
  NativeMicrophoneManager mic;
  NativeSpeakerManager spk;
  if (size & 1) {
    mic.updateDeviceInfoList();
    (void)mic.getSelectedDevice(false);
  }
  return 0;
}
