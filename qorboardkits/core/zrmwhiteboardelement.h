#pragma once
// One object drawn on a shared whiteboard (stroke, line, shape, laser
// position, picture or text), named on its board by (eid, uid).
//
// Units: rect, offset and united rect are integers in 1/100000 of the board
// width W; points are little-endian float32 pairs in units of W, 8 bytes a
// point; size is in 1/1000 of W.
//
// Element wire form (what peers exchange, multi-byte integers big-endian):
//
//   +--------+---------------------------+------------------------------+
//   | L (16) | L bytes compact JSON,     | element data to the end:     |
//   |        | keys in byte order        | types 1, 2, 10, 20, 32: int32|
//   |        | ("c", "e", "ox", ... "z") | x,y pairs (value x 100000);  |
//   |        |                           | others: the stored bytes     |
//   +--------+---------------------------+------------------------------+
//
// Threads: the fields are shared between the GUI thread, the library's main
// queue (received commands) and sender threads. Every reader and writer of an
// element's fields or buffers holds the element's own lock (lock()) or works
// on a snapshot() taken under it. The element lock is a leaf: nothing takes a
// board lock while holding it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "qorboardkits/QorBoardKitsGlobal.h"

enum ZRMWhiteboardElementType : int32_t {
  ElementDoodle = 1,
  ElementLaser = 2,
  ElementLine = 10,
  ElementRect = 20,
  ElementShape21 = 21,
  ElementShape22 = 22,
  ElementShape23 = 23,
  ElementCircle = 30,
  ElementShape31 = 31,
  ElementEllipse = 32,
  ElementShape33 = 33,
  ElementImage = 100,
  ElementText = 110,
};

// Shapes drawn from two points, the corners of their box (rectangles,
// circles, ellipses and their variants); lines are two points too but drawn
// between them, not in a box.
inline bool isBoxShapeType(int32_t t) {
  return (t >= ElementRect && t <= ElementShape23) || (t >= ElementCircle && t <= ElementShape33);
}

enum ZRMWhiteboardElementStatus : int32_t {
  StatusNormal = 1,
  StatusDrawing = 2,
  StatusSelected = 3,
  StatusRemoved = 4,
};

class ZRMWhiteboard;

class QORBOARDKITS_EXPORT ZRMWhiteboardElement {
  friend class ZRMWhiteboard;
  friend struct ZRMWhiteboardElementTestAccess;

 public:
  using Bytes = std::vector<uint8_t>;

  ZRMWhiteboardElement(const ZRMWhiteboardElement& other);
  ZRMWhiteboardElement& operator=(const ZRMWhiteboardElement& other);
  ZRMWhiteboardElement(ZRMWhiteboardElement&& other) noexcept;
  ZRMWhiteboardElement& operator=(ZRMWhiteboardElement&& other) noexcept;
  ~ZRMWhiteboardElement() = default;

  // The element's lock; hold it to read or write fields on a shared element.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }
  // A copy of every field and both buffers, taken under the lock.
  ZRMWhiteboardElement snapshot() const { return ZRMWhiteboardElement(*this); }

  // --- geometry (scaleY is accepted and not used; callers pass W twice) ---
  // Point-based types keep the point (x/scale, y/scale): doodles every point,
  // lines and shapes the first and the latest one; increData collects the
  // points added since it was last emptied.
  void addData(float x, float y, float scale, float scaleY);
  // Appends increData's points, multiplied by scale, to list.
  void getData(std::vector<float>& list, float scale, float scaleY) const;
  void setRect(float x, float y, float w, float h, float scale, float scaleY);
  // The united rect in view units.
  void getRect(float& x, float& y, float& w, float& h, float scale, float scaleY) const;
  // United rect := smallest rect holding it and the element rect.
  void unitedRect();

  bool isSelected() const;
  bool isSelectedBy(int64_t uid) const;
  int64_t selectedUser() const;

  // --- wire form ---
  // Pictures (type 100) carry their bytes only with withImage.
  Bytes toData(bool withImage) const;
  // Empties buffer, then appends each complete big-endian int32 of words as
  // the float32 value / 100000 (host order). A trailing 1-3 bytes are ignored.
  static void decodeWirePoints(const Bytes& words, Bytes& buffer);
  // Prints the element on standard output.
  void dump() const;

  // Fields (see the file comment for units). JSON keys in the wire form:
  // t, s, w, e, u, ts, ox, oy, rx, ry, rw, rh, c, z, p, sl, slu.
  int32_t type = 0;
  int32_t status = 0;
  int32_t wbid = 0;
  int32_t eid = 0;
  int64_t uid = 0;
  int64_t ts = 0;
  int32_t ox = 0;
  int32_t oy = 0;
  int32_t rx = 0;
  int32_t ry = 0;
  int32_t rw = 2;
  int32_t rh = 2;
  uint32_t color = 0xff000000u;
  int32_t size = 2;
  int32_t pattern = 1;
  Bytes data;
  Bytes increData;
  int32_t unitedX = 0;
  int32_t unitedY = 0;
  int32_t unitedW = 0;
  int32_t unitedH = 0;
  bool hasAlpha = false;
  int32_t dataReqCount = 0;
  bool hasImgBuffer = false;
  bool selected = false;
  int64_t selectedUid = 0;

 private:
  // Elements are made by their board only.
  ZRMWhiteboardElement() = default;
  // Fills the element from a wire form; faults are logged (see the .cpp).
  void initWithData(const Bytes& bytes);
  void copyFieldsFrom(const ZRMWhiteboardElement& other);

  mutable std::mutex mutex_;
};

// Point buffers: float32 pairs in host order.
namespace wbpoints {
// The whole points of a buffer (a trailing partial point is not counted).
inline size_t count(const ZRMWhiteboardElement::Bytes& b) { return b.size() / 8; }
void append(ZRMWhiteboardElement::Bytes& b, float x, float y);
void at(const ZRMWhiteboardElement::Bytes& b, size_t i, float& x, float& y);
// int(v x 100000) in float32, saturated to int32 (NaN gives 0).
int32_t toWire(float v);
}  // namespace wbpoints
