#include "ffmpeg_native/audio/dev_conf.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "zrmsdwan/utils/fn_log.h"

namespace {
std::mutex g_pathMutex;
std::string g_path = "./dev_conf";
// Serialises read-modify-write cycles of the file within the process.
std::recursive_mutex g_fileMutex;

bool writeRecord(const char* record) {
  const std::string p = devconf::path();
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return false;
  const size_t n = fwrite(record, 1, devconf::kRecordSize, f);
  const bool ok = fclose(f) == 0 && n == devconf::kRecordSize;
  return ok;
}
}  // namespace

namespace devconf {

std::string slot(const char* record, size_t offset) {
  const char* s = record + offset;
  return std::string(s, strnlen(s, kSlotSize - 1));
}

void setSlot(char* record, size_t offset, const std::string& text) {
  char* s = record + offset;
  memset(s, 0, kSlotSize);
  memcpy(s, text.data(), std::min(text.size(), kSlotSize - 1));
  s[kSlotSize - 1] = '\0';
}

std::string path() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_path;
}

}  // namespace devconf

void set_dev_conf_dir(const std::string& dir) {
  std::string p = dir + "/dev_conf";
  if (p.size() > devconf::kMaxPath) {
    // A cut path would name some other file; keep the one we have.
    HXLOGE("dev_conf path too long (%zu bytes), kept %s", p.size(), devconf::path().c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path = std::move(p);
}

void read_dev_set(char* buffer) {
  memset(buffer, 0, devconf::kRecordSize);
  std::lock_guard<std::recursive_mutex> lock(g_fileMutex);
  const std::string p = devconf::path();
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return;
  char tmp[devconf::kRecordSize];
  const size_t n = fread(tmp, 1, sizeof tmp, f);
  fclose(f);
  if (n < devconf::kRecordSize) {
    HXLOGW("read_dev_conf_file_size_fail::need %d.\n", static_cast<int>(devconf::kRecordSize));
    return;
  }
  memcpy(buffer, tmp, sizeof tmp);
  // Every slot stays terminated whatever the file holds.
  for (size_t off = 0; off < devconf::kRecordSize; off += devconf::kSlotSize) buffer[off + devconf::kSlotSize - 1] = 0;
}

bool write_file(const std::string& name, const std::string& id, bool microphone) {
  if (name.empty() || id.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(g_fileMutex);
  char record[devconf::kRecordSize];
  read_dev_set(record);
  devconf::setSlot(record, microphone ? devconf::kMicName : devconf::kSpeakerName, name);
  devconf::setSlot(record, microphone ? devconf::kMicId : devconf::kSpeakerId, id);
  return writeRecord(record);
}

bool read_camera_set(std::string& name, std::string& id) {
  char record[devconf::kRecordSize];
  read_dev_set(record);
  name = devconf::slot(record, devconf::kCameraName);
  id = devconf::slot(record, devconf::kCameraId);
  HXLOGI("read_camera::%s", name.c_str());
  return !name.empty() || !id.empty();
}

bool write_camera_set(const std::string& name, const std::string& id) {
  if (name.empty() || id.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(g_fileMutex);
  // The number is the length of the stored name.
  HXLOGI("write_camera::%s, %d", name.c_str(), static_cast<int>(name.size()));
  char record[devconf::kRecordSize];
  read_dev_set(record);
  devconf::setSlot(record, devconf::kCameraName, name);
  devconf::setSlot(record, devconf::kCameraId, id);
  return writeRecord(record);
}
