// Start links and the frame that hands one to a running client. Bytes as a
// command-line argument go through the link grammar and the parameter
// reader (and the masking of the log line); every query that fits a frame
// must come back from the frame unchanged, and any single changed check byte
// must lose it; bytes as a received block go through the frame reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorclass/utils/QLUrlProtocolController.h"

namespace {

using C = QLUrlProtocolController;

void roundTrip(const QString& query) {
  const QByteArray frame = C::buildFrame(query);
  const QByteArray utf8 = query.toUtf8();
  if (utf8.size() > C::kMaxPayload) {
    if (!frame.isEmpty()) std::abort();
    return;
  }
  if (frame.size() != utf8.size() + 6) std::abort();
  if (C::decodeBlock(frame) != QStringList{QString::fromUtf8(utf8)}) std::abort();
  QByteArray bad = frame;
  bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
  if (!C::decodeBlock(bad).isEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  if (data[0] & 1) {
    QByteArray block = rest;
    for (const QByteArray& f : C::takeFrames(block)) {
      if (f.size() > C::kAreaSize) std::abort();
    }
    if (block.size() >= C::kAreaSize) std::abort();  // at most one incomplete frame stays
    for (const QString& q : C::decodeBlock(rest)) roundTrip(q);
    return 0;
  }
  const QString link = C::linkFromArgument(data[0] & 2 ? QByteArray("qorclass://app.qorclass?") + rest : rest);
  const QString query = C::parseParamUrl(link);
  const auto params = C::parseUrlParamsData(query);
  if (params->url != query) std::abort();
  C::checkNecessaryParam(query);
  const QString masked = C::maskedQuery(query);
  // Masking keeps every item; a masked value is gone whole.
  if (masked.count(QLatin1Char('&')) != query.count(QLatin1Char('&'))) std::abort();
  if (!params->sign.isEmpty() && C::parseUrlParamsData(masked)->sign != QStringLiteral("***")) std::abort();
  roundTrip(query);
  roundTrip(link);
  return 0;
}
