// Key-colour background replacement on real pictures: a green-screen scene
// in, the composed frame out, checked by sampling colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "vb_fixture.h"
#include "zrmkit/videofilter/VirtualBackground.h"

namespace {

using namespace vbtest;

class VirtualBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = hxtest::makeTempDir("vbfilter");
    bluePath = dir + "/blue.bmp";
    yellowPath = dir + "/yellow.bmp";
    ASSERT_TRUE(writeBmp(bluePath, 64, 36, kBlue));
    ASSERT_TRUE(writeBmp(yellowPath, 48, 48, kYellow));
    filter.setColorRange(cv::Scalar(33, 21, 26, 0), cv::Scalar(95, 255, 255, 0));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string dir, bluePath, yellowPath;
  ClassicalVirtualBackground filter;
};

TEST_F(VirtualBackgroundTest, GreenScreenWithoutPersonBecomesTheBackground) {
  ASSERT_TRUE(filter.loadBackground(bluePath));
  auto in = makeFrame(makeScene(1280, 720, Scene{false, false, false}), HXPixelFormat_YUV420P, 777);
  auto out = filter.Process(in);
  ASSERT_NE(out, in);
  EXPECT_EQ(out->getPixelFormat(), HXPixelFormat_YUV420P);
  EXPECT_EQ(out->getImageSize(), (HXVideoSize{1280, 720}));
  EXPECT_EQ(out->getTs(), 777u);
  const cv::Mat img = toBgr(out);
  for (double f : {0.01, 0.5, 0.99}) EXPECT_TRUE(colourAt(img, f, f, kBlue)) << f;
}

TEST_F(VirtualBackgroundTest, PersonIsKeptItsHoleClosedAndAStrayBlobRemoved) {
  ASSERT_TRUE(filter.loadBackground(bluePath));
  const cv::Mat img = toBgr(filter.Process(makeFrame(makeScene(1280, 720, Scene{true, true, true}))));
  EXPECT_TRUE(colourAt(img, 0.5, 0.4, kPerson)) << "person";
  EXPECT_TRUE(colourAt(img, 0.5, 0.64, kGreen)) << "the green patch inside the person stays camera picture";
  EXPECT_TRUE(colourAt(img, 0.11, 0.2, kBlue)) << "a blob under 4 % of the picture is background";
  EXPECT_TRUE(colourAt(img, 0.1, 0.8, kBlue)) << "green screen";
  EXPECT_TRUE(colourAt(img, 0.9, 0.1, kBlue)) << "green screen";
}

TEST_F(VirtualBackgroundTest, AnalysisScaleFollowsTheLargerReduction) {
  ASSERT_TRUE(filter.loadBackground(bluePath));
  struct Case {
    int w, h, factor;
  };
  const Case cases[] = {
      {1280, 720, 4}, {1920, 1080, 6}, {640, 480, 2}, {320, 240, 1}, {160, 120, 1}, {300, 500, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const cv::Mat img = toBgr(filter.Process(makeFrame(makeScene(c.w, c.h, Scene{false, false, false}))));
    EXPECT_EQ(filter.getScaleFactor(), c.factor);
    EXPECT_TRUE(colourAt(img, 0.5, 0.5, kBlue));
  }
}

TEST_F(VirtualBackgroundTest, NewImageIsUsedFromTheNextFrame) {
  ASSERT_TRUE(filter.loadBackground(bluePath));
  const cv::Mat scene = makeScene(640, 480, Scene{false, false, false});
  EXPECT_TRUE(colourAt(toBgr(filter.Process(makeFrame(scene))), 0.5, 0.5, kBlue));
  ASSERT_TRUE(filter.loadBackground(yellowPath));
  EXPECT_TRUE(colourAt(toBgr(filter.Process(makeFrame(scene))), 0.5, 0.5, kYellow));
}

TEST_F(VirtualBackgroundTest, UnusableFramesPassThroughUnchanged) {
  struct Case {
    const char* name;
    bool loadImage;
    std::shared_ptr<HXVideoImageBuffer> frame;
    const char* log;
  };
  const cv::Mat scene = makeScene(640, 480, Scene{});
  auto rgba = makeFrame(scene);
  std::static_pointer_cast<FFMpegVideoImageBuffer>(rgba)->setPixelFormat(HXPixelFormat_RGBA);
  auto shortBuffer = makeFrame(scene);
  std::static_pointer_cast<FFMpegVideoImageBuffer>(shortBuffer)->setImageSize(640, 482);
  auto odd = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(321 * 241 * 2, 128));
  odd->setImageSize(321, 241);
  odd->setPixelFormat(HXPixelFormat_YUV420P);
  const Case cases[] = {
      {"a format other than I420 and NV12", true, rgba, "unsupport format - 26"},
      {"NV12 is analysed but cannot be written back", true, makeFrame(scene, HXPixelFormat_NV12),
       "unsupport format - 23"},
      {"a buffer shorter than its size needs", true, shortBuffer, "use origin video frame"},
      {"an odd frame size", true, odd, "use origin video frame"},
      {"no frame", true, nullptr, "use origin video frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassicalVirtualBackground f;
    f.setColorRange(cv::Scalar(33, 21, 26, 0), cv::Scalar(95, 255, 255, 0));
    if (c.loadImage) {
      ASSERT_TRUE(f.loadBackground(bluePath));
    }
    hxtest::LogCapture logs;
    EXPECT_EQ(f.Process(c.frame), c.frame);
    EXPECT_TRUE(logs.contains(c.log));
    EXPECT_TRUE(logs.contains("use origin video frame - this: "));
  }
}

TEST_F(VirtualBackgroundTest, WithoutImageTheCameraPictureComesBack) {
  hxtest::LogCapture logs;
  auto in = makeFrame(makeScene(640, 480, Scene{}), HXPixelFormat_YUV420P, 55);
  auto out = filter.Process(in);
  EXPECT_TRUE(logs.contains("ProcessBackground failed - frame size: (640x480)"));
  EXPECT_FALSE(logs.contains("use origin video frame"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getTs(), 55u);
  const cv::Mat img = toBgr(out);
  EXPECT_TRUE(colourAt(img, 0.1, 0.1, kGreen));
  EXPECT_TRUE(colourAt(img, 0.5, 0.5, kPerson));
}

TEST_F(VirtualBackgroundTest, BackgroundIsReadFromLocalFilesOnly) {
  EXPECT_FALSE(filter.loadBackground(dir + "/missing.bmp"));
  EXPECT_FALSE(filter.loadBackground("concat:" + bluePath)) << "protocols other than plain files are refused";
  const std::string notImage = dir + "/notes.bmp";
  FILE* fp = std::fopen(notImage.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fputs("not a picture", fp);
  std::fclose(fp);
  EXPECT_FALSE(filter.loadBackground(notImage));
  // A failed load leaves no image behind.
  hxtest::LogCapture logs;
  filter.Process(makeFrame(makeScene(320, 240, Scene{})));
  EXPECT_TRUE(logs.contains("ProcessBackground failed - frame size: (320x240)"));
}

TEST(ContourCleanUp, FillsAndRemovesByAreaAndNesting) {
  // 100 x 100: a large ring-shaped blob with a hole, and a small blob.
  cv::Mat mask(100, 100, CV_8UC1, cv::Scalar(0));
  cv::rectangle(mask, cv::Rect(40, 10, 50, 50), cv::Scalar(255), -1);
  cv::rectangle(mask, cv::Rect(55, 25, 10, 10), cv::Scalar(0), -1);  // hole
  cv::rectangle(mask, cv::Rect(5, 80, 10, 10), cv::Scalar(255), -1);  // 1 % blob
  ClassicalVirtualBackground::cleanContours(mask);
  EXPECT_EQ(mask.at<uint8_t>(30, 60), 255) << "hole closed";
  EXPECT_EQ(mask.at<uint8_t>(85, 10), 0) << "small blob removed";
  EXPECT_EQ(mask.at<uint8_t>(15, 45), 255) << "large blob kept";
  EXPECT_EQ(mask.at<uint8_t>(70, 70), 0) << "outside untouched";
}

}  // namespace
