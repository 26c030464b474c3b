// Reads the 6-byte video frame context a peer sends beside every frame from
// fuzzer bytes. The input is a run of up to 8 records: one head byte, then the
// record's bytes (cut short at the end of the input): 6 bytes when the head's
// top bit is clear, else as many as its low four bits say (few, short
// wrong-length records keep the warning each of them logs small).
// Checks: a context comes back exactly for 6 bytes; its wire form gives the
// same bytes back; the flag groups the renderer reads stay consistent when
// the receiver sets its own flags on a context read from the wire.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {
// Errors only on the console: every wrong length logs a warning with a dump.
const int kQuietConsole = (g_fn_log_stdout_level = 5);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t i = 0;
  for (int record = 0; record < 8 && i < size; ++record) {
    const uint8_t head = data[i++];
    const size_t want = (head & 0x80) ? (head & 0x0f) : ZRMVideoFrameContext::kWireSize;
    const size_t len = want < size - i ? want : size - i;
    const shared_const_buffer bytes(data + i, len);
    i += len;

    auto ctx = ZRMVideoFrameContext::initWithData(bytes);
    if ((ctx != nullptr) != (len == ZRMVideoFrameContext::kWireSize)) std::abort();
    if (!ctx) continue;
    if (ctx->localSource != 0 || ctx->captureTimeMs != 0) std::abort();
    const shared_const_buffer back = ctx->toData();
    if (back.size() != len || std::memcmp(back.data(), bytes.data(), len) != 0) std::abort();

    // The receiver marks frames it decodes but does not show; the peer's
    // other bits stay as sent.
    const uint16_t sent = ctx->flags;
    ctx->setFlag(128);
    if (ctx->flagNotRenderToScreen() != 1 || (ctx->flags | 128) != (sent | 128)) std::abort();
    // A value of an orientation group replaces that group only.
    const uint16_t device = static_cast<uint16_t>((bytes.data()[1] & 0x18));
    const uint16_t camera = static_cast<uint16_t>((bytes.data()[1] & 0x60));
    ctx->setFlag(device);
    if (ctx->deviceOrientation() != device || (ctx->flags & 0xff00) != 0) std::abort();
    if (camera != 0) {
      ctx->setFlag(camera);
      if (ctx->cameraOrientation() != camera || ctx->deviceOrientation() != device) std::abort();
    }
    if (ctx->isIFrame() != (sent & 1) || ctx->flagNotRenderToScreen() != 1) std::abort();
  }
  return 0;
}
