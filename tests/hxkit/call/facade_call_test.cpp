#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/facade_call.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

// SDL keeps a small audio driver allocation past the last device close when
// two devices open and close on different threads; it is SDL's own memory.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

// Two facades log in at the loopback API server, join one session through
// the signal relay (which plays the signalling server) and exchange board
// commands and app commands over a media relay that loses 20 % of what it
// forwards. Destroying one facade mid-call releases all it made.
TEST(FacadeCall, TwoHostsExchangeBoardAndAppCommandsAtTwentyPercentLoss) {
  hxtest::FacadeCall call(26);
  std::string error;
  auto& a = call.addHost(1201, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1202, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(5151, error)) << error;

  hxtest::LoopbackRelay::Faults faults;
  faults.drop = 0.2;
  call.mediaRelay().relay().setFaults(faults);

  constexpr int kCommands = 30;
  for (int i = 0; i < kCommands; ++i) {
    auto cmd = std::make_shared<ZRMWhiteboardCommand>();
    cmd->c = 2;
    cmd->eid = i;
    cmd->payload.assign(static_cast<size_t>(40 + i * 30), static_cast<uint8_t>(i));
    a.board->sendCommand(cmd);
  }
  const std::vector<std::string> appCommands = {"next-page", "raise-hand", ""};
  for (const auto& c : appCommands) a.manager()->broadcastCustomData(std::vector<uint8_t>(c.begin(), c.end()));

  ASSERT_TRUE(hxtest::waitUntil([&] { return b.board->count() == kCommands; }, 30000)) << b.board->count();
  const auto got = b.board->commands();
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(got[i]->eid, i);
    EXPECT_EQ(got[i]->uid, a.uid);
    EXPECT_EQ(got[i]->payload.size(), static_cast<size_t>(40 + i * 30));
  }
  for (const auto& t : b.board->threads()) EXPECT_EQ(t.rfind("QorVSNDispatch_", 0), 0u) << t;
  EXPECT_EQ(a.board->count(), 0u);

  ASSERT_TRUE(hxtest::waitUntil([&] { return b.delegate->appCommands().size() == appCommands.size(); }, 30000));
  const auto app = b.delegate->appCommands();
  for (size_t i = 0; i < appCommands.size(); ++i) {
    EXPECT_EQ(app[i].bytes, appCommands[i]);
    EXPECT_EQ(app[i].from, a.uid);
  }
  EXPECT_GT(call.mediaRelay().relay().stats().dropped, 0u);

  // A leaves in the middle of the call by destroying its facade.
  EXPECT_TRUE(call.destroyHost(a)) << "a's call manager, transport, engines or session survived";
  EXPECT_EQ(b.manager()->getCallState(), "InCall");
  // Its end reached the server before its transport closed.
  bool endSent = false;
  for (const auto& s : call.signalRelay().signals()) {
    endSent |= s.packet.is_object() && s.packet.value("f", int64_t{0}) == a.uid && s.packet.value("g", 0) == 9 &&
               s.packet.value("s", int64_t{0}) == 5151;
  }
  EXPECT_TRUE(endSent);
  EXPECT_TRUE(call.destroyHost(b));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000)) << "an audio device stayed open";
}

}  // namespace

namespace {

// A logged-in host uploads a log file to the API server's log endpoint.
TEST(FacadeCall, UploadLogReachesTheServer) {
  hxtest::FacadeCall call(27);
  std::string error;
  auto& a = call.addHost(1301, error);
  ASSERT_EQ(error, "");
  const std::string path = a.dir + "upload.log";
  {
    std::ofstream out(path);
    out << "line one\nline two\n";
  }
  std::promise<int> status;
  auto got = status.get_future();
  a.kit->uploadLog(path, [&status](int s) { status.set_value(s); });
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), 200);
  bool uploaded = false;
  for (const auto& r : call.server().api().requests()) uploaded |= !r.uploadMd5.empty();
  EXPECT_TRUE(uploaded);
}

}  // namespace

namespace {

// The fixture plays its devices' sound into a file of its own while it
// lives; afterwards the program's sound settings are what they were, set or
// not, so later tests in the same program play where they meant to.
TEST(FacadeCall, SoundOutputSettingsComeBackAfterTheFixture) {
  struct Case {
    const char* driver;  // null: not set
    const char* file;
  };
  const Case cases[] = {{nullptr, nullptr}, {"pulseaudio", nullptr}, {"disk", "/tmp/earlier-played.raw"}};
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  auto read = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string("=") + v : std::string("(unset)");
  };
  const std::string oldDriver = read("SDL_AUDIODRIVER"), oldFile = read("SDL_DISKAUDIOFILE");
  for (const Case& c : cases) {
    put("SDL_AUDIODRIVER", c.driver);
    put("SDL_DISKAUDIOFILE", c.file);
    const std::string driver = read("SDL_AUDIODRIVER"), file = read("SDL_DISKAUDIOFILE");
    {
      hxtest::FacadeCall call(28);
      EXPECT_EQ(read("SDL_AUDIODRIVER"), "=disk");
      EXPECT_NE(read("SDL_DISKAUDIOFILE"), file);
    }
    EXPECT_EQ(read("SDL_AUDIODRIVER"), driver);
    EXPECT_EQ(read("SDL_DISKAUDIOFILE"), file);
  }
  put("SDL_AUDIODRIVER", oldDriver == "(unset)" ? nullptr : oldDriver.c_str() + 1);
  put("SDL_DISKAUDIOFILE", oldFile == "(unset)" ? nullptr : oldFile.c_str() + 1);
}

}  // namespace
