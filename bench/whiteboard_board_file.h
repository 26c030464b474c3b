#pragma once
// The board file the load-to-peer benchmarks open: noisy 560 x 410 JPEG
// pictures (about 85 KB each; 40 unless fewer are asked for, eight a page)
// and 400 strokes of 200 points, spread over five pages of the given aspect
// (width / height). With 40 pictures, a .QorJson file of about 4.7 MB.
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <random>

#include "noisy_picture.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/wbdatatransformer.h"

namespace benchboardfile {

// A board that sends nothing: it only holds the file's elements.
class FileBoard : public ZRMWhiteboard {
 public:
  explicit FileBoard(int64_t uid) : ZRMWhiteboard(9, uid, nullptr) {}
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

// Writes the file to path (its pictures stored under folder first); false
// when it could not be written.
inline bool write(const QString& folder, const QString& path, double ratio, int64_t uid, int pictures = 40) {
  auto board = std::make_shared<FileBoard>(uid);
  BufferMgr::bufferDir(folder);
  std::mt19937 rng(89);
  const double page = 1.0 / ratio;  // a page's height in board widths
  for (int i = 0; i < pictures; ++i) {
    const QImage image = noisyBoardPicture(rng, i);
    auto e = board->addElement();
    {
      auto l = e->lock();
      e->type = ElementImage;
      e->status = StatusNormal;
      e->rx = (i % 4) * 24000 + 2000;
      e->ry = static_cast<int32_t>(((i / 8) * page + (i % 8 / 4) * page / 2 + 0.02) * 100000);
      e->rw = 18000;
      e->rh = 13500;
    }
    BufferMgr::saveImgBufferWithOriginData(folder, e.get(), image);
  }
  for (int s = 0; s < 400; ++s) {
    auto e = board->addElement();
    auto l = e->lock();
    e->type = ElementDoodle;
    e->status = StatusNormal;
    e->size = 4;
    e->color = 0xff000000u | rng();
    const double y0 = (s / 80) * page + (s % 80) * page / 82;
    for (int k = 0; k < 200; ++k) {
      const float xy[2] = {static_cast<float>(0.05 + k * 0.0045), static_cast<float>(y0 + (rng() % 100) / 1e4)};
      const auto* raw = reinterpret_cast<const uint8_t*>(xy);
      e->data.insert(e->data.end(), raw, raw + sizeof xy);
    }
    e->rx = 5000;
    e->ry = static_cast<int32_t>(y0 * 100000);
    e->rw = 90000;
    e->rh = 1000;
  }
  return WbDataTransformer(folder).saveDataToFile(board, path, nullptr) == WbDataTransformer::Succeeded;
}

}  // namespace benchboardfile
