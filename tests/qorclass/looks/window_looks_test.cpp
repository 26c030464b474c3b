// The client's windows as a person sees them, on a real X server: the class
// window as teacher and as student (also with its leave and end questions
// open; its clock frozen), the home, login and splash windows at 1280x720
// and 1920x1080, the class-ended message and the kick-out notice at the size
// the client opens them, each in Chinese and in English. Every visible text
// is laid out with the font the item resolves to (fallbacks included) and
// must have a glyph for each of its characters, no text is cut short, no
// visible item reaches outside the window, and an English window shows no
// Chinese (its members have English names there). The screenshots are kept
// in the test artifacts folder, under "looks/".
#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFont>
#include <QGlyphRun>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "support/call_manager_fake.h"
#include "support/qt/qt_wait.h"

namespace {

using nlohmann::json;

enum class Role { None, Teacher, Student };

struct LookCase {
  const char* name;
  const char* file;
  Role role;
  // Brings the shown window into the state to look at; empty: as loaded.
  std::function<bool(QQuickWindow*)> prepare;
  int width;
  int height;
  int language;  // 0 Chinese, 1 English
};

std::string caseName(const LookCase& c) {
  return std::string(c.name) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         (c.language == 0 ? "_zh" : "_en");
}

void PrintTo(const LookCase& c, std::ostream* os) { *os << caseName(c); }

std::vector<LookCase> allCases() {
  struct Window {
    const char* name;
    const char* file;
    Role role;
    std::function<bool(QQuickWindow*)> prepare;
    // Dialog windows at the size the client opens them; the others at both
    // screen sizes.
    QSize dialogSize;
  };
  // A question of the class window's top bar, asked.
  auto ask = [](const char* method) {
    return [method](QQuickWindow* w) {
      QObject* controls = w->findChild<QObject*>("leaveControls");
      return controls && QMetaObject::invokeMethod(controls, method);
    };
  };
  // The message window with a class-ended text.
  auto message = [](QQuickWindow* w) {
    return w->setProperty("message", QCoreApplication::translate("QLRouteMgr", "教室已被老师关闭"));
  };
  const Window windows[] = {
      {"class_teacher", "QLMainClassWnd.qml", Role::Teacher, {}},
      {"class_teacher_end", "QLMainClassWnd.qml", Role::Teacher, ask("confirmEnd")},
      {"class_student", "QLMainClassWnd.qml", Role::Student, {}},
      {"class_student_leave", "QLMainClassWnd.qml", Role::Student, ask("confirmLeave")},
      {"home", "QLClassroomWnd.qml", Role::None, {}},
      {"login", "QLLoginWnd.qml", Role::None, {}},
      {"splash", "QLSplashWnd.qml", Role::None, {}},
      {"class_ended", "QLMessageWnd.qml", Role::None, message, {440, 220}},
      {"kickout", "QLKickoutWnd.qml", Role::None, {}, {420, 220}},
  };
  const std::vector<QSize> sizes = {{1280, 720}, {1920, 1080}};
  std::vector<LookCase> out;
  for (const Window& w : windows)
    for (const QSize& s : w.dialogSize.isValid() ? std::vector<QSize>{w.dialogSize} : sizes)
      for (int language : {0, 1}) out.push_back({w.name, w.file, w.role, w.prepare, s.width(), s.height(), language});
  return out;
}

// Every item under root, through the item tree.
void collectItems(QQuickItem* item, std::set<QQuickItem*>& out) {
  if (!item || !out.insert(item).second) return;
  for (QQuickItem* c : item->childItems()) collectItems(c, out);
}

// Shown: visible with no transparent ancestor.
bool shown(const QQuickItem* item) {
  if (!item->isVisible()) return false;
  for (const QQuickItem* i = item; i; i = i->parentItem())
    if (i->opacity() <= 0.0) return false;
  return true;
}

bool isText(const QQuickItem* item) { return item->inherits("QQuickText"); }

// Where an item is, for the messages.
std::string describe(const QQuickItem* item) {
  std::string s = item->metaObject()->className();
  if (!item->objectName().isEmpty()) s += " '" + item->objectName().toStdString() + "'";
  const QString text = item->property("text").toString();
  if (!text.isEmpty()) s += " \"" + text.left(40).toStdString() + "\"";
  return s;
}

// The characters of text the font (through its fallbacks) has no glyph for.
QString missingGlyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  QString missing;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QVector<quint32> glyphs = run.glyphIndexes();
    if (std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end()) {
      // The run's characters: those the run's font lacks.
      const QRawFont raw = run.rawFont();
      for (uint cp : text.toUcs4())
        if (!QChar::isSpace(cp) && !raw.supportsCharacter(cp) && !missing.contains(QString::fromUcs4(&cp, 1)))
          missing += QString::fromUcs4(&cp, 1);
    }
  }
  return missing;
}

// Han characters and the CJK punctuation and full-width forms.
bool hasChinese(const QString& text) {
  for (uint cp : text.toUcs4())
    if ((cp >= 0x3000 && cp <= 0x303f) || (cp >= 0x3400 && cp <= 0x9fff) || (cp >= 0xff00 && cp <= 0xffef)) return true;
  return false;
}

struct Findings {
  std::vector<std::string> boxes, cut, outside, chinese;
  int texts = 0;
};

Findings inspect(QQuickWindow* win) {
  Findings f;
  // The window's items, and the pop-ups' (they belong to the object tree).
  std::set<QQuickItem*> all;
  collectItems(win->contentItem(), all);
  for (QQuickItem* i : win->findChildren<QQuickItem*>()) collectItems(i, all);
  std::vector<QQuickItem*> items;
  for (QQuickItem* i : all)
    if (shown(i)) items.push_back(i);
  const QRectF frame(0, 0, win->width(), win->height());
  for (QQuickItem* item : items) {
    if (item->width() <= 0 || item->height() <= 0) continue;
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Half a pixel for rounding.
    if (!frame.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r))
      f.outside.push_back(describe(item) + " at " + std::to_string(int(r.x())) + "," + std::to_string(int(r.y())) +
                          " " + std::to_string(int(r.width())) + "x" + std::to_string(int(r.height())));
    if (!isText(item)) continue;
    const QString text = item->property("text").toString();
    if (text.trimmed().isEmpty()) continue;
    ++f.texts;
    const QString missing = missingGlyphs(text, item->property("font").value<QFont>());
    if (!missing.isEmpty()) f.boxes.push_back(describe(item) + " lacks \"" + missing.toStdString() + "\"");
    if (item->property("truncated").toBool()) f.cut.push_back(describe(item));
    if (hasChinese(text)) f.chinese.push_back(describe(item));
  }
  return f;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

// The picture's time.
constexpr int64_t kNowMs = 1765000000000ll;

// The class's names in the window's language.
struct Names {
  const char* teacher;
  const char* student;
  const char* className;
};
const Names kNames[] = {{"王老师", "李同学", "八年级物理：浮力"}, {"Ms Wang", "Li Lei", "Physics 8: buoyancy"}};

// A class of the teacher 1000 with the student 2001 in it, seen by own.
QLClassManCtlController* classOf(QLAppController& app, hxtest::RecordingCallManager& cm, int64_t own,
                                 const Names& names) {
  const json members{{"teacher", {{"uid", 1000}, {"nickname", names.teacher}}},
                     {"members", json::array({{{"uid", 2001}, {"nickname", names.student}}})}};
  apitest::server().script("GET", "/edu_appserver/classroom/members/7001", apitest::ok(members.dump()));
  auto session = app.getClassroomSession();
  session->setSessionId(7001);
  session->setClassroomNum(860731942);
  session->setTeacherUid(1000);
  QLClassManCtlController* cc = app.classManCtlController();
  cc->courseDataItem()->setClassroomName(QString::fromUtf8(names.className));
  // 42 min 5 s into the class (the clock is frozen for the picture).
  cc->courseDataItem()->setStartTime(kNowMs - 2525000);
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001};
  cm.callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7001); });
  const int role = own == 1000 ? QLUserDataItem::ROLE_TEACHER : QLUserDataItem::ROLE_STUDENT;
  const bool known = qortest::waitFor([&] {
    auto* s = cc->findStudentByUid("2001");
    return s && s->name() == QString::fromUtf8(names.student) && cc->currentUserRole() == role;
  });
  return known ? cc : nullptr;
}

class WindowLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(WindowLooks, NoBoxesNoCutTextNothingOutside) {
  const LookCase c = GetParam();
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(c.role == Role::Student ? 2001 : 1000);
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  QLSettings::instance()->setAutoLanguage(false);
  QLSettings::instance()->setLanguageType(c.language);
  ASSERT_EQ(QLSettings::instance()->languageType(), c.language);
  QLClock::freeze(uint64_t(kNowMs));
  QLWebNativeProtocol::setServerOffsetSource([] { return uint64_t(0); });
  struct Unfreeze {
    ~Unfreeze() {
      QLWebNativeProtocol::setServerOffsetSource(nullptr);
      QLClock::unfreeze();
    }
  } unfreeze;
  auto app = classwndtest::makeAppController();
  std::shared_ptr<ClassViewModel> vm;
  if (c.role != Role::None) {
    app->addDelegatesToCallManager();
    ASSERT_NE(classOf(*app, *cm, c.role == Role::Student ? 2001 : 1000, kNames[c.language]), nullptr);
    vm = app->classViewModel();
    ASSERT_NE(vm, nullptr);
    vm->updateClassroomDuration();
  }

  {
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("qlSettings", QLSettings::instance());
    if (vm) engine.rootContext()->setContextProperty("viewModel", vm.get());
    QQuickWindow* win = classwndtest::loadWindow(engine, app.get(), c.file);
    ASSERT_NE(win, nullptr);
    win->setMinimumSize(QSize(0, 0));
    win->setGeometry(0, 0, c.width, c.height);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed() && win->width() == c.width; }));
    if (c.prepare) {
      ASSERT_TRUE(c.prepare(win));
    }
    // Laid out and drawn: two frames at the final size.
    QImage shot;
    ASSERT_TRUE(qortest::waitFor([&] {
      shot = win->grabWindow();
      return shot.width() == c.width && shot.height() == c.height;
    }));
    qortest::runEventsFor(200);
    shot = win->grabWindow();
    const QString dir = qortest::artifactsDir() + "/looks";
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/" + QString::fromStdString(caseName(c)) + ".png"));

    const Findings f = inspect(win);
    // The window drew its texts (the splash has two).
    EXPECT_GE(f.texts, 2);
    EXPECT_TRUE(f.boxes.empty()) << "missing glyphs:" << joined(f.boxes);
    EXPECT_TRUE(f.cut.empty()) << "cut texts:" << joined(f.cut);
    EXPECT_TRUE(f.outside.empty()) << "outside the window:" << joined(f.outside);
    if (c.language == 1) {
      EXPECT_TRUE(f.chinese.empty()) << "Chinese in the English window:" << joined(f.chinese);
    }
    win->close();
    for (QObject* o : engine.rootObjects()) delete o;
  }
  vm.reset();
  app.reset();
  QLWebNativeCallerManager::destroyInstance();
  apitest::server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowLooks, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<LookCase>& info) { return caseName(info.param); });

}  // namespace
