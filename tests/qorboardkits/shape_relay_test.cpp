// A shape drawn on one board reaches another whole: the drawing board's
// increments go through the outgoing merge rules as they meet commands still
// waiting for their send slot, travel in their wire form and are applied to
// the receiving board in the order they left.
#include <gtest/gtest.h>

#include <QRectF>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorboardkits/merging_board.h"
#include "qorboardkits/elementrenderer.h"
#include "wb_fixture.h"

namespace {

constexpr int kRelayBoard = 7;
constexpr int64_t kRelayTeacher = 880071;
constexpr int64_t kRelayStudent = 880072;
constexpr double kRelayWidth = 1000.0;  // the drawing board's width in pixels

// The drawing side; every frame it let go, in order, collects in frames_.
class RelayDrawingBoard : public wbtest::MergingSendBoard {
 public:
  RelayDrawingBoard() : MergingSendBoard(kRelayBoard, kRelayTeacher) {}
  void release() {
    for (auto& f : MergingSendBoard::release()) frames_.push_back(std::move(f));
  }
  std::vector<shared_const_buffer> frames_;
};

using RelayPoints = std::vector<std::pair<float, float>>;

class ShapeRelay : public ::testing::Test {
 protected:
  // The canvas's steps for a shape dragged through pts: start, extend per
  // move, finish; each sends the points added since the last send. step(i)
  // runs after point i was sent.
  ZRMWhiteboardElementPtr drag(int32_t type, const RelayPoints& pts, const std::function<void(size_t)>& step) {
    auto e = drawing_->addElement();
    {
      auto l = e->lock();
      e->type = type;
      e->size = 8;
      e->color = 0xff0000ffu;
    }
    for (size_t i = 0; i < pts.size(); ++i) {
      e->addData(pts[i].first, pts[i].second, kRelayWidth, kRelayWidth);
      QRectF r;
      {
        auto l = e->lock();
        r = ElementDataRenderer::geometryWithElementData(e.get(), kRelayWidth);
      }
      const auto units = [](double v) { return static_cast<int32_t>(v * 100000 / kRelayWidth); };
      drawing_->createElementIncre(e, Rect{units(r.x()), units(r.y()), units(r.width()), units(r.height())},
                                   i + 1 == pts.size(), false);
      {
        auto l = e->lock();
        e->increData.clear();
      }
      step(i);
    }
    return e;
  }

  // The frames not yet applied, read back as the receiving side reads them
  // and applied to the other board; returns the create frames of eid.
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> relay(int32_t eid) {
    std::vector<std::shared_ptr<ZRMWhiteboardCommand>> mine;
    for (; applied_ < drawing_->frames_.size(); ++applied_) {
      auto cmd = ZRMWhiteboardCommand::initWithData(drawing_->frames_[applied_]);
      if (!cmd) {
        ADD_FAILURE() << "frame " << applied_ << " does not read back";
        continue;
      }
      cmd->uid = kRelayTeacher;
      if (cmd->eid == eid && cmd->c == 1) mine.push_back(cmd);
      receiving_->receiveCommand(cmd);
    }
    return mine;
  }

  wbtest::LogSink log_;
  std::shared_ptr<RelayDrawingBoard> drawing_ = std::make_shared<RelayDrawingBoard>();
  std::shared_ptr<wbtest::TestBoard> receiving_ = std::make_shared<wbtest::TestBoard>(kRelayBoard, kRelayStudent);
  size_t applied_ = 0;
};

TEST_F(ShapeRelay, DraggedShapesArriveWithTheirFirstAndLastPoint) {
  enum Timing { BehindAWaitingCommand, StartAlone, EachAlone };
  struct Case {
    const char* name;
    int32_t type;
    Timing timing;
    size_t frames;  // the shape's frames that leave
  };
  const Case cases[] = {
      {"rectangle, all merged behind a waiting command", ElementRect, BehindAWaitingCommand, 1},
      {"line, all merged behind a waiting command", ElementLine, BehindAWaitingCommand, 1},
      {"circle, all merged behind a waiting command", ElementCircle, BehindAWaitingCommand, 1},
      {"ellipse, all merged behind a waiting command", ElementEllipse, BehindAWaitingCommand, 1},
      {"rectangle, start alone, the rest merged", ElementRect, StartAlone, 2},
      {"line, start alone, the rest merged", ElementLine, StartAlone, 2},
      {"rectangle, every step alone", ElementRect, EachAlone, 6},
      {"line, every step alone", ElementLine, EachAlone, 6},
  };
  // Pixels on a 1000-pixel board: press, four moves, release at the last.
  const RelayPoints pts = {{100, 500}, {160, 540}, {250, 600}, {330, 650}, {400, 700}, {400, 700}};
  size_t doodles = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.timing == BehindAWaitingCommand) {
      // A finished doodle still waits for its slot (as after a stroke).
      auto d = drag(ElementDoodle, {{10, 10}, {20, 20}}, [](size_t) {});
      static_cast<void>(d);
      ++doodles;
    }
    const size_t before = drawing_->frames_.size();
    auto drawn = drag(c.type, pts, [&](size_t i) {
      if (c.timing == EachAlone || (c.timing == StartAlone && i == 0)) drawing_->release();
    });
    drawing_->release();
    const int32_t eid = drawn->snapshot().eid;
    const auto mine = relay(eid);
    EXPECT_EQ(mine.size(), c.frames);
    EXPECT_EQ(drawing_->frames_.size() - before - (c.timing == BehindAWaitingCommand ? 1 : 0), c.frames);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.back()->eoe, 1);

    auto got = receiving_->findElement(eid, kRelayTeacher);
    ASSERT_TRUE(got);
    const ZRMWhiteboardElement kept = got->snapshot();
    EXPECT_EQ(kept.status, StatusNormal);
    EXPECT_EQ(kept.type, c.type);
    const auto keptPoints = wbtest::points(kept.data);
    ASSERT_EQ(keptPoints.size(), 2u);
    EXPECT_NEAR(keptPoints[0].first, 0.1, 1e-5);
    EXPECT_NEAR(keptPoints[0].second, 0.5, 1e-5);
    EXPECT_NEAR(keptPoints[1].first, 0.4, 1e-5);
    EXPECT_NEAR(keptPoints[1].second, 0.7, 1e-5);
    // Where the drawing board draws it.
    const ZRMWhiteboardElement own = drawn->snapshot();
    const QRectF want = ElementDataRenderer::geometryWithElementData(&own, kRelayWidth);
    const QRectF have = ElementDataRenderer::geometryWithElementData(&kept, kRelayWidth);
    EXPECT_GT(want.width(), 200);
    EXPECT_NEAR(have.x(), want.x(), 0.5);
    EXPECT_NEAR(have.y(), want.y(), 0.5);
    EXPECT_NEAR(have.width(), want.width(), 0.5);
    EXPECT_NEAR(have.height(), want.height(), 0.5);
  }
  EXPECT_EQ(receiving_->totalElementsCount(), std::size(cases) + doodles);
}

// The merge rule alone: a two-point shape's merged increment keeps the first
// point of the waiting one and the newest point.
TEST(ShapeRelayMerge, TwoPointShapesKeepTheEnds) {
  AsyncOpsCmdSendUnit unit;  // never started
  BasicMergeCallback merge(&unit);
  const auto make = [](int32_t et, const RelayPoints& pts) {
    auto c = wbtest::command(1, 0, 4, et, 0, {{"rx", 1}, {"ry", 1}, {"rw", 1}, {"rh", 1}});
    std::vector<std::pair<double, double>> d(pts.begin(), pts.end());
    c->payload = wbtest::wirePoints(d);
    return c;
  };
  struct Case {
    const char* name;
    int32_t type;
    RelayPoints pending, newer, merged;
  };
  const Case cases[] = {
      {"start + move", ElementRect, {{0.1f, 0.1f}}, {{0.2f, 0.2f}}, {{0.1f, 0.1f}, {0.2f, 0.2f}}},
      {"merged + move", ElementLine, {{0.1f, 0.1f}, {0.3f, 0.3f}}, {{0.4f, 0.4f}}, {{0.1f, 0.1f}, {0.4f, 0.4f}}},
      {"several each", ElementCircle, {{0.1f, 0.1f}, {0.2f, 0.2f}}, {{0.3f, 0.3f}, {0.5f, 0.5f}},
       {{0.1f, 0.1f}, {0.5f, 0.5f}}},
      {"newer without points", ElementEllipse, {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, {},
       {{0.1f, 0.1f}, {0.3f, 0.3f}}},
      {"single waiting point, newer without points", ElementRect, {{0.1f, 0.1f}}, {}, {{0.1f, 0.1f}}},
      {"waiting without points", ElementLine, {}, {{0.6f, 0.6f}}, {{0.6f, 0.6f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make(c.type, c.pending);
    auto n = make(c.type, c.newer);
    auto m = merge.mergeCmd(n, p);
    ASSERT_EQ(m, n);
    ZRMWhiteboardElement::Bytes floats;
    ZRMWhiteboardElement::decodeWirePoints(m->payload, floats);
    EXPECT_EQ(wbtest::points(floats), c.merged);
  }
  // Laser and text keep the newer command alone.
  for (int32_t et : {ElementLaser, ElementText}) {
    auto p = make(et, {{0.1f, 0.1f}});
    auto n = make(et, {{0.2f, 0.2f}});
    ASSERT_EQ(merge.mergeCmd(n, p), n);
    EXPECT_EQ(n->payload, wbtest::wirePoints({{0.2, 0.2}}));
  }
}

}  // namespace
