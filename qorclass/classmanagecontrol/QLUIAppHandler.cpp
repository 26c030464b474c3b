#include "qorclass/classmanagecontrol/QLUIAppHandler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QVariant>

#include "platform/log4z/log4z.h"
#include "qorclass/classmanagecontrol/QLClassManCtlCallDelegate.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

using DisplayedCompletion =
    std::function<void(std::shared_ptr<std::vector<ZRMMemberUIStruct>>, std::vector<int64_t>)>;

Q_DECLARE_METATYPE(std::function<void(int, int)>)
Q_DECLARE_METATYPE(std::function<void(bool)>)
Q_DECLARE_METATYPE(DisplayedCompletion)

namespace {

// A question on its way from the library's thread to the GUI thread. The
// hand-over is marked for the thread sanitizer (Qt's queue is not
// instrumented).
struct QuestionEvent : QEvent {
  static QEvent::Type eventType() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit QuestionEvent(std::function<void()> f) : QEvent(eventType()), handle(std::move(f)) {}
  std::function<void()> handle;
};

// A QML function's answer as plain variants (JS objects arrive wrapped).
QVariant plain(const QVariant& v) {
  if (v.userType() == qMetaTypeId<QJSValue>()) return v.value<QJSValue>().toVariant();
  return v;
}

}  // namespace

QLUIAppHandler::QLUIAppHandler(QObject* application, EngineSource engine)
    : application_(application), engine_(std::move(engine)) {
  qRegisterMetaType<std::vector<int64_t>>("std::vector<int64_t>");
  qRegisterMetaType<std::function<void(int, int)>>("std::function<void(int,int)>");
  qRegisterMetaType<std::function<void(bool)>>("std::function<void(bool)>");
  qRegisterMetaType<DisplayedCompletion>(
      "std::function<void(std::shared_ptr<std::vector<ZRMMemberUIStruct>>,std::vector<int64_t>)>");
  // Each request is handled on the thread this object lives on (the GUI
  // thread), later, whichever thread asked.
  connect(this, &QLUIAppHandler::_reqGetUISize, this,
          [this](std::function<void(int, int)> c) { toOwnThread([this, c] { answerUISize(c); }); },
          Qt::DirectConnection);
  connect(this, &QLUIAppHandler::_reqGetBackgroundState, this,
          [this](std::function<void(bool)> c) { toOwnThread([this, c] { answerBackgroundState(c); }); },
          Qt::DirectConnection);
  connect(this, &QLUIAppHandler::_reqGetDisplayedUserVideoInfo, this,
          [this](std::vector<int64_t> users, DisplayedCompletion c) {
            toOwnThread([this, users, c] { _getDisplayUsersInfoFromView(users, c); });
          },
          Qt::DirectConnection);
}

void QLUIAppHandler::toOwnThread(std::function<void()> handle) {
  auto* e = new QuestionEvent(std::move(handle));
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLUIAppHandler::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != QuestionEvent::eventType()) return QObject::event(e);
  static_cast<QuestionEvent*>(e)->handle();
  return true;
}

QLUIAppHandler::~QLUIAppHandler() = default;

void QLUIAppHandler::getUISize(std::function<void(int, int)> completion) { emit _reqGetUISize(std::move(completion)); }

void QLUIAppHandler::isBackground(std::function<void(bool)> completion) {
  emit _reqGetBackgroundState(std::move(completion));
}

void QLUIAppHandler::getDisplayedUserVideoInfo(const std::vector<int64_t>& toCheckUsers,
                                               ZRMUIApplication::DisplayedCallback completion) {
  emit _reqGetDisplayedUserVideoInfo(toCheckUsers, std::move(completion));
}

void QLUIAppHandler::updateUISize(int width, int height) {
  state_->uiWidth = width;
  state_->uiHeight = height;
}

void QLUIAppHandler::updateUIWidth(int width) { state_->uiWidth = width; }
void QLUIAppHandler::updateUIHeight(int height) { state_->uiHeight = height; }
void QLUIAppHandler::updateUIBackgroundState(bool b) { state_->isBackground = b; }

void QLUIAppHandler::answerUISize(std::function<void(int, int)> completion) {
  if (!completion) return;
  // The size is read when the answer runs, not now.
  _post_to_normal_q_helper([state = state_, completion] { completion(state->uiWidth.load(), state->uiHeight.load()); });
}

void QLUIAppHandler::answerBackgroundState(std::function<void(bool)> completion) {
  if (!completion) return;
  _post_to_normal_q_helper([state = state_, completion] { completion(state->isBackground.load()); });
}

void QLUIAppHandler::_getDisplayUsersInfoFromView(std::vector<int64_t> toCheckUsers, DisplayedCompletion completion) {
  Q_UNUSED(toCheckUsers);
  QQmlApplicationEngine* engine = engine_ ? engine_() : nullptr;
  if (!engine) return;
  QObject* window = nullptr;
  for (QObject* root : engine->rootObjects())
    if (root && root->objectName() == QLatin1String("applicationWindow")) window = root;
  if (!window) return;

  QVariant ret;
  if (!QMetaObject::invokeMethod(window, "queryDisplaygUsersUIInfo", Q_RETURN_ARG(QVariant, ret))) {
    LOGFMTW("[%s] the main window cannot answer", "QLUIAppHandler::_getDisplayUsersInfoFromView");
    return;
  }
  ret = plain(ret);
  if (!ret.isValid() || ret.isNull()) return;

  const QVariantMap map = ret.toMap();
  auto displayed = std::make_shared<std::vector<ZRMMemberUIStruct>>();
  for (const QVariant& entry : plain(map.value(QStringLiteral("displayedUsers"))).toList()) {
    const QVariantMap user = plain(entry).toMap();
    ZRMMemberUIStruct s;
    bool ok = false;
    const qlonglong uid = user.value(QStringLiteral("uid")).toString().toLongLong(&ok);
    s.uid = ok ? uid : 0;
    s.x = static_cast<int16_t>(user.value(QStringLiteral("x")).toInt());
    s.y = static_cast<int16_t>(user.value(QStringLiteral("y")).toInt());
    s.w = static_cast<int16_t>(user.value(QStringLiteral("w")).toInt());
    s.h = static_cast<int16_t>(user.value(QStringLiteral("h")).toInt());
    displayed->push_back(s);
  }
  std::vector<int64_t> hidden;
  for (const QVariant& id : plain(map.value(QStringLiteral("willnotdisplayUsers"))).toList())
    hidden.push_back(plain(id).toLongLong());

  if (!completion) return;
  displayedAnswers_.fetch_add(1);
  _post_to_normal_q_helper([completion, displayed, hidden] { completion(displayed, hidden); });
}
