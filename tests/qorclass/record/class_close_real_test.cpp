// Closing a class through the class window's view model while the teacher
// records locally and shares the screen, with the real recording and
// screen-share controllers behind it (the library's recorder, share
// participant and call manager are the recording stand-ins): the recorder
// stops and reports, the share ends and its authority is released, the call
// is hung up and the application server gets the leave (or the end).
#include "qorclass/record/record_case.h"
#include "qorclass/viewmodels/ClassViewModel.h"

namespace {

using namespace rectest;

class CloseWhileRecordingAndSharing : public RecordCase {
 protected:
  void closeAndCheck(bool endClass, const std::string& serverPath) {
    server().script("POST", "/edu_appserver/classroom/leave", apitest::ok());
    server().script("POST", "/edu_appserver/classroom/end", apitest::ok());
    server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
    joinAs(1);
    std::shared_ptr<ClassViewModel> vm = app_->classViewModel();
    ASSERT_NE(vm, nullptr);

    // The teacher records locally; the recorder reports the start.
    rec_->setLocalRecordParm(1);
    ASSERT_TRUE(rec_->requestStartRecording());
    auto recorder = lastRecorder();
    ASSERT_NE(recorder, nullptr);
    recorder->reportStarted(1);
    ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording() && vm->isRecording(); }));
    ASSERT_TRUE(apitest::waitArrived(kRecordState, 1));

    // And shares the screen.
    grant(R"({"success":true,"uid":1001})");
    QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
    ASSERT_TRUE(share_->startScreenShare());
    ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
    ASSERT_TRUE(share_->shareIsRunning());
    ASSERT_FALSE(participant_->log.has("hangup"));

    QSignalSpy stopped(share_, &QLScreenShareController::screenShareStoped);
    vm->closeClass(endClass);

    // The recorder was told to stop and the record state reported off.
    EXPECT_TRUE(recorder->log.has("stop"));
    EXPECT_FALSE(rec_->curRecordStatus());
    ASSERT_TRUE(apitest::waitArrived(kRecordState, 2));
    EXPECT_EQ(bodies(kRecordState).back().value("control", -1), 0);
    // Its stop report clears the window's recording mark.
    recorder->reportStopped(3);
    EXPECT_TRUE(qortest::waitFor([&] { return !rec_->isReccording() && !vm->isRecording(); }));
    // The share ended: the participant hung up and the authority went back.
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(share_->shareIsRunning());
    EXPECT_TRUE(participant_->log.has("hangup"));
    EXPECT_TRUE(waitRelease(1));
    // The call is hung up and the server gets the leave (or the end).
    EXPECT_GE(cm_->count("hangup"), 1u);
    EXPECT_TRUE(apitest::waitArrived(serverPath, 1));
    EXPECT_TRUE(vm->closingActively());
  }
};

TEST_F(CloseWhileRecordingAndSharing, LeavingStopsTheRecorderAndTheShareAndTellsTheServer) {
  closeAndCheck(false, "/edu_appserver/classroom/leave");
}

TEST_F(CloseWhileRecordingAndSharing, EndingForEverybodyStopsTheRecorderAndTheShareAndTellsTheServer) {
  closeAndCheck(true, "/edu_appserver/classroom/end");
}

}  // namespace
