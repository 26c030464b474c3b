// End to end: facade A's camera (FFmpeg's SMPTE bars) is encoded, sent
// through the media relay and decoded at facade B; B's frames go through
// the frame pool into a video item, and the window grab shows the bars.
// The call fixtures name members "signals": they come before Qt's headers.
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryFile>
#include <atomic>

#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/opengl/gl_test_util.h"
#include "support/qt/qt_wait.h"

namespace {

// Parks B's decoded frames of one sender in the pool, as the class view
// model does, and keeps the token.
class PoolDelegate : public hxtest::RecordingCallDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    RecordingCallDelegate::onRemoteVideoFrame(image, context);
    if (!image) return;
    const HXVideoSize s = image->getImageSize();
    int t = 0;
    GlobalFramePool::instance().putFrame(image, 1501, t);
    token = t;
    width = s.width;
    height = s.height;
    ++frames;
  }
  std::atomic<int> token{-1}, width{0}, height{0}, frames{0};
};

TEST(VideoCallTile, PeersCameraShowsItsBars) {
  hxtest::LavfiCamera camera(320, 240, 15, "smptebars");
  hxtest::FacadeCall call(41);
  std::string error;
  auto& a = call.addHost(1501, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1502, error);
  ASSERT_EQ(error, "");
  auto pool = std::make_shared<PoolDelegate>();
  b.manager()->addDelegate(pool);
  ASSERT_TRUE(call.join(5353, error, 30000, 2)) << error;

  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  QTemporaryFile qml(QDir::tempPath() + "/call_tile_XXXXXX.qml");
  ASSERT_TRUE(qml.open());
  qml.write("import QtQuick 2.12\nimport QmlOpenglItem 1.0\n"
            "QmlOpenglItem { objectName: \"tile\"; width: 320; height: 240 }\n");
  qml.close();
  QQuickView view;
  view.setSource(QUrl::fromLocalFile(qml.fileName()));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  auto* item = qobject_cast<QmlOpenglItem*>(view.rootObject());
  ASSERT_NE(item, nullptr);

  // Frames come for a while: show them as QML would on each signal.
  int shown = 0;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        if (pool->token >= 0 && item->deliverFrame(0, false, pool->token, pool->width, pool->height) == 0) ++shown;
        return shown >= 10;
      },
      60000))
      << "frames decoded at B: " << pool->frames;
  // The stream B decodes may be the sender's smaller one; the tile
  // stretches it over its area either way.
  EXPECT_GT(pool->width.load(), 0);
  EXPECT_GT(pool->height.load(), 0);
  const QImage img = view.grabWindow();
  img.save(qortest::artifactsDir() + "/call_tile_smptebars.png");
  // The seven bars of the top two thirds, at 75 %: grey, yellow, cyan,
  // green, magenta, red, blue.
  const char* bars[7] = {"111", "110", "011", "010", "101", "100", "001"};
  for (int i = 0; i < 7; ++i) {
    const QRgb p = img.pixel(static_cast<int>((i + 0.5) * 320 / 7), 60);
    const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
    for (int k = 0; k < 3; ++k) {
      if (bars[i][k] == '1')
        EXPECT_GT(c[k], 120) << "bar " << i << " channel " << k;
      else
        EXPECT_LT(c[k], 80) << "bar " << i << " channel " << k;
    }
  }
  b.manager()->removeDelegate(pool);
  EXPECT_TRUE(call.destroyHost(b));
  EXPECT_TRUE(call.destroyHost(a));
}

}  // namespace
