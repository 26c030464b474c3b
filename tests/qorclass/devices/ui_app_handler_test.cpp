// The answers to the media library's UI questions: asked from a thread of
// the test as the library does, answered from the values QML reported and
// from a main window whose "queryDisplaygUsersUIInfo" returns each case's
// value, and delivered on the library's shared queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "support/qt/qt_wait.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

struct Answer {
  std::mutex mu;
  int calls = 0;
  std::thread::id thread;
  bool onSharedQueue = false;
  int width = 0, height = 0;
  bool background = false;
  std::vector<ZRMMemberUIStruct> displayed;
  std::vector<int64_t> hidden;
  int count() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
};

// Runs fn on a thread of its own, as the library asks.
template <typename F>
void fromLibraryThread(F fn) {
  std::thread t(fn);
  t.join();
}

// Every task posted to the library's shared queue so far has run (the
// queue runs its tasks in order, one at a time).
void drainLibraryQueue() {
  std::atomic<bool> done{false};
  _post_to_normal_q_helper([&] { done = true; });
  ASSERT_TRUE(qortest::waitFor([&] { return done.load(); }));
}

std::unique_ptr<QQmlApplicationEngine> windowAnswering(const QString& expr, const QString& name = "applicationWindow") {
  auto engine = std::make_unique<QQmlApplicationEngine>();
  engine->loadData(QStringLiteral("import QtQml 2.15\nQtObject { objectName: \"%1\"\n"
                                  "function queryDisplaygUsersUIInfo() { return %2 } }")
                       .arg(name, expr)
                       .toUtf8());
  return engine;
}

class UIAppHandlerTest : public ::testing::Test {
 protected:
  // The library starts its dispatcher when it is registered.
  void SetUp() override { ZRMDispatch::sharedInst.init(2); }

  QQmlApplicationEngine* engine_ = nullptr;
  std::shared_ptr<QLUIAppHandler> handler_ =
      std::make_shared<QLUIAppHandler>(QCoreApplication::instance(), [this] { return engine_; });

  void askSize(Answer& a) {
    fromLibraryThread([&] {
      handler_->getUISize([&a](int w, int h) {
        std::lock_guard<std::mutex> g(a.mu);
        ++a.calls;
        a.width = w;
        a.height = h;
        a.thread = std::this_thread::get_id();
        a.onSharedQueue = ZRMDispatch::sharedInst.sharedQ().running_in_this_thread();
      });
    });
  }
  void askDisplayed(Answer& a, bool withCompletion = true) {
    fromLibraryThread([&] {
      ZRMUIApplication::DisplayedCallback cb;
      if (withCompletion)
        cb = [&a](std::shared_ptr<std::vector<ZRMMemberUIStruct>> d, std::vector<int64_t> h) {
          std::lock_guard<std::mutex> g(a.mu);
          ++a.calls;
          a.displayed = d ? *d : std::vector<ZRMMemberUIStruct>{};
          a.hidden = h;
          a.thread = std::this_thread::get_id();
        a.onSharedQueue = ZRMDispatch::sharedInst.sharedQ().running_in_this_thread();
        };
      handler_->getDisplayedUserVideoInfo({12, 13}, cb);
    });
  }
};

TEST_F(UIAppHandlerTest, SizeAndBackgroundFollowWhatQmlReported) {
  struct Step {
    const char* what;
    std::function<void(QLUIAppHandler&)> report;
    int width, height;
  } steps[] = {
      {"before any report", [](QLUIAppHandler&) {}, -1, -1},
      {"width alone", [](QLUIAppHandler& h) { h.updateUIWidth(1280); }, 1280, -1},
      {"height alone", [](QLUIAppHandler& h) { h.updateUIHeight(720); }, 1280, 720},
      {"both", [](QLUIAppHandler& h) { h.updateUISize(1920, 1080); }, 1920, 1080},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.report(*handler_);
    Answer a;
    askSize(a);
    ASSERT_TRUE(qortest::waitFor([&] { return a.count() == 1; }));
    EXPECT_EQ(a.width, s.width);
    EXPECT_EQ(a.height, s.height);
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_TRUE(a.onSharedQueue);
  }

  for (bool reported : {false, true}) {
    if (reported) handler_->updateUIBackgroundState(false);
    Answer a;
    fromLibraryThread([&] {
      handler_->isBackground([&a](bool b) {
        std::lock_guard<std::mutex> g(a.mu);
        ++a.calls;
        a.background = b;
        a.thread = std::this_thread::get_id();
        a.onSharedQueue = ZRMDispatch::sharedInst.sharedQ().running_in_this_thread();
      });
    });
    ASSERT_TRUE(qortest::waitFor([&] { return a.count() == 1; }));
    EXPECT_EQ(a.background, !reported);
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_TRUE(a.onSharedQueue);
  }
}

TEST_F(UIAppHandlerTest, SizeIsReadWhenTheAnswerRuns) {
  // The shared queue runs its tasks one after another: an answer queued
  // behind a held task sees the size reported meanwhile.
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  _post_to_normal_q_helper([&] { std::lock_guard<std::mutex> g(gate); });
  Answer a;
  handler_->updateUISize(100, 100);
  askSize(a);
  qortest::drainEvents();
  handler_->updateUISize(640, 480);
  hold.unlock();
  ASSERT_TRUE(qortest::waitFor([&] { return a.count() == 1; }));
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
}

TEST_F(UIAppHandlerTest, DisplayedUsersComeFromTheMainWindow) {
  struct Case {
    const char* what;
    QString expr;
    std::vector<std::vector<int64_t>> displayed;  // uid, x, y, w, h
    std::vector<int64_t> hidden;
  } cases[] = {
      {"uid as text", R"({displayedUsers: [{uid: "12", x: 0, y: 0, w: 320, h: 240}], willnotdisplayUsers: [13]})",
       {{12, 0, 0, 320, 240}}, {13}},
      {"uid as number, order kept",
       R"({displayedUsers: [{uid: 12, x: 5, y: 6, w: 7, h: 8}, {uid: "8090000000001", x: 1, y: 2, w: 3, h: 4}]})",
       {{12, 5, 6, 7, 8}, {8090000000001, 1, 2, 3, 4}}, {}},
      {"sizes wrap to 16 bits", R"({displayedUsers: [{uid: "1", x: -5, y: 40000, w: 70000, h: 240}]})",
       {{1, -5, 40000 - 65536, 4464, 240}}, {}},
      {"wrong types", R"({displayedUsers: [{uid: {a: 1}, x: "abc", y: null, w: true, h: []}], willnotdisplayUsers: ["7", "x"]})",
       {{0, 0, 0, 1, 0}}, {7, 0}},
      {"uid not a number", R"({displayedUsers: [{uid: "12abc", x: 1, y: 1, w: 1, h: 1}]})", {{0, 1, 1, 1, 1}}, {}},
      {"empty map still answers", "({})", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = windowAnswering(c.expr);
    ASSERT_EQ(engine->rootObjects().size(), 1);
    engine_ = engine.get();
    Answer a;
    askDisplayed(a);
    ASSERT_TRUE(qortest::waitFor([&] { return a.count() == 1; }));
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_TRUE(a.onSharedQueue);
    ASSERT_EQ(a.displayed.size(), c.displayed.size());
    for (size_t i = 0; i < c.displayed.size(); ++i) {
      const auto& d = a.displayed[i];
      EXPECT_EQ((std::vector<int64_t>{d.uid, d.x, d.y, d.w, d.h}), c.displayed[i]) << i;
    }
    EXPECT_EQ(a.hidden, c.hidden);
    engine_ = nullptr;
  }
}

TEST_F(UIAppHandlerTest, NoWindowOrNoResultMeansNoAnswer) {
  struct Case {
    const char* what;
    QString expr;
    QString name;
    bool engine;
    bool completion;
  } cases[] = {
      {"no engine", "({})", "applicationWindow", false, true},
      {"no window of that name", "({})", "otherWindow", true, true},
      {"null result", "null", "applicationWindow", true, true},
      {"undefined result", "undefined", "applicationWindow", true, true},
      {"no completion", "({displayedUsers: [{uid: 1}]})", "applicationWindow", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = windowAnswering(c.expr, c.name);
    engine_ = c.engine ? engine.get() : nullptr;
    Answer a;
    askDisplayed(a, c.completion);
    qortest::drainEvents();
    drainLibraryQueue();
    EXPECT_EQ(a.count(), 0);
    engine_ = nullptr;
  }
}

TEST_F(UIAppHandlerTest, TheLastWindowOfThatNameAnswers) {
  auto engine = windowAnswering(R"({displayedUsers: [{uid: 1}]})");
  engine->loadData(QByteArray("import QtQml 2.15\nQtObject { objectName: \"applicationWindow\"\n"
                              "function queryDisplaygUsersUIInfo() { return {displayedUsers: [{uid: 2}]} } }"));
  ASSERT_EQ(engine->rootObjects().size(), 2);
  engine_ = engine.get();
  Answer a;
  askDisplayed(a);
  ASSERT_TRUE(qortest::waitFor([&] { return a.count() == 1; }));
  ASSERT_EQ(a.displayed.size(), 1u);
  EXPECT_EQ(a.displayed[0].uid, 2);
  engine_ = nullptr;
}

TEST_F(UIAppHandlerTest, AQuestionPendingWhenTheHandlerGoesIsDropped) {
  Answer a;
  askSize(a);
  handler_.reset();  // the queued question dies with the handler
  qortest::drainEvents();
  drainLibraryQueue();
  EXPECT_EQ(a.count(), 0);
}

}  // namespace
