// The chat tab's new-message marker on the real class window (Xvfb), while
// the chat is not shown: every text for the chat page counts, the chat
// page's own unread report never lowers the count, and the texts wait for
// the page, which loads when the tab is first opened.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QJSValue>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "support/call_manager_fake.h"

namespace {

QQuickItem* markerItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = markerItem(c, name)) return found;
  return nullptr;
}

TEST(ClassWindowChatMarker, CountsTextsWhileTheChatIsHiddenAndKeepsThemForThePage) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  classwndtest::registerClassWindowTypes();
  QLGroupChatManager::registerQmlTypes();
  classwndtest::OwnDeviceManager devices;
  auto app = classwndtest::makeAppController();
  ASSERT_NE(classwndtest::teacherWithStudent(*app, *cm, false), nullptr);
  QLGroupChatManager* chat = app->groupChatMgr();
  ASSERT_NE(chat, nullptr);
  {
    QQmlApplicationEngine engine;
    QQuickWindow* win = classwndtest::loadWindow(engine, app.get(), "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    QQuickItem* panel = markerItem(win->contentItem(), "classSidePanel");
    QQuickItem* tab = markerItem(win->contentItem(), "chatTab");
    ASSERT_TRUE(panel && tab);
    auto count = [&] { return tab->property("count").toInt(); };
    EXPECT_EQ(count(), 0);

    struct Step {
      const char* what;
      int report;  // the page's unread report; -1: a text for the page
      int expected;
    };
    const Step steps[] = {
        {"a line", -1, 1},
        {"another line", -1, 2},
        {"the page reports one unread", 1, 2},
        {"the page reports five", 5, 5},
        {"a report of none", 0, 5},
    };
    int texts = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      if (s.report < 0)
        emit chat->recvDataAndSyncToJS(QStringLiteral(R"({"a":"speak","c":"im","p":{"content":"line %1"}})").arg(++texts));
      else
        emit chat->unreadMsgCountChanged(s.report);
      ASSERT_TRUE(qortest::waitFor([&] { return count() == s.expected; })) << count();
    }
    // The page is not loaded yet: both lines wait for it, in order.
    const QVariant backlog = panel->property("chatBacklog");
    const QVariantList kept = backlog.value<QJSValue>().toVariant().toList();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(kept[0].toString().contains("line 1"));
    EXPECT_TRUE(kept[1].toString().contains("line 2"));

    win->close();
    for (QObject* o : engine.rootObjects()) delete o;
  }
  app.reset();
  apitest::server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
