#include "qorboardkits/core/zrmwhiteboardelement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorboardkits/core/wbjson.h"

using nlohmann::json;

namespace {

// Types whose points travel as big-endian int32 x 100000.
bool wirePointType(int32_t t) { return t == 1 || t == 2 || t == 10 || t == 20 || t == 32; }

void putBe32(ZRMWhiteboardElement::Bytes& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  out.push_back(static_cast<uint8_t>(u >> 24));
  out.push_back(static_cast<uint8_t>(u >> 16));
  out.push_back(static_cast<uint8_t>(u >> 8));
  out.push_back(static_cast<uint8_t>(u));
}

int32_t getBe32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

}  // namespace

namespace wbpoints {

void append(ZRMWhiteboardElement::Bytes& b, float x, float y) {
  uint8_t raw[8];
  std::memcpy(raw, &x, 4);
  std::memcpy(raw + 4, &y, 4);
  b.insert(b.end(), raw, raw + 8);
}

void at(const ZRMWhiteboardElement::Bytes& b, size_t i, float& x, float& y) {
  std::memcpy(&x, b.data() + i * 8, 4);
  std::memcpy(&y, b.data() + i * 8 + 4, 4);
}

int32_t toWire(float v) {
  const float units = std::trunc(v * 100000.0f);
  if (std::isnan(units)) return 0;
  if (units >= 2147483648.0f) return INT32_MAX;
  if (units < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(units);
}

}  // namespace wbpoints

namespace {

// int(v / scale x 100000) in float32, saturated.
int32_t toUnits(float v, float scale) { return wbpoints::toWire(v / scale); }

}  // namespace

void ZRMWhiteboardElement::copyFieldsFrom(const ZRMWhiteboardElement& o) {
  type = o.type;
  status = o.status;
  wbid = o.wbid;
  eid = o.eid;
  uid = o.uid;
  ts = o.ts;
  ox = o.ox;
  oy = o.oy;
  rx = o.rx;
  ry = o.ry;
  rw = o.rw;
  rh = o.rh;
  color = o.color;
  size = o.size;
  pattern = o.pattern;
  unitedX = o.unitedX;
  unitedY = o.unitedY;
  unitedW = o.unitedW;
  unitedH = o.unitedH;
  hasAlpha = o.hasAlpha;
  dataReqCount = o.dataReqCount;
  hasImgBuffer = o.hasImgBuffer;
  selected = o.selected;
  selectedUid = o.selectedUid;
}

ZRMWhiteboardElement::ZRMWhiteboardElement(const ZRMWhiteboardElement& other) {
  auto g = other.lock();
  copyFieldsFrom(other);
  data = other.data;
  increData = other.increData;
}

ZRMWhiteboardElement& ZRMWhiteboardElement::operator=(const ZRMWhiteboardElement& other) {
  if (this == &other) return *this;
  std::scoped_lock g(mutex_, other.mutex_);
  copyFieldsFrom(other);
  data = other.data;
  increData = other.increData;
  return *this;
}

ZRMWhiteboardElement::ZRMWhiteboardElement(ZRMWhiteboardElement&& other) noexcept {
  auto g = other.lock();
  copyFieldsFrom(other);
  data = std::move(other.data);
  increData = std::move(other.increData);
  other.data.clear();
  other.increData.clear();
}

ZRMWhiteboardElement& ZRMWhiteboardElement::operator=(ZRMWhiteboardElement&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock g(mutex_, other.mutex_);
  copyFieldsFrom(other);
  data = std::move(other.data);
  increData = std::move(other.increData);
  other.data.clear();
  other.increData.clear();
  return *this;
}

void ZRMWhiteboardElement::addData(float x, float y, float scale, float /*scaleY*/) {
  auto g = lock();
  const float px = x / scale;
  const float py = y / scale;
  if (type == ElementDoodle) {
    wbpoints::append(data, px, py);
    wbpoints::append(increData, px, py);
    return;
  }
  const bool twoPoint = type == ElementLine || (type >= ElementRect && type <= ElementShape23) ||
                        (type >= ElementCircle && type <= ElementShape33);
  if (!twoPoint) return;
  if (data.size() > 8) data.resize(8);
  wbpoints::append(increData, px, py);
  wbpoints::append(data, px, py);
}

void ZRMWhiteboardElement::getData(std::vector<float>& list, float scale, float /*scaleY*/) const {
  auto g = lock();
  const size_t n = wbpoints::count(increData);
  for (size_t i = 0; i < n; ++i) {
    float x, y;
    wbpoints::at(increData, i, x, y);
    list.push_back(x * scale);
    list.push_back(y * scale);
  }
}

void ZRMWhiteboardElement::setRect(float x, float y, float w, float h, float scale, float /*scaleY*/) {
  auto g = lock();
  rx = toUnits(x, scale);
  ry = toUnits(y, scale);
  rw = toUnits(w, scale);
  rh = toUnits(h, scale);
}

void ZRMWhiteboardElement::getRect(float& x, float& y, float& w, float& h, float scale, float /*scaleY*/) const {
  auto g = lock();
  x = static_cast<float>(unitedX) / 100000.0f * scale;
  y = static_cast<float>(unitedY) / 100000.0f * scale;
  w = static_cast<float>(unitedW) / 100000.0f * scale;
  h = static_cast<float>(unitedH) / 100000.0f * scale;
}

namespace {

// Union of two spans given as (origin, signed length); 64-bit so that extreme
// peer values cannot overflow, saturated back to int32.
void unionSpan(int32_t a, int32_t al, int32_t& b, int32_t& bl) {
  const int64_t a0 = std::min<int64_t>(a, int64_t(a) + al), a1 = std::max<int64_t>(a, int64_t(a) + al);
  const int64_t b0 = std::min<int64_t>(b, int64_t(b) + bl), b1 = std::max<int64_t>(b, int64_t(b) + bl);
  const int64_t lo = std::min(a0, b0);
  const int64_t len = std::max(a1, b1) - lo;
  b = static_cast<int32_t>(lo);
  bl = static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX));
}

}  // namespace

void ZRMWhiteboardElement::unitedRect() {
  auto g = lock();
  unionSpan(rx, rw, unitedX, unitedW);
  unionSpan(ry, rh, unitedY, unitedH);
}

bool ZRMWhiteboardElement::isSelected() const {
  auto g = lock();
  return selected;
}

bool ZRMWhiteboardElement::isSelectedBy(int64_t u) const {
  auto g = lock();
  return selected && selectedUid == u;
}

int64_t ZRMWhiteboardElement::selectedUser() const {
  auto g = lock();
  return selectedUid;
}

ZRMWhiteboardElement::Bytes ZRMWhiteboardElement::toData(bool withImage) const {
  auto g = lock();
  std::string text;
  try {
    // nlohmann's object is an ordered map: keys come out in byte order.
    const json j = {{"t", type},
                    {"s", status},
                    {"w", wbid},
                    {"e", eid},
                    {"u", uid},
                    {"ts", ts},
                    {"ox", ox},
                    {"oy", oy},
                    {"rx", rx},
                    {"ry", ry},
                    {"rw", rw},
                    {"rh", rh},
                    {"c", static_cast<int32_t>(color)},
                    {"z", size},
                    {"p", pattern},
                    {"sl", selected},
                    {"slu", selectedUid}};
    text = j.dump();
  } catch (const std::exception& e) {
    LOGFMTE("element toData error: %s", e.what());
    return {};
  }
  if (text.size() > 0xffff) {
    LOGFMTE("element toData error: json of %d bytes", static_cast<int>(text.size()));
    return {};
  }
  Bytes out;
  out.reserve(2 + text.size() + data.size());
  out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size() & 0xff));
  out.insert(out.end(), text.begin(), text.end());
  if (wirePointType(type)) {
    if (data.size() % 8 != 0) {
      LOGFMTW("准备发送的element data数据长度不正确，%d", static_cast<int>(data.size()));
      return out;
    }
    const size_t n = data.size() / 4;
    out.reserve(out.size() + data.size());
    for (size_t i = 0; i < n; ++i) {
      float v;
      std::memcpy(&v, data.data() + i * 4, 4);
      putBe32(out, wbpoints::toWire(v));
    }
    return out;
  }
  if (type == ElementImage && !withImage) return out;
  out.insert(out.end(), data.begin(), data.end());
  LOGFMTI("element to data length %d", static_cast<int>(data.size()));
  return out;
}

void ZRMWhiteboardElement::decodeWirePoints(const Bytes& words, Bytes& buffer) {
  buffer.clear();
  const size_t n = words.size() / 4;
  buffer.reserve(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(getBe32(words.data() + i * 4)) / 100000.0f;
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    buffer.insert(buffer.end(), raw, raw + 4);
  }
}

void ZRMWhiteboardElement::initWithData(const Bytes& bytes) {
  if (bytes.size() < 2) {
    LOGFMTW("invalid whiteboard message data");
    return;
  }
  const size_t len = (size_t(bytes[0]) << 8) | bytes[1];
  if (bytes.size() - 2 < len) {
    LOGFMTW("invalid whiteboard message data jsonLen:%d", static_cast<int>(len));
    return;
  }
  const json j = wbjson::parse(reinterpret_cast<const char*>(bytes.data()) + 2, len);
  if (!j.is_object()) {
    LOGFMTW("error to deserializing the JSON data");
    return;
  }
  auto g = lock();
  try {
    const auto i32 = [&](const char* key, int32_t& field) {
      const auto it = j.find(key);
      if (it != j.end()) field = wbjson::toInt32(*it, key);
    };
    const auto i64 = [&](const char* key, int64_t& field) {
      const auto it = j.find(key);
      if (it != j.end()) field = wbjson::toInt64(*it, key);
    };
    i32("t", type);
    i32("s", status);
    i32("e", eid);
    i64("u", uid);
    i64("ts", ts);
    // Rect and offset may come as floating values: truncated toward zero.
    for (const auto& [key, field] : {std::pair<const char*, int32_t*>{"ox", &ox}, {"oy", &oy}, {"rx", &rx},
                                     {"ry", &ry}, {"rw", &rw}, {"rh", &rh}}) {
      const auto it = j.find(key);
      if (it == j.end()) continue;
      if (!it->is_number()) throw wbjson::BadValue(std::string("bad value for \"") + key + "\"");
      const int64_t v = wbjson::toInt64(*it, key);
      if (v < INT32_MIN || v > INT32_MAX) throw wbjson::BadValue(std::string("out of range \"") + key + "\"");
      *field = static_cast<int32_t>(v);
    }
    int32_t c = static_cast<int32_t>(color);
    i32("c", c);
    color = static_cast<uint32_t>(c);
    i32("z", size);
    i32("p", pattern);
    const auto sl = j.find("sl");
    if (sl == j.end()) {
      selected = false;
    } else {
      selected = sl->get<bool>();  // a non-boolean throws
    }
    const auto slu = j.find("slu");
    selectedUid = slu == j.end() ? 0 : wbjson::toInt64(*slu, "slu");

    const size_t rest = bytes.size() - 2 - len;
    const uint8_t* p = bytes.data() + 2 + len;
    if (wirePointType(type)) {
      data.clear();
      if (rest % 8 != 0) {
        LOGFMTW("收到的element data数据长度不正确，%d", static_cast<int>(rest));
        return;
      }
      data.reserve(rest);
      for (size_t i = 0; i < rest; i += 4) {
        const float v = static_cast<float>(getBe32(p + i)) / 100000.0f;
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        data.insert(data.end(), raw, raw + 4);
      }
    } else {
      data.assign(p, p + rest);
      LOGFMTI("element init with data length %d", static_cast<int>(rest));
    }
  } catch (const std::exception& e) {
    LOGFMTE("initWithData: exception %s", e.what());
  }
}

void ZRMWhiteboardElement::dump() const {
  auto g = lock();
  std::printf("wbelem type %d, status %d, wbid %u, eid %d, uid %lld, st %lld, rx %f, ry %f, rw %f, rh %f, color %08x, "
              "size %d, patt %d. data[",
              type, status, static_cast<unsigned>(wbid), eid, static_cast<long long>(uid), static_cast<long long>(ts),
              rx / 100000.0, ry / 100000.0, rw / 100000.0, rh / 100000.0, color, size, pattern);
  std::printf(" ");
  const size_t n = wbpoints::count(data);
  for (size_t i = 0; i < n; ++i) {
    float x, y;
    wbpoints::at(data, i, x, y);
    std::printf("%f %f ", static_cast<double>(x), static_cast<double>(y));
  }
  std::printf("]\n");
  std::fflush(stdout);
}
