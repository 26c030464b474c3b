#pragma once
// The class chat's routing table: messages from the chat page and from other
// members, what each reaches on the client that gets it, and the debug line
// the chat manager writes. Run on one client (handed to the manager) and
// between two clients (the page rows typed on the teacher's client, the
// member rows sent by it over the class to a student's client).
#include <QStringList>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"

namespace chat_rows {

// The manager's debug lines.
constexpr const char* kPhotoLine = "parseOutlookPhoto-url: https://h/p.png";
constexpr const char* kPageFailed = "[QLGroupChatManager::handleTransmitJSData] parse json failed.";
constexpr const char* kMemberFailed = "[QLGroupChatManager::handleTransmitSyncData] parse json failed.";

struct Row {
  const char* name;
  bool fromPage;
  const char* text;
  int toPage, photos, notices, unread, frames, logouts;
  QStringList kicks;  // "param|ip|device|time"
  const char* debug;  // the debug line written, or null for none
};

// On a student's client.
inline std::vector<Row> routingRows() {
  return {
      {"page speak", true, R"({"a":"speak","c":"im","p":{"t":"hi"}})", 1, 0, 0, 0, 1, 0, {}, nullptr},
      {"page speak, other channel", true, R"({"a":"speak","c":"x","p":{}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"page speak without p", true, R"({"a":"speak","c":"im"})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"page file", true, R"({"a":"file","c":"im","p":{"url":"https://h/p.png"}})", 0, 1, 0, 0, 0, 0, {}, kPhotoLine},
      {"page file without url", true, R"({"a":"file","c":"im","p":{}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"page notice", true, R"({"a":"notice","c":"im","p":{"content":"n1"}})", 0, 0, 1, 0, 0, 0, {}, nullptr},
      {"page sy with 0", true, R"({"a":"sy","c":"im","p":{"totalUnreadCount":0}})", 0, 0, 0, 1, 0, 0, {}, nullptr},
      {"page sy without count", true, R"({"a":"sy","c":"im","p":{}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"te 867, any channel", true, R"({"a":"te","c":"zz","p":{"status":867}})", 0, 0, 0, 0, 0, 1, {}, nullptr},
      {"te 869 with msg", true, R"({"a":"te","c":"im","p":{"status":869,"msg":{"ip":"9"}}})", 0, 0, 0, 0, 0, 0,
       {"sdk/kick|||0"}, nullptr},
      {"te 870", true, R"({"a":"te","c":"","p":{"status":870}})", 0, 0, 0, 0, 0, 0, {"sdk/kick|||0"}, nullptr},
      {"te 871 with msg", true,
       R"({"a":"te","c":"im","p":{"status":871,"msg":{"deviceName":"PC","ip":"1.2.3.4","kickTime":1765000000123}}})",
       0, 0, 0, 0, 0, 0, {"sdk/kick|1.2.3.4|PC|1765000000123"}, nullptr},
      {"te 871 without msg", true, R"({"a":"te","c":"im","p":{"status":871}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"te 871 msg lacking kickTime", true, R"({"a":"te","p":{"status":871,"msg":{"deviceName":"PC","ip":"1"}}})",
       0, 0, 0, 0, 0, 0, {}, nullptr},
      {"te other status", true, R"({"a":"te","c":"im","p":{"status":500}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"te status as text", true, R"({"a":"te","c":"im","p":{"status":"867"}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"member speak", false, R"({"a":"speak","c":"im","p":{}})", 1, 0, 0, 0, 0, 0, {}, nullptr},
      {"member notice", false, R"({"a":"notice","c":"im","p":{}})", 1, 0, 0, 0, 0, 0, {}, nullptr},
      {"member power to a student", false, R"({"a":"power","c":"im","p":{}})", 1, 0, 0, 0, 0, 0, {}, nullptr},
      {"member sy", false, R"({"a":"sy","c":"im","p":{"totalUnreadCount":5}})", 0, 0, 0, 1, 0, 0, {}, nullptr},
      {"member file", false, R"({"a":"file","c":"im","p":{"url":"https://h/p.png"}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"member te", false, R"({"a":"te","c":"im","p":{"status":867}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"member speak, other channel", false, R"({"a":"speak","c":"ds","p":{}})", 0, 0, 0, 0, 0, 0, {}, nullptr},
      {"page text not JSON", true, "{{", 0, 0, 0, 0, 0, 0, {}, kPageFailed},
      {"page url a number", true, R"({"a":"file","c":"im","p":{"url":5}})", 0, 0, 0, 0, 0, 0, {}, kPageFailed},
      {"page te 871 kickTime a text", true,
       R"({"a":"te","c":"im","p":{"status":871,"msg":{"deviceName":"PC","ip":"1","kickTime":"x"}}})", 0, 0, 0, 0, 0,
       0, {}, kPageFailed},
      {"member text not JSON", false, "[1", 0, 0, 0, 0, 0, 0, {}, kMemberFailed},
      {"member channel a number", false, R"({"a":"speak","c":3,"p":{}})", 0, 0, 0, 0, 0, 0, {}, kMemberFailed},
  };
}

// What a client did with the chat page's messages and the other members'.
struct Seen {
  QStringList page;  // every text the chat page got
  int photos = 0, notices = 0, unread = 0, logouts = 0;
  QStringList kicks;  // "param|ip|device|time"
};

// The app controller's logout and kick hooks, noting into seen.
inline QLAppController::Hooks seenHooks(Seen& seen) {
  QLAppController::Hooks hooks;
  hooks.sdkLogout = [&seen] { ++seen.logouts; };
  hooks.kickOut = [&seen](const QString& param, const QString& ip, const QString& device, qint64 t) {
    seen.kicks << QStringLiteral("%1|%2|%3|%4").arg(param, ip, device).arg(t);
  };
  return hooks;
}

// The chat manager's page texts, photos, notices and unread counts, noted
// into seen.
inline void watchChat(QLGroupChatManager* chat, Seen& seen) {
  QObject::connect(chat, &QLGroupChatManager::recvDataAndSyncToJS, [&seen](const QString& t) { seen.page << t; });
  QObject::connect(chat, &QLGroupChatManager::photoUrlRefreshed, [&seen] { ++seen.photos; });
  QObject::connect(chat, &QLGroupChatManager::noticeBoardOpened, [&seen] { ++seen.notices; });
  QObject::connect(chat, &QLGroupChatManager::unreadMsgCountChanged, [&seen](int n) { seen.unread += n; });
}

}  // namespace chat_rows
