// Drives one jitter buffer with frames of fuzzer-chosen ids and payload sizes
// interleaved with requests; checks the queue bound and that every frame
// handed out was put in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "zrmkit/audio/ZRMJitterBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each buffer prints its play log when destroyed: tens of kilobytes for ids
  // spread over the whole 16-bit range, hundreds of megabytes over a run.
  // Faults still reach stderr.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  ZRMJitterBuffer jb;
  if (size > 0) jb.setMode(data[0] % 4);
  std::set<uint16_t> put;
  size_t i = 1;
  while (i + 3 <= size) {
    const uint8_t op = data[i];
    const uint16_t id = static_cast<uint16_t>(data[i + 1] << 8 | data[i + 2]);
    i += 3;
    if (op & 1) {
      auto f = std::make_shared<ZRMBufferFrame>();
      f->seqid = id;
      f->payload = shared_const_buffer(std::vector<uint8_t>(op >> 4, 1));
      put.insert(id);
      jb.putFrame(f);
    }
    for (int k = 0; k < ((op >> 1) & 3); ++k) {
      auto f = jb.getFrame();
      if (f && put.count(f->seqid) == 0) std::abort();
      if (f && f->fastPlayLevel > 6) std::abort();
    }
    if (op == 0xFE) jb.timerAction();
    if (jb.queueSize() > 200) std::abort();
  }
  (void)jb.renderLog();
  return 0;
}
