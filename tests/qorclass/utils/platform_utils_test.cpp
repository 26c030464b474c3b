#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLPlatformUtils.h"
#include "support/test_paths.h"

namespace {

TEST(JoinErrorText, TextsAndCodeSuffix) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "网络异常,请稍后重试"},
      {1, ""},
      {2, "麦克风初始化失败"},
      {3, "扬声器初始化失败"},
      {4, "摄像头初始化失败"},
      {99, "未知错误"},
      {709, "您未被允许加入该教室，请联系您的教学机构（错误码：709）"},
      {713, "进入失败，机构信息错误，请联系您的教学机构（错误码：713）"},
      {732, "进入失败，机构信息错误，请联系您的教学机构（错误码：732）"},
      {927, "进入失败，请稍后重试或联系您的教学机构（错误码：927）"},
      {2011, "参数错误，请稍后重试或联系您的教学机构（错误码：2011）"},
      // Codes without a text of their own: the suffix only above 99.
      {974, "发生错误，请重试。（错误码：974）"},
      {50, "发生错误，请重试。"},
      {-3, "发生错误，请重试。"},
      {100, "发生错误，请重试。（错误码：100）"},
  };
  for (const Case& c : cases) EXPECT_EQ(QLEnum::joiningErrorText(c.code), QString::fromUtf8(c.text)) << c.code;
}

class DeviceModel : public ::testing::Test {
 protected:
  void SetUp() override { root_ = QString::fromStdString(hxtest::makeTempDir("dmi")); }
  void put(const char* name, const QByteArray& value) {
    QFile f(root_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(value);
  }
  QString root_;
};

TEST_F(DeviceModel, MakerAndModelWithFallback) {
  // Neither set: one blank.
  EXPECT_EQ(getDeviceModel(root_), " ");
  // The board's values when the system's are empty.
  put("board_vendor", "Board Maker\n");
  put("product_family", "Family X\n");
  put("sys_vendor", "\n");
  EXPECT_EQ(getDeviceModel(root_), "Board Maker Family X");
  // The system's values win, also when only one of them is set.
  put("sys_vendor", "ACME Computers   \n");
  EXPECT_EQ(getDeviceModel(root_), "ACME Computers ");
  put("product_name", "Model 7\n");
  EXPECT_EQ(getDeviceModel(root_), "ACME Computers Model 7");
  // A folder that does not exist.
  EXPECT_EQ(getDeviceModel("/nonexistent/dmi"), " ");
  EXPECT_EQ(getWindowsVersion(), 0);
}

}  // namespace
