#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/utils/QLSharedQObject.h"

using nlohmann::json;

namespace {

struct ReceiverEmitEvent : QEvent {
  static QEvent::Type kind() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit ReceiverEmitEvent(std::function<void()> f) : QEvent(kind()), emitter(std::move(f)) {}
  std::function<void()> emitter;
};

// Any peer can send these: one forged-sender line in 64 reaches the log.
bool sampleForgedLog() {
  static std::atomic<unsigned> n{0};
  return n.fetch_add(1) % 64 == 0;
}

}  // namespace

std::shared_ptr<QLClassMainCtrlWebNativeCaller> QLClassMainCtrlWebNativeCaller::create() {
  return qlShareQObject(new QLClassMainCtrlWebNativeCaller());
}

void QLClassMainCtrlWebNativeCaller::post(std::function<void()> emitter) {
  auto* e = new ReceiverEmitEvent(std::move(emitter));
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLClassMainCtrlWebNativeCaller::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);
  if (e->type() != ReceiverEmitEvent::kind()) return QObject::event(e);
  static_cast<ReceiverEmitEvent*>(e)->emitter();
  return true;
}

void QLClassMainCtrlWebNativeCaller::onReceiveProtocol(const QString& text, int64_t senderUid) {
  try {
    const std::string utf8 = text.toStdString();
    const json doc = json::parse(utf8);
    const auto textOf = [&doc](const char* key) -> std::string {
      if (!doc.is_object()) return std::string();
      const auto it = doc.find(key);
      if (it == doc.end()) return std::string();
      return it->get<std::string>();  // another type is a JSON error
    };
    const std::string c = textOf("c");
    const std::string a = textOf("a");
    if (a == "rh") {
      LOGFMTD("receive handup app command content json: %s", utf8.c_str());
      const std::string uid = doc.at("remote").at("uid").get<std::string>();
      // Only the student itself raises its hand: checked before its fields are read.
      if (uid != std::to_string(senderUid)) {
        if (sampleForgedLog())
          LOGFMTW("[%s] hand-up for another member dropped (sender %lld)",
                  "QLClassMainCtrlWebNativeCaller::onReceiveProtocol", static_cast<long long>(senderUid));
      } else {
        const json& p = doc.at("p").at("handUp");
        int64_t handUp = 0;
        if (p.is_boolean())
          handUp = p.get<bool>() ? 1 : 0;
        else
          handUp = qljson::requireNumber<int64_t>(p, "QLClassMainCtrlWebNativeCaller::onReceiveProtocol", "handUp");
        const QString quid = QString::fromStdString(uid);
        const bool up = handUp == 1;
        post([this, quid, up] { emit studentHundup(quid, up); });
      }
    } else if (c == "ds") {
      if (a == "sw") {
        post([this] { emit seatAreaInDesktopVisibleReceived(true); });
      } else if (a == "hw") {
        const int64_t wid =
            qljson::requireMember<int64_t>(doc, "wid", "QLClassMainCtrlWebNativeCaller::onReceiveProtocol");
        if (wid == kSeatAreaWid) post([this] { emit seatAreaInDesktopVisibleReceived(false); });
      }
    }
  } catch (const std::exception&) {
    // Not JSON or a field of another type: only forwarded.
  }
  post([this, text] { emit appProtocolReceived(text); });
}
