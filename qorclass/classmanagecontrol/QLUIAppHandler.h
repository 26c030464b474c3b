#pragma once
// The host side of the media library's UI questions: how large the user
// interface is, whether the application is in the background, and where
// each remote user's video is shown. QML reports the size; the video
// rectangles come from the main window's "queryDisplaygUsersUIInfo". The
// library asks on its threads, the questions are answered on the GUI thread
// and every answer is handed back on the library's shared queue.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"

class QQmlApplicationEngine;

class QLUIAppHandler : public QObject, public ZRMUIApplication {
  Q_OBJECT

 public:
  using EngineSource = std::function<QQmlApplicationEngine*()>;

  // application: the application object, whose engine holds the main
  // window; engine tells which engine that is (empty: no window, so no
  // displayed-users answer).
  explicit QLUIAppHandler(QObject* application, EngineSource engine = nullptr);
  ~QLUIAppHandler() override;

  // Before the first question (GUI thread).
  void setEngineSource(EngineSource engine) { engine_ = std::move(engine); }
  QObject* application() const { return application_; }
  // How many displayed-users answers were handed to the library.
  int displayedAnswers() const { return displayedAnswers_.load(); }

  // The library's questions (its threads).
  void getUISize(std::function<void(int, int)> completion) override;
  void isBackground(std::function<void(bool)> completion) override;
  void getDisplayedUserVideoInfo(const std::vector<int64_t>& toCheckUsers,
                                 ZRMUIApplication::DisplayedCallback completion) override;

 signals:
  void _reqGetUISize(std::function<void(int,int)> completion);
  void _reqGetBackgroundState(std::function<void(bool)> completion);
  void _reqGetDisplayedUserVideoInfo(std::vector<int64_t> toCheckUsers,
                                     std::function<void(std::shared_ptr<std::vector<ZRMMemberUIStruct>>,std::vector<int64_t>)> completion);

 public slots:
  void updateUISize(int width, int height);
  void updateUIWidth(int width);
  void updateUIHeight(int height);
  void updateUIBackgroundState(bool b);

 private slots:
  void _getDisplayUsersInfoFromView(std::vector<int64_t> toCheckUsers,
                                    std::function<void(std::shared_ptr<std::vector<ZRMMemberUIStruct>>,std::vector<int64_t>)> completion);

 protected:
  bool event(QEvent* e) override;

 private:
  void toOwnThread(std::function<void()> handle);
  void answerUISize(std::function<void(int, int)> completion);
  void answerBackgroundState(std::function<void(bool)> completion);

  // Written on the GUI thread, read by the answers on the library's queue;
  // shared with the answers still queued, which may outlive the handler.
  struct State {
    std::atomic<int> uiWidth{-1};
    std::atomic<int> uiHeight{-1};
    std::atomic<bool> isBackground{true};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  QObject* application_;
  EngineSource engine_;
  std::atomic<int> displayedAnswers_{0};
};
