// Elements shared between the receive path, a reader on another thread and
// a sender calling toData: every field access goes through the element's
// lock (ThreadSanitizer checks it).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wb_fixture.h"

namespace {

using nlohmann::json;

TEST(BoardThreads, ReceiveReadAndSerialiseTheSameElements) {
  wbtest::LogSink log;
  auto board = std::make_shared<wbtest::TestBoard>(7, 42);
  constexpr int kRounds = 10000;
  constexpr int64_t kPeer = 900;
  std::atomic<bool> done{false};
  std::atomic<size_t> readerSeen{0}, wireBytes{0};

  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& e : board->totalElements()) {
        const auto snap = e->snapshot();
        readerSeen += snap.data.size() / 8 + (snap.isSelected() ? 1 : 0);
      }
      for (const auto& e : board->peerSelectedElements()) readerSeen += e->isSelectedBy(kPeer);
    }
  });
  std::thread sender([&] {
    while (!done.load()) {
      for (const auto& e : board->totalElements()) wireBytes += e->toData(true).size();
    }
  });

  for (int i = 0; i < kRounds; ++i) {
    const int32_t eid = i % 16;
    auto create = wbtest::command(1, kPeer, eid, i % 3 == 0 ? 1 : 10, i % 7 == 0 ? 1 : 0,
                                  {{"rx", i}, {"ry", i}, {"rw", 5}, {"rh", 5}, {"size", i % 9}});
    create->payload = wbtest::wirePoints({{0.001 * i, 0.5}});
    board->receiveCommand(create);
    board->receiveCommand(wbtest::command(
        2, kPeer, 0, 1, 0,
        {{"touch", i % 2 ? "move" : "end"},
         {"moved", {{{"eid", eid}, {"euid", kPeer}, {"ox", 0.001 * i}}}},
         {"unselected", {{{"eid", eid}, {"euid", kPeer}}}}}));
    if (i % 50 == 49) {
      board->receiveCommand(wbtest::command(3, kPeer, 0, 1, 0, {{"eids", {{{"eid", eid}, {"euid", kPeer}}}}}));
    }
  }
  done = true;
  reader.join();
  sender.join();
  EXPECT_GT(board->totalElementsCount(), 0u);
  EXPECT_GT(wireBytes.load(), 0u);
}

}  // namespace
