#pragma once
// The dev_conf record: the user's choice of microphone, speaker and camera,
// kept across restarts in a 600-byte file of six NUL-terminated 100-byte
// text slots (offsets below). The file is read whole and rewritten whole;
// each writer replaces only its own two slots.
#include <cstddef>
#include <string>

namespace devconf {
constexpr size_t kRecordSize = 600;
constexpr size_t kSlotSize = 100;
constexpr size_t kMicName = 0;
constexpr size_t kMicId = 100;
constexpr size_t kSpeakerName = 200;
constexpr size_t kSpeakerId = 300;
constexpr size_t kCameraName = 400;
constexpr size_t kCameraId = 500;
// Longest path kept (the 256-byte buffer stays terminated).
constexpr size_t kMaxPath = 255;

// Text of one slot (up to its first NUL, at most 99 bytes).
std::string slot(const char* record, size_t offset);
// Writes at most 99 bytes of text into a slot; the rest of the slot is zeroed.
void setSlot(char* record, size_t offset, const std::string& text);
// Current path of the file.
std::string path();
}  // namespace devconf

// Sets the file to dir + "/dev_conf". A path longer than 255 bytes is
// refused with an error line and the previous path stays.
void set_dev_conf_dir(const std::string& dir);

// Fills buffer (600 bytes) with the record: zeros when the file is missing
// or shorter than a record.
void read_dev_set(char* buffer);

// Stores name and id into the microphone or speaker slots; only when both are
// non-empty. True when the file was written.
bool write_file(const std::string& name, const std::string& id, bool microphone);

bool read_camera_set(std::string& name, std::string& id);
bool write_camera_set(const std::string& name, const std::string& id);
