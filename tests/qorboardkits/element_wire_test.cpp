// Element wire form: bytes written by hand from the format's tables, then
// parsed back.
#include <gtest/gtest.h>

#include <cstring>

#include "wb_fixture.h"

namespace {

using Bytes = ZRMWhiteboardElement::Bytes;
using Access = ZRMWhiteboardElementTestAccess;

Bytes frame(const std::string& json, const Bytes& tail = {}) {
  Bytes out;
  out.reserve(2 + json.size() + tail.size());
  out.push_back(static_cast<uint8_t>(json.size() >> 8));
  out.push_back(static_cast<uint8_t>(json.size() & 0xff));
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes floats(const std::vector<std::pair<float, float>>& pts) {
  Bytes b;
  for (const auto& [x, y] : pts) wbpoints::append(b, x, y);
  return b;
}

TEST(ElementWire, FinishedDoodleMatchesTheKeyTable) {
  wbtest::LogSink log;
  auto e = Access::make();
  e.type = 1;
  e.status = 1;
  e.wbid = 1;
  e.eid = 7;
  e.uid = 123456;
  e.ts = 1700000000000;
  e.rx = 1000;
  e.ry = 2000;
  e.rw = 3000;
  e.rh = 4000;
  const std::string expected =
      R"({"c":-16777216,"e":7,"ox":0,"oy":0,"p":1,"rh":4000,"rw":3000,"rx":1000,"ry":2000,"s":1,)"
      R"("sl":false,"slu":0,"t":1,"ts":1700000000000,"u":123456,"w":1,"z":2})";
  EXPECT_EQ(e.toData(true), frame(expected));
}

TEST(ElementWire, FreshElementDefaults) {
  auto e = Access::make();
  e.type = 1;
  e.status = 1;
  const std::string json = wbtest::jsonOf(e.toData(false));
  EXPECT_EQ(json.rfind(R"({"c":-16777216,)", 0), 0u) << json;
  for (const char* piece : {R"("rh":2)", R"("rw":2)", R"("z":2)", R"("p":1)", R"("sl":false)", R"("slu":0)"}) {
    EXPECT_NE(json.find(piece), std::string::npos) << piece << " in " << json;
  }
}

TEST(ElementWire, PointTypesGoBigEndianTimes100000) {
  wbtest::LogSink log;
  for (int32_t type : {1, 2, 10, 20, 32}) {
    SCOPED_TRACE(type);
    auto e = Access::make();
    e.type = type;
    e.data = floats({{0.123456f, 0.5f}, {-0.000015f, 1.0f}, {0.0f, 0.25f}});
    const Bytes wire = e.toData(true);
    const size_t len = (size_t(wire[0]) << 8) | wire[1];
    ASSERT_EQ(wire.size(), 2 + len + 24);
    const Bytes tail(wire.begin() + 2 + len, wire.end());
    const Bytes expected = {0x00, 0x00, 0x30, 0x39,   // 12345
                            0x00, 0x00, 0xc3, 0x50,   // 50000
                            0xff, 0xff, 0xff, 0xff,   // -1
                            0x00, 0x01, 0x86, 0xa0,   // 100000
                            0x00, 0x00, 0x00, 0x00,   // 0
                            0x00, 0x00, 0x61, 0xa8};  // 25000
    EXPECT_EQ(tail, expected);

    auto back = Access::make();
    Access::initWithData(back, wire);
    EXPECT_EQ(wbtest::points(back.data),
              (std::vector<std::pair<float, float>>{{0.12345f, 0.5f}, {-0.00001f, 1.0f}, {0.0f, 0.25f}}));
  }
}

TEST(ElementWire, TwelvePointBytesSendNoPointsAndWarn) {
  wbtest::LogSink log;
  auto e = Access::make();
  e.type = 1;
  e.data = Bytes(12, 0);
  const Bytes wire = e.toData(true);
  EXPECT_EQ(wire.size(), 2 + wbtest::jsonOf(wire).size());
  EXPECT_EQ(log.count("WARN"), 1u);
  EXPECT_TRUE(log.contains("准备发送的element data数据长度不正确，12"));
}

TEST(ElementWire, RawTypesCarryTheirBytes) {
  wbtest::LogSink log;
  const Bytes picture(1000, 0xab);
  const std::string text = "Grüße, 板书 ✓";
  struct Case {
    int32_t type;
    Bytes data;
    bool withImage;
    size_t tail;
  };
  const Case cases[] = {
      {100, picture, false, 0},
      {100, picture, true, 1000},
      {110, Bytes(text.begin(), text.end()), false, text.size()},
      {21, floats({{0.1f, 0.2f}, {0.3f, 0.4f}}), false, 16},
      {30, floats({{0.1f, 0.2f}, {0.3f, 0.4f}}), false, 16},
      {77, Bytes{1, 2, 3}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto e = Access::make();
    e.type = c.type;
    e.status = 1;
    e.data = c.data;
    const Bytes wire = e.toData(c.withImage);
    const size_t len = (size_t(wire[0]) << 8) | wire[1];
    ASSERT_EQ(wire.size(), 2 + len + c.tail);
    if (c.tail == 0) continue;
    EXPECT_TRUE(std::equal(wire.begin() + 2 + len, wire.end(), c.data.begin()));
    auto back = Access::make();
    Access::initWithData(back, wire);
    EXPECT_EQ(back.type, c.type);
    EXPECT_EQ(back.data, c.data);
  }
}

TEST(ElementWire, RoundTripKeepsEveryKeyedFieldButTheBoard) {
  wbtest::LogSink log;
  auto e = Access::make();
  e.type = 10;
  e.status = 3;
  e.wbid = 9;
  e.eid = -5;
  e.uid = 0x7fffffff12345678LL;
  e.ts = 1700000000123;
  e.ox = -3;
  e.oy = 4;
  e.rx = -100000;
  e.ry = 2147483647;
  e.rw = -7;
  e.rh = 8;
  e.color = 0x80112233u;
  e.size = 30;
  e.pattern = 4;
  e.selected = true;
  e.selectedUid = 42;
  e.data = floats({{0.5f, 0.25f}, {0.75f, 0.125f}});
  auto back = Access::make();
  back.wbid = 1;
  Access::initWithData(back, e.toData(true));
  EXPECT_EQ(back.type, 10);
  EXPECT_EQ(back.status, 3);
  EXPECT_EQ(back.wbid, 1);
  EXPECT_EQ(back.eid, -5);
  EXPECT_EQ(back.uid, 0x7fffffff12345678LL);
  EXPECT_EQ(back.ts, 1700000000123);
  EXPECT_EQ(std::make_tuple(back.ox, back.oy, back.rx, back.ry, back.rw, back.rh),
            std::make_tuple(-3, 4, -100000, 2147483647, -7, 8));
  EXPECT_EQ(back.color, 0x80112233u);
  EXPECT_EQ(back.size, 30);
  EXPECT_EQ(back.pattern, 4);
  EXPECT_TRUE(back.selected);
  EXPECT_EQ(back.selectedUid, 42);
  EXPECT_EQ(back.data, e.data);
  EXPECT_TRUE(back.increData.empty());
}

// What a malformed wire form changes in an element that already holds values.
TEST(ElementWire, MalformedInputTable) {
  wbtest::LogSink log;
  const Bytes twelve(12, 1);
  struct Case {
    const char* name;
    Bytes wire;
    const char* logged;
    int32_t type, eid, size;
    bool selected;
    size_t dataBytes;
  };
  // Before: type 1, eid 3, size 2, selected, 8 data bytes.
  const Case cases[] = {
      {"one byte", Bytes{0x01}, "invalid whiteboard message data", 1, 3, 2, true, 8},
      {"length past the end", Bytes{0x00, 0x40, '{', '}'},
       "invalid whiteboard message data jsonLen:64", 1, 3, 2, true, 8},
      {"not an object", frame("[1,2]"), "error to deserializing the JSON data", 1, 3, 2, true, 8},
      {"not JSON", frame("{\"t\":"), "error to deserializing the JSON data", 1, 3, 2, true, 8},
      {"t a string", frame(R"({"e":9,"t":"x","z":5})"), "initWithData: exception", 1, 3, 2, true, 8},
      {"sl a number", frame(R"({"e":9,"sl":1,"t":110,"z":5})"), "initWithData: exception", 110, 9, 5, true, 8},
      {"12 point bytes", frame(R"({"e":9,"t":1})", twelve), "收到的element data数据长度不正确，12", 1, 9, 2, false, 0},
      {"no selection keys", frame(R"({"t":1})"), nullptr, 1, 3, 2, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto e = Access::make();
    e.type = 1;
    e.eid = 3;
    e.selected = true;
    e.selectedUid = 5;
    e.data = floats({{0.5f, 0.5f}});
    Access::initWithData(e, c.wire);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.eid, c.eid);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.selected, c.selected);
    EXPECT_EQ(e.data.size(), c.dataBytes);
  }
}

TEST(ElementWire, NumbersOutsideTheirFieldAreRefusedNotConverted) {
  wbtest::LogSink log;
  auto e = Access::make();
  Access::initWithData(e, frame(R"({"e":4,"rx":1e300,"t":1})"));
  EXPECT_EQ(e.eid, 4);
  EXPECT_EQ(e.rx, 0);
  EXPECT_TRUE(log.contains("initWithData: exception"));
  // A colour sent unsigned reads as the signed form.
  Access::initWithData(e, frame(R"({"c":4278190080,"rx":12.9})"));
  EXPECT_EQ(e.color, 0xff000000u);
  EXPECT_EQ(e.rx, 12);
}

TEST(ElementGeometry, AddDataKeepsPointsByType) {
  struct Case {
    int32_t type;
    size_t dataPoints, incrPoints;
  };
  for (const Case& c : {Case{1, 3, 3}, Case{10, 2, 3}, Case{33, 2, 3}, Case{2, 0, 0}, Case{100, 0, 0}}) {
    SCOPED_TRACE(c.type);
    auto e = Access::make();
    e.type = c.type;
    e.addData(80, 40, 800, 800);    // A
    e.addData(160, 80, 800, 800);   // B
    e.addData(400, 200, 800, 800);  // C
    EXPECT_EQ(wbpoints::count(e.data), c.dataPoints);
    EXPECT_EQ(wbpoints::count(e.increData), c.incrPoints);
    if (c.dataPoints == 0) continue;
    const auto pts = wbtest::points(e.data);
    EXPECT_EQ(pts.front(), std::make_pair(0.1f, 0.05f));
    EXPECT_EQ(pts.back(), std::make_pair(0.5f, 0.25f));
    std::vector<float> view;
    e.getData(view, 800, 800);
    EXPECT_EQ(view, (std::vector<float>{80, 40, 160, 80, 400, 200}));
  }
}

TEST(ElementGeometry, RectsAndTheirUnion) {
  auto e = Access::make();
  e.setRect(100, 50, -25, 200, 1000, 1000);
  EXPECT_EQ(std::make_tuple(e.rx, e.ry, e.rw, e.rh), std::make_tuple(10000, 5000, -2500, 20000));
  auto u = Access::make();
  u.rx = 100;
  u.ry = 100;
  u.rw = -50;
  u.rh = 20;
  u.unitedRect();
  EXPECT_EQ(std::make_tuple(u.unitedX, u.unitedY, u.unitedW, u.unitedH), std::make_tuple(0, 0, 100, 120));
  float x, y, w, h;
  u.getRect(x, y, w, h, 1000, 1000);
  EXPECT_FLOAT_EQ(w, 1.0f);
  EXPECT_FLOAT_EQ(h, 1.2f);
}

TEST(ElementCopy, MoveTakesTheBuffers) {
  auto a = Access::make();
  a.eid = 4;
  a.data = Bytes{1, 2};
  a.increData = Bytes{3};
  ZRMWhiteboardElement copy(a);
  EXPECT_EQ(copy.data, a.data);
  ZRMWhiteboardElement moved(std::move(a));
  EXPECT_EQ(moved.eid, 4);
  EXPECT_EQ(moved.data, (Bytes{1, 2}));
  EXPECT_TRUE(a.data.empty());       // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.increData.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
