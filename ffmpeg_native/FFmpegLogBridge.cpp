#include "ffmpeg_native/FFmpegLogBridge.h"

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "zrmsdwan/utils/fn_log.h"

namespace {

std::atomic<bool> gProbing{false};

const char* const kBlockedContexts[] = {"mjpeg"};
const char* const kDroppedTexts[] = {"APP fields"};

}  // namespace

void setFFmpegProbing(bool probing) { gProbing.store(probing, std::memory_order_release); }
bool isFFmpegProbing() { return gProbing.load(std::memory_order_acquire); }

bool isLogContextAllowed(const char* name) {
  if (name == nullptr) return true;
  for (const char* b : kBlockedContexts) {
    if (std::strcmp(name, b) == 0) return false;
  }
  return true;
}

void ffmpeg_log_handle(void* context, int level, const char* format, va_list args) {
  if (isFFmpegProbing() || level > AV_LOG_ERROR) return;
  char parentPrefix[100] = "";
  char ownPrefix[100] = "";
  AVClass* avc = context != nullptr ? *static_cast<AVClass**>(context) : nullptr;
  if (avc != nullptr) {
    if (avc->parent_log_context_offset != 0) {
      AVClass** parent = *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(context) + avc->parent_log_context_offset);
      if (parent != nullptr && *parent != nullptr && (*parent)->item_name != nullptr) {
        const char* pname = (*parent)->item_name(parent);
        if (isLogContextAllowed(pname)) {
          std::snprintf(parentPrefix, sizeof parentPrefix, "[%s @ %p] ", pname, static_cast<void*>(parent));
        }
      }
    }
    const char* name = avc->item_name != nullptr ? avc->item_name(context) : "";
    if (!isLogContextAllowed(name)) return;
    std::snprintf(ownPrefix, sizeof ownPrefix, "[%s @ %p] ", name, context);
  }
  char message[1024];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  for (const char* t : kDroppedTexts) {
    if (std::strstr(message, t) != nullptr) return;
  }
  HXLOG_AS(4, "ffmpeg_log_handle", "%s%s[%d] %s", parentPrefix, ownPrefix, level, message);
}

void installFFmpegLogBridge() { av_log_set_callback(ffmpeg_log_handle); }
