// Every metrics record parser, chosen by the first byte; the rest of the
// input is the record. A record that parses must write itself back in a form
// that parses to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"

namespace {

template <typename R>
void roundTrip(const shared_const_buffer& in) {
  auto r = R::initWithData(in);
  if (!r) return;
  const shared_const_buffer once = r->toData();
  auto again = R::initWithData(once);
  if (!again || again->toData() != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const shared_const_buffer in(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: roundTrip<ZRMMetrixDataDown>(in); break;
    case 1: roundTrip<ZRMMetrixDataUp>(in); break;
    case 2: roundTrip<ZRMMetrixDataRelayPerformance>(in); break;
    case 3: roundTrip<ZRMMetrixDataRTT>(in); break;
    case 4: roundTrip<ZRMMetrixDataUILayout>(in); break;
    case 5: {
      // An extra block arriving on its own, into a stored layout.
      auto m = ZRMMetrixMember::create();
      auto l = ZRMMetrixDataUILayout::initEmpty();
      l->members.resize(9);
      m->reportDataUILayout(l);
      m->reportDataUILayoutExtra(in);
      (void)m->uiLayout()->toData();
      break;
    }
    default: {
      auto c = HXVideoDecoderCapacity::initWithData(in.data(), in.size());
      if (c) (void)c->toData();
      break;
    }
  }
  return 0;
}
