// The QML video item in a QQuickView on Xvfb: software frames drawn by the
// renderer (checked on window grabs, kept as PNGs), clear and refresh,
// refusals, the hardware path to a bound receiver, GL objects after many
// items, and a producer thread feeding the pool while the item paints.
#include "qorclass/opengl/QmlOpenglItem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryFile>
#include <atomic>
#include <thread>

#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/HWFrameReceiver.h"
#include "qorclass/opengl/SwsFrameReceiver.h"
#include "qorclass/opengl/gl_test_util.h"
#include "support/qt/qt_wait.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using qortest::i420Frame;
using qortest::quadrantCard;
using qortest::quadrants;

// Keeps every frame description it is given.
class RecordingReceiver : public QObject, public HWFrameReceiver {
  Q_OBJECT
  Q_INTERFACES(HWFrameReceiver)
 public:
  bool receive(const HWVideoFrame& frame) override {
    frames.push_back(frame);
    return true;
  }
  std::vector<HWVideoFrame> frames;
};

int put(std::shared_ptr<HXVideoImageBuffer> f, int64_t key) {
  int t = -1;
  GlobalFramePool::instance().putFrame(std::move(f), key, t);
  return t;
}

class Item : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem"); }
  void SetUp() override {
    qml_.setFileTemplate(QDir::tempPath() + "/tile_XXXXXX.qml");
    ASSERT_TRUE(qml_.open());
    qml_.write(R"(import QtQuick 2.12
import QmlOpenglItem 1.0
Rectangle {
  width: 320; height: 180; color: "#808080"
  QmlOpenglItem { objectName: "tile"; anchors.fill: parent }
})");
    qml_.close();
    view_ = std::make_unique<QQuickView>();
    view_->setSource(QUrl::fromLocalFile(qml_.fileName()));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->show();
    ASSERT_TRUE(qortest::waitFor([&] { return view_->isExposed(); }));
    item_ = view_->rootObject()->findChild<QmlOpenglItem*>("tile");
    ASSERT_NE(item_, nullptr);
  }
  void TearDown() override { view_.reset(); }
  QImage grab(const char* keep = nullptr) {
    const QImage img = view_->grabWindow();
    if (keep) img.save(qortest::artifactsDir() + "/" + keep + ".png");
    return img;
  }
  int showCard(int64_t key = 7, int w = 320, int h = 180) {
    const int t = put(i420Frame(w, h, quadrantCard(w, h)), key);
    return item_->deliverFrame(0, false, t, w, h);
  }

  QTemporaryFile qml_;
  std::unique_ptr<QQuickView> view_;
  QmlOpenglItem* item_ = nullptr;
};

TEST_F(Item, ShowsTheCardAndKeepsItOnBadFrames) {
  ASSERT_EQ(showCard(), 0);
  EXPECT_EQ(quadrants(grab("tile_card"), QRect(0, 0, 320, 180)), "RGBW");
  const int painted = item_->paintedFrames();
  struct Case {
    const char* name;
    std::function<int()> deliver;
  };
  const std::vector<Case> cases = {
      {"width 0", [&] { return item_->deliverFrame(0, false, put(i420Frame(320, 180, quadrantCard(320, 180)), 7), 0, 180); }},
      {"size not the frame's", [&] { return item_->deliverFrame(0, false, put(i420Frame(320, 180, quadrantCard(320, 180)), 7), 640, 360); }},
      {"short buffer", [&] {
         auto bytes = quadrantCard(320, 180);
         bytes.resize(bytes.size() - 1);
         return item_->deliverFrame(0, false, put(i420Frame(320, 180, bytes), 7), 320, 180);
       }},
      {"zero-size frame", [&] { return item_->deliverFrame(0, false, put(i420Frame(0, 0, {}), 7), 320, 180); }},
      {"token without a frame", [&] { return item_->deliverFrame(0, false, 4242, 320, 180); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.deliver(), -1);
    EXPECT_EQ(quadrants(grab(), QRect(0, 0, 320, 180)), "RGBW");
  }
  EXPECT_GE(item_->paintedFrames(), painted);
}

TEST_F(Item, ClearAndRefresh) {
  // No pending frame: a clear shows nothing new.
  item_->clearScreen();
  const QImage before = grab();
  EXPECT_EQ(qortest::colourOf(before.pixel(160, 90)), '?');  // the grey background
  ASSERT_EQ(showCard(), 0);
  grab();
  item_->clearScreen();
  EXPECT_EQ(quadrants(grab("tile_cleared"), QRect(0, 0, 320, 180)), "KKKK");
  item_->refreshFrame();
  EXPECT_EQ(quadrants(grab(), QRect(0, 0, 320, 180)), "RGBW");
}

TEST_F(Item, AfterCleanupFramesAreAcceptedNotPainted) {
  ASSERT_EQ(showCard(), 0);
  grab();
  item_->cleanup();
  EXPECT_FALSE(item_->hasRenderer());
  const int painted = item_->paintedFrames();
  EXPECT_EQ(showCard(), 0);
  grab();
  EXPECT_EQ(item_->paintedFrames(), painted);
}

TEST_F(Item, HardwarePath) {
  // Before binding: -1, and the frame left the pool.
  const int t = put(i420Frame(320, 180, quadrantCard(320, 180)), 9);
  EXPECT_EQ(item_->deliverFrameHW(0, false, t), -1);
  std::shared_ptr<HXVideoImageBuffer> left;
  EXPECT_FALSE(GlobalFramePool::instance().takeFrame(t, left));
  // An object that is no receiver is ignored.
  QObject plain;
  item_->bindHWRenderer(&plain);
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(i420Frame(2, 2, std::vector<uint8_t>(6)), 9)), -1);

  auto receiver = std::make_unique<RecordingReceiver>();
  item_->bindHWRenderer(receiver.get());
  // A host NV12 frame down the hardware path: copied, two planes.
  std::vector<uint8_t> nv12(64 * 32 * 3 / 2, 0x80);
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::move(nv12));
  f->setImageSize(64, 32);
  f->setPixelFormat(HXPixelFormat_NV12);
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(f, 9)), 0);
  ASSERT_EQ(receiver->frames.size(), 1u);
  const HWVideoFrame& got = receiver->frames[0];
  EXPECT_EQ(got.size, QSize(64, 32));
  EXPECT_EQ(got.pixelFormat, static_cast<int>(AV_PIX_FMT_NV12));
  ASSERT_EQ(got.bits.size(), 2);
  EXPECT_EQ(got.bytesPerLine, (QVector<int>{64, 64}));
  EXPECT_EQ(got.bits[1] - got.bits[0], 64 * 32);
  EXPECT_EQ(got.ownedData.size(), 64 * 32 * 3 / 2);
  // An invalid hardware buffer clears the receiver's picture.
  HXPixelFormatEx none;
  auto bad = HXHardwareVideoImageBuffer::create(HXVideoSize{0, 0}, none);
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(bad, 9)), 0);
  ASSERT_EQ(receiver->frames.size(), 2u);
  EXPECT_TRUE(receiver->frames[1].isEmpty());
  // An unknown pixel format: an empty frame for the receiver.
  auto odd = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(100, 1));
  odd->setImageSize(10, 10);
  odd->setPixelFormat(static_cast<HXPixelFormat>(9999));
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(odd, 9)), 0);
  ASSERT_EQ(receiver->frames.size(), 3u);
  EXPECT_TRUE(receiver->frames[2].isEmpty());
  // predestroy clears it too.
  item_->predestroy();
  EXPECT_EQ(receiver->frames.size(), 4u);
  // A receiver destroyed first is never called.
  receiver.reset();
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(f, 9)), -1);
  item_->predestroy();
}

TEST_F(Item, NoGLObjectsLeftAfterTwentyItems) {
  grab();
  const int before = GlVideoRenderer::liveGLObjects();
  QQmlComponent comp(view_->engine());
  comp.setData("import QmlOpenglItem 1.0\nQmlOpenglItem { width: 64; height: 36 }", QUrl());
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<QObject> obj(comp.create());
    auto* tile = qobject_cast<QmlOpenglItem*>(obj.get());
    ASSERT_NE(tile, nullptr);
    tile->setParentItem(view_->rootObject());
    const int t = put(i420Frame(64, 36, quadrantCard(64, 36)), 100 + i);
    ASSERT_EQ(tile->deliverFrame(0, false, t, 64, 36), 0);
    grab();
    EXPECT_GT(tile->paintedFrames(), 0);
  }
  // The release jobs run with the next frames.
  ASSERT_TRUE(qortest::waitFor([&] {
    grab();
    return GlVideoRenderer::liveGLObjects() == before;
  }, 20000)) << GlVideoRenderer::liveGLObjects() - before << " objects left";
}

TEST_F(Item, ProducerThreadAgainstTheGuiAndTheRenderer) {
  std::atomic<bool> stop{false};
  std::atomic<int> produced{0};
  std::thread producer([&] {
    const auto bytes = quadrantCard(160, 90);
    for (int i = 0; i < 1000 && !stop; ++i) {
      int t = 0;
      GlobalFramePool::instance().putFrame(i420Frame(160, 90, bytes), 555, t);
      ++produced;
    }
  });
  int token = -1;
  // The source's token is its key (31 bits).
  token = 555;
  int shown = 0;
  QDeadlineTimer deadline(60000);
  while (produced < 1000 && !deadline.hasExpired()) {
    if (item_->deliverFrame(0, false, token, 160, 90) == 0) ++shown;
    view_->update();
    QCoreApplication::processEvents();
  }
  stop = true;
  producer.join();
  EXPECT_EQ(produced.load(), 1000);
  if (item_->deliverFrame(0, false, token, 160, 90) == 0) ++shown;
  EXPECT_GT(shown, 0);
  EXPECT_EQ(quadrants(grab("tile_after_producer"), QRect(0, 0, 320, 180)), "RGBW");
}

// NV12 of the card: the same luma, U and V interleaved.
std::shared_ptr<FFMpegVideoImageBuffer> nv12Card(int w, int h) {
  const auto i420 = quadrantCard(w, h);
  std::vector<uint8_t> nv12(i420.begin(), i420.begin() + w * h);
  const size_t c = static_cast<size_t>(w / 2) * (h / 2);
  for (size_t i = 0; i < c; ++i) {
    nv12.push_back(i420[static_cast<size_t>(w) * h + i]);
    nv12.push_back(i420[static_cast<size_t>(w) * h + c + i]);
  }
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::move(nv12));
  f->setImageSize(w, h);
  f->setPixelFormat(HXPixelFormat_NV12);
  return f;
}

TEST_F(Item, ShippedReceiverDrawsHostPlanes) {
  SwsFrameReceiver receiver;
  receiver.setTarget(item_);
  item_->bindHWRenderer(&receiver);
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(nv12Card(320, 180), 11)), 0);
  EXPECT_EQ(quadrants(grab("tile_nv12"), QRect(0, 0, 320, 180)), "RGBW");
  // An empty frame clears the picture.
  HXPixelFormatEx none;
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(HXHardwareVideoImageBuffer::create(HXVideoSize{0, 0}, none), 11)), 0);
  EXPECT_EQ(quadrants(grab(), QRect(0, 0, 320, 180)), "KKKK");
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(nv12Card(320, 180), 11)), 0);
  EXPECT_EQ(quadrants(grab(), QRect(0, 0, 320, 180)), "RGBW");
  // A buffer too short for its NV12 size is described as no frame: cleared.
  auto shortNv12 = nv12Card(320, 180);
  shortNv12->setImageSize(322, 182);
  EXPECT_EQ(item_->deliverFrameHW(0, false, put(shortNv12, 11)), 0);
  EXPECT_EQ(quadrants(grab(), QRect(0, 0, 320, 180)), "KKKK");
  // Frames without host planes are not drawn.
  HWVideoFrame gpuOnly;
  gpuOnly.size = QSize(64, 64);
  gpuOnly.pixelFormat = AV_PIX_FMT_NV12;
  EXPECT_FALSE(receiver.receive(gpuOnly));
}

}  // namespace

#include "item_test.moc"
