// Feeds arbitrary bytes to both NAL readers: as a length-prefixed key frame
// (rewritten in place, so on a private copy) and as a start-code blob.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ffmpeg_native/NALUnitUtil.h"

namespace {
void checkWithin(const NALUnitSplitInfo& r, size_t size) {
  if (r.csd0.size() > size || r.sps.size() > size || r.pps.size() > size || r.vps.size() > size) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const shared_const_buffer frame(data, size);
  checkWithin(NALUnitUtil::splitInfoFromIFrame(frame), size);
  const shared_const_buffer blob(data, size);
  const NALUnitSplitInfo r = NALUnitUtil::getFromAndroidCSD0(blob);
  checkWithin(r, size);
  if (blob != shared_const_buffer(data, size)) std::abort();  // the reader must not write
  // A start-code form of the same bytes goes the second route.
  std::vector<uint8_t> sc{0, 0, 0, 1};
  sc.insert(sc.end(), data, data + size);
  checkWithin(NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(std::move(sc))), size + 4);
  return 0;
}
