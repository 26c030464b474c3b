// The schedule page on a real window (Xvfb) over the manager and the
// loopback application server: date bands above the first class of each
// day only, each row's QR code read back from the screenshot, deleting and
// booking reload the list, a refused booking shows its toast. The
// screenshots are kept.
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QRect>
#include <QTest>
#include <nlohmann/json.hpp>
#include <qqml.h>
#include <qzxing/QZXing.h>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

using nlohmann::json;

namespace schedpage {

const std::string kList = "/edu_appserver/prearrange/list";
const std::string kCreate = "/edu_appserver/prearrange/create";
const std::string kDelete = "/edu_appserver/prearrange/delete";
const std::string kSetting = "/edu_appserver/classroom/findUserSetting";

qortest::AppReply pageReply(int status, const std::string& response = "{}") {
  qortest::AppReply r;
  r.body = apitest::envelope(status, response);
  return r;
}

qint64 localAt(const char* when) {
  return QDateTime::fromString(when, "yyyy-MM-dd hh:mm").toMSecsSinceEpoch();
}

json bookedClass(const std::string& id, qint64 start) {
  return json{{"id", id},           {"music", "0"},           {"screen", "2"},       {"resolutionType", "RESOLUTION_720P"},
              {"title", "Class " + id}, {"classroomNum", "8800"}, {"joinUrl", "https://join.example/c/" + id},
              {"scene", "0"},       {"startTime", start},     {"duration", 2700000}, {"realStartTime", 0},
              {"realEndTime", 0},   {"currentTime", 1700000000000LL}, {"creator", 880055}, {"noLimit", 0}};
}

bool colourNear(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

// A colour drawn with its alpha over an opaque background.
QColor over(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return int(t * a + b * (1 - a) + 0.5); };
  return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

class SchedulePage : public ::testing::Test {
 protected:
  // The registrations the application makes.
  static void SetUpTestSuite() {
    QLClassScheduleMgr::registerQmlTypes();
    qmlRegisterUncreatableType<QLClassScheduleMgr>("QLAppController", 1, 0, "QLClassScheduleMgr", QString());
    qmlRegisterUncreatableType<QmlObjectListModel>("QLAppController", 1, 0, "QmlObjectListModel", QString());
  }
  void SetUp() override {
    apitest::server().reset();
    QLCache::appEnv = "dev";
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("schedule-page"));
    api_ = std::make_shared<QLHttpApi>();
    mgr_ = std::make_unique<QLClassScheduleMgr>(api_);
  }
  void TearDown() override {
    view_.reset();
    mgr_.reset();
    api_->stop();
  }
  // Shows the page; its first list request is answered with page.
  void show(const json& page) {
    apitest::server().script("POST", kList, pageReply(200, json{{"data", page}}.dump()));
    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setInitialProperties({{"scheduleMgr", QVariant::fromValue(static_cast<QObject*>(mgr_.get()))}});
    view_->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLClassSchedule.qml")));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->resize(480, 600);
    view_->show();
    ASSERT_TRUE(qortest::waitFor([&] { return view_->isExposed(); }));
    ASSERT_TRUE(qortest::waitFor([&] { return mgr_->listModelScheduleClass()->count() == int(page.size()); }));
  }
  // By object name through the visual tree (list delegates have no QObject
  // parent in the page).
  static QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const QString& name) const { return findItem(view_->rootObject(), name); }
  void click(const QString& name) {
    // A list's delegates come with one of the view's next frames.
    QQuickItem* it = nullptr;
    qortest::waitFor([&] { return (it = item(name)) != nullptr; });
    ASSERT_NE(it, nullptr) << name.toStdString();
    const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, c.toPoint());
  }
  // Runs the GUI thread's events (the server client hands requests on
  // there) until n requests for path arrived.
  static bool arrived(const std::string& path, size_t n) {
    return qortest::waitFor([&] { return apitest::server().countFor(path) >= n; });
  }
  void keep(const QImage& shot, const char* name) {
    QDir().mkpath(qortest::artifactsDir());
    EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/" + name));
  }

  std::shared_ptr<QLHttpApi> api_;
  std::unique_ptr<QLClassScheduleMgr> mgr_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(SchedulePage, DateBandsAndQrCodesOnTheScreen) {
  // a and b on one day, c the next.
  show(json::array({bookedClass("a", localAt("2031-03-04 09:00")), bookedClass("b", localAt("2031-03-04 15:30")),
                    bookedClass("c", localAt("2031-03-05 10:00"))}));
  // The rows as the page lays them out: band a, row a, row b, band c, row c.
  QQuickItem *bandA = nullptr, *bandB = nullptr, *bandC = nullptr, *qrA = nullptr, *qrB = nullptr, *qrC = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    bandA = item("dateBand_a"), bandB = item("dateBand_b"), bandC = item("dateBand_c");
    qrA = item("qrCode_a"), qrB = item("qrCode_b"), qrC = item("qrCode_c");
    return bandA && bandB && bandC && qrA && qrB && qrC;
  }));
  auto sceneRect = [](QQuickItem* it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect(); };
  EXPECT_FALSE(bandB->isVisible());
  ASSERT_GT(bandA->height(), 0);
  // Each date band sits right above its day's first row, and b follows a
  // with no band between them.
  EXPECT_LT(sceneRect(bandA).bottom(), sceneRect(qrA).top());
  EXPECT_LT(sceneRect(qrA).bottom(), sceneRect(qrB).top());
  EXPECT_LT(sceneRect(qrB).bottom(), sceneRect(bandC).top());
  EXPECT_LT(sceneRect(bandC).bottom(), sceneRect(qrC).top());
  ASSERT_LT(sceneRect(qrC).bottom() + 8, view_->height()) << "the last row is outside the window";
  // The row's background between a's and b's QR codes.
  const int gapB = (sceneRect(qrA).bottom() + sceneRect(qrB).top()) / 2;
  const int x = view_->width() - 8;

  QImage shot;
  QZXing decoder;
  decoder.setDecoder(QZXing::DecoderFormat_QR_CODE);
  // With a quiet zone of 8 pixels around the code.
  auto qrAt = [&](QQuickItem* qr) { return shot.copy(sceneRect(qr).adjusted(-8, -8, 8, 8)); };
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = view_->grabWindow();
    return decoder.decodeImage(qrAt(qrC)) == "https://join.example/c/c";
  })) << decoder.decodeImage(qrAt(qrC)).toStdString();
  keep(shot, "class_schedule.png");

  // A band above the first class of each day, none above b.
  const QColor band = bandA->property("color").value<QColor>();
  const QColor page = view_->rootObject()->property("color").value<QColor>();
  ASSERT_FALSE(colourNear(band, page));
  EXPECT_TRUE(colourNear(shot.pixelColor(x, sceneRect(bandA).center().y()), band));
  EXPECT_TRUE(colourNear(shot.pixelColor(x, sceneRect(bandC).center().y()), band));
  EXPECT_FALSE(colourNear(shot.pixelColor(x, gapB), band));
  EXPECT_TRUE(colourNear(shot.pixelColor(x, gapB), page));
  // Each row's QR code is its own class link.
  EXPECT_EQ(decoder.decodeImage(qrAt(qrA)), "https://join.example/c/a");
  EXPECT_EQ(decoder.decodeImage(qrAt(qrB)), "https://join.example/c/b");
}

TEST_F(SchedulePage, DeleteAndBookingReloadTheListARefusalShowsItsToast) {
  show(json::array({bookedClass("a", localAt("2031-03-04 09:00")), bookedClass("b", localAt("2031-03-05 09:00"))}));
  ASSERT_EQ(apitest::server().countFor(kList), 1u);

  // Deleting b: the request names it, the list comes again (without it).
  apitest::server().script("POST", kDelete, pageReply(200));
  apitest::server().script("POST", kList, pageReply(200, json{{"data", json::array({bookedClass(
                                                                            "a", localAt("2031-03-04 09:00"))})}}.dump()));
  click("deleteButton_b");
  ASSERT_TRUE(arrived(kList, 2));
  EXPECT_EQ(json::parse(apitest::server().requestsFor(kDelete).at(0).body, nullptr, false).value("id", ""), "b");
  ASSERT_TRUE(qortest::waitFor([&] { return mgr_->listModelScheduleClass()->count() == 1; }));

  // Booking: the proposed settings fill the dialog; confirming books with
  // the proposed title and the chosen resolution, then reloads the list.
  apitest::server().script(
      "POST", kSetting,
      pageReply(200, R"({"setting":{"scene":"1","music":"1","screen":"0","resolutionType":"RESOLUTION_1080P",)"
                     R"("follow":1,"noLimit":0,"duration":3600000,"title":"Proposed"},)"
                     R"("permission":{"resolutionType":["RESOLUTION_480P","RESOLUTION_720P"]}})"));
  click("bookButton");
  ASSERT_TRUE(qortest::waitFor([&] { return item("bookingDialog") && item("bookingDialog")->isVisible(); }));
  EXPECT_EQ(item("titleInput")->property("text").toString(), "Proposed");
  // 1080P is not allowed: the dialog offers the last allowed one.
  ASSERT_NE(item("resolution_1"), nullptr);
  EXPECT_EQ(item("resolution_2"), nullptr);
  // The row lays its buttons out on the next frame.
  ASSERT_TRUE(qortest::waitFor([&] { return item("resolution_1")->x() > 0; }));
  keep(view_->grabWindow(), "class_schedule_booking.png");
  click("resolution_0");
  item("startInput")->setProperty("text", "2031-03-06 08:15");
  apitest::server().script("POST", kCreate, pageReply(200));
  click("confirmButton");
  ASSERT_TRUE(arrived(kCreate, 1));
  const json body = json::parse(apitest::server().requestsFor(kCreate).at(0).body, nullptr, false);
  EXPECT_EQ(body.value("title", ""), "Proposed");
  EXPECT_EQ(body.value("resolutionType", ""), "RESOLUTION_480P");
  EXPECT_EQ(body.value("scene", ""), "1");
  EXPECT_EQ(body.value("startTime", qint64(0)), localAt("2031-03-06 08:15"));
  ASSERT_TRUE(arrived(kList, 3));
  EXPECT_FALSE(item("bookingDialog")->isVisible());

  // A refused booking: the limit text as the toast at the bottom.
  apitest::server().script("POST", kCreate, pageReply(969));
  click("bookButton");
  ASSERT_TRUE(qortest::waitFor([&] { return item("bookingDialog")->isVisible(); }));
  click("confirmButton");
  // The toast's own colour over the page, in the middle of the toast.
  QQuickItem* toast = item("toast");
  ASSERT_NE(toast, nullptr);
  const QColor toastColour = over(toast->property("color").value<QColor>(),
                                  view_->rootObject()->property("color").value<QColor>());
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = view_->grabWindow();
    const QPoint middle = toast->mapToScene(QPointF(toast->width() / 2, toast->height() / 2)).toPoint();
    return toast->opacity() == 1.0 && colourNear(shot.pixelColor(middle.x(), middle.y() - toast->height() / 4),
                                                 toastColour);
  }));
  EXPECT_EQ(apitest::server().countFor(kList), 3u);
  EXPECT_EQ(view_->rootObject()->property("toastText").toString(),
            QString::fromUtf8("预约教室数量已达上限，您最多可预约100个教室"));
  keep(shot, "class_schedule_toast.png");
}

}  // namespace schedpage
