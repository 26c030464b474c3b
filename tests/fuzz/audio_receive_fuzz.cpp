// Feeds peer-controlled audio frames (context bytes, sequence id, Opus
// payload) through the frame-context parser into one receive session and
// interleaves playback requests, so that garbage contexts, odd lengths,
// reordered and repeated ids and undecodable payloads reach the jitter
// buffer, the decoder and the decoded-PCM ring.
//
// Input: two bytes of base sequence id, then a run of records. Record byte 0:
// low 2 bits the context length (0..3), bit 2 request after the frame, bits
// 3-7 payload length / 2 (0..62). Then the context bytes, one byte of id
// offset from the base (ids stay within 256 of each other, so that the play
// log the jitter buffer prints at the end stays short; a base near 65535
// wraps) and the payload. A
// context length of 3 whose first byte has bit 7 clear is rewritten to set
// it, so that well-formed contexts with a speaking level come through often.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zrmkit/audio/ZRMAudioFrameContext.h"
#include "zrmkit/audio/ZRMAudioSessionIn.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int64_t kSender = 4242;
constexpr int kRequestBytes = 960;  // 10 ms at 48000 Hz

void checkContext(const uint8_t* d, size_t n, const std::shared_ptr<ZRMAudioFrameContext>& ctx) {
  const bool wellFormed = (n >= 1 && !(d[0] & 0x80)) || (n == 3 && (d[0] & 0x80));
  if (wellFormed != (ctx != nullptr)) std::abort();
  if (!ctx) return;
  const int ms = ctx->frameMs();
  if (ms != 5 && ms != 10 && ms != 20 && ms != 40) std::abort();
  const int v = ctx->getvolume();
  if (ctx->hasExtContext() ? (v < 0 || v > 15) : v != -1) std::abort();
  if (n == 3) {
    const shared_const_buffer back = ctx->toData();
    if (back.size() != 3 || std::memcmp(back.data(), d, 3) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Errors only on the console: every bad frame logs a warning.
  if (g_fn_log_stdout_level == 0) g_fn_log_stdout_level = 5;
  if (size < 2) return 0;
  const uint16_t base = static_cast<uint16_t>(data[0] << 8 | data[1]);
  auto in = ZRMAudioSessionIn::init(48000, 10, kSender, nullptr);
  size_t off = 2;
  int requests = 0;
  while (off < size && requests < 200) {
    const uint8_t head = data[off++];
    const size_t ctxLen = head & 3;
    const bool request = (head & 4) != 0;
    const size_t payloadLen = static_cast<size_t>(head >> 3) * 2;
    if (size - off < ctxLen + 1) break;
    uint8_t ctxBytes[3] = {0, 0, 0};
    std::memcpy(ctxBytes, data + off, ctxLen);
    if (ctxLen == 3) ctxBytes[0] |= 0x80;
    off += ctxLen;
    const short seqid = static_cast<short>(static_cast<uint16_t>(base + data[off]));
    off += 1;
    const size_t n = payloadLen < size - off ? payloadLen : size - off;
    const shared_const_buffer payload(data + off, n);
    off += n;

    const shared_const_buffer context(ctxBytes, ctxLen);
    auto ctx = ZRMAudioFrameContext::initWithData(context);
    checkContext(ctxBytes, ctxLen, ctx);
    in->processReceiveAudioData(payload, ctx, seqid, kSender);
    if (request) {
      ++requests;
      const shared_const_buffer pcm = in->requestDataOfSize(kRequestBytes, 1);
      if (!pcm.empty() && pcm.size() != kRequestBytes) std::abort();
    }
  }
  if (in->getJitterBuffer()->queueSize() > 200) std::abort();
  return 0;
}
