// Screen share from the class window: the bottom bar's share button opens
// the picker, which lists the screens and the windows of the X server with
// pictures of what they show; choosing a window and Share asks the server
// for the share and points the share participant at that window; the share
// window's bar names it, counts the time and stops it. A refused share and
// a shared window that closes come back as messages.
#include "qorclass/recordwnd/recordwnd_case.h"

#include <QSignalSpy>
#include <string>

// Xlib's macros (None, Bool, Status) after every Qt header.
#include "support/x_fixture/x_fixture.h"

namespace {

using rectest::kShareScreen;

constexpr unsigned long kNotesColour = 0xE08020;

bool nearColour(QRgb px, unsigned long rgb) {
  return std::abs(qRed(px) - int((rgb >> 16) & 0xFF)) < 40 && std::abs(qGreen(px) - int((rgb >> 8) & 0xFF)) < 40 &&
         std::abs(qBlue(px) - int(rgb & 0xFF)) < 40;
}

class ShareWindow : public recwndtest::WindowCase {
 public:
  void SetUp() override {
    windows_ = std::make_unique<hxtest::XWindows>();
    notes_ = windows_->open("Lesson Notes", {900, 420, 320, 240}, kNotesColour);
    ASSERT_NO_FATAL_FAILURE(WindowCase::SetUp());
    QLSettings::instance()->setShareScreenMute(true);
  }
  void TearDown() override {
    WindowCase::TearDown();
    windows_.reset();
  }
  QString notesTarget() const { return QStringLiteral("shareTarget_window_%1").arg(static_cast<int>(notes_)); }

  // The picker opened from the class window with the notes window chosen.
  QQuickWindow* pickNotes() {
    QQuickWindow* w = open("QLMainClassWnd.qml");
    if (!w) return nullptr;
    if (!recwndtest::click(w, "shareButton")) return nullptr;
    if (!recwndtest::click(w, notesTarget())) return nullptr;
    return w;
  }

  std::unique_ptr<hxtest::XWindows> windows_;
  Window notes_ = 0;
};

TEST_F(ShareWindow, ChosenWindowIsSharedAndStoppedFromTheBar) {
  joinAs(1);
  QQuickWindow* w = pickNotes();
  ASSERT_NE(w, nullptr);
  // The notes window's picture shows its colour.
  QQuickItem* picture = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    picture = recwndtest::shown(w, notesTarget() + "Picture");
    return picture && picture->property("status").toInt() == 1 /* Image.Ready */ &&
           nearColour(w->grabWindow().pixel(recwndtest::centreOf(picture)), kNotesColour);
  }));
  ASSERT_NE(recwndtest::shown(w, "shareTarget_screen_0"), nullptr) << "screens are offered too";
  recwndtest::keepShot(w, "share_picker.png");
  // The computer's sound goes with the share.
  ASSERT_TRUE(recwndtest::click(w, "shareSoundToggle"));
  EXPECT_FALSE(QLSettings::instance()->shareScreenMute());
  EXPECT_FALSE(share_->mute());

  grant(R"({"success":true,"uid":1001})");
  ASSERT_TRUE(recwndtest::click(w, "sharePickerStart"));
  ASSERT_TRUE(qortest::waitFor([&] { return share_->shareIsRunning(); }));
  ASSERT_TRUE(participant_);
  EXPECT_TRUE(participant_->log.has("SelectWindow " + std::to_string(static_cast<int>(notes_))));
  EXPECT_TRUE(participant_->log.has("setMute 0"));
  EXPECT_EQ(share_->targetName(), "Lesson Notes");
  EXPECT_EQ(recwndtest::shown(w, "sharePicker"), nullptr);

  // The sharer's share window: what, how long, stop.
  QQuickWindow* sw = open("QLShareScreenWnd.qml", QRect(896, 0, 384, 720));
  ASSERT_NE(sw, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::textOf(sw, "shareBarTarget").contains("Lesson Notes"); }));
  ASSERT_TRUE(qortest::waitFor([&] { return recwndtest::textOf(sw, "shareBarElapsed").startsWith("0:0"); }));
  recwndtest::keepShot(sw, "share_bar.png");
  ASSERT_TRUE(recwndtest::click(sw, "shareBarStop"));
  ASSERT_TRUE(qortest::waitFor([&] { return !share_->shareIsRunning(); }));
  EXPECT_TRUE(participant_->log.has("hangup"));
  EXPECT_TRUE(waitRelease(1));
  EXPECT_TRUE(qortest::waitFor([&] { return recwndtest::shown(sw, "shareBar") == nullptr; }));
}

// Hidden (as a minimised window is, unmapped) the window is still shared;
// closed, the share ends.
TEST_F(ShareWindow, SharedWindowThatClosesEndsTheShare) {
  joinAs(1);
  QQuickWindow* w = pickNotes();
  ASSERT_NE(w, nullptr);
  grant(R"({"success":true,"uid":1001})");
  ASSERT_TRUE(recwndtest::click(w, "sharePickerStart"));
  ASSERT_TRUE(qortest::waitFor([&] { return share_->shareIsRunning(); }));
  XUnmapWindow(windows_->display(), notes_);
  XSync(windows_->display(), False);
  qortest::runEventsFor(2 * QLShareTargets::kRefreshMs + 500);
  EXPECT_TRUE(share_->shareIsRunning());
  windows_->close(notes_);
  ASSERT_TRUE(qortest::waitFor([&] { return !share_->shareIsRunning(); }));
  EXPECT_TRUE(toasts_.contains(recwndtest::tr("QLScreenShareController", "共享的窗口已关闭，屏幕共享已结束")))
      << toasts_.join("|").toStdString();
  EXPECT_TRUE(participant_->log.has("hangup"));
  EXPECT_TRUE(waitRelease(1));
}

struct Refusal {
  const char* name;
  int status;
  const char* response;
  const char* message;
};

class ShareRefused : public ShareWindow, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ShareRefused, SaysWhyAndStartsNothing) {
  const Refusal r = GetParam();
  joinAs(1);
  QQuickWindow* w = pickNotes();
  ASSERT_NE(w, nullptr);
  QSignalSpy denied(share_, &QLScreenShareController::screenShareStartDenied);
  grant(r.response, r.status);
  ASSERT_TRUE(recwndtest::click(w, "sharePickerStart"));
  ASSERT_TRUE(qortest::waitFor([&] { return denied.count() == 1; }));
  QString message = recwndtest::tr("QLScreenShareController", r.message);
  if (message.contains("%1")) message = message.arg(r.status);
  EXPECT_TRUE(toasts_.contains(message)) << toasts_.join("|").toStdString();
  EXPECT_FALSE(share_->shareIsRunning());
  EXPECT_FALSE(participant_) << "no participant is made for a refused share";
  // The class window stays, its share button ready for another try.
  EXPECT_TRUE(w->isVisible());
  EXPECT_NE(recwndtest::shown(w, "shareButton"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareRefused,
    ::testing::Values(Refusal{"HeldByAnother", 200, R"({"success":false,"uid":2002})", "其他成员正在共享屏幕，请稍后再试"},
                      Refusal{"ServerError", 500, "", "未能获得屏幕共享权限（%1），请稍后再试"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

struct Sharer {
  const char* name;
  int role;
  bool paintAuth;
  bool available;
};

class ShareWho : public recwndtest::WindowCase, public ::testing::WithParamInterface<Sharer> {};

// A student shares only with the drawing right (losing it stops the share).
TEST_P(ShareWho, MayShare) {
  const Sharer c = GetParam();
  joinAs(c.role);
  cc_->currentUserDataItem()->setPaintAuth(c.paintAuth);
  QQuickWindow* w = open("QLMainClassWnd.qml");
  ASSERT_NE(w, nullptr);
  QQuickItem* button = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (button = recwndtest::shown(w, "shareButton")) != nullptr; }));
  EXPECT_EQ(button->property("available").toBool(), c.available);
  if (!c.available) {
    EXPECT_FALSE(button->property("tip").toString().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShareWho,
                         ::testing::Values(Sharer{"Teacher", 1, false, true}, Sharer{"StudentWithDrawingRight", 2, true, true},
                                           Sharer{"StudentWithout", 2, false, false}),
                         [](const ::testing::TestParamInfo<Sharer>& info) { return std::string(info.param.name); });

}  // namespace
