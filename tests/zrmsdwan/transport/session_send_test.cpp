// Transport session, sending side: what reaches the relay for the engines'
// sends, repeated control datagrams, extra and late data copies, and NACK
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "session_support.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/metrix/metrix_engine_support.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using stest::umsg;
using stest::audioGroup;
using stest::bytesOf;
using stest::kA;
using stest::kAudioCtx;
using stest::kB;
using stest::kC;
using stest::kDataCtx;
using stest::kVideoCtx;



class SessionSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override { ASSERT_TRUE(a->registered()); }

  size_t atRelay(uint8_t type) const { return relay.receivedOfType(type).size(); }
  // Waits until the relay holds n datagrams of the type, then sends a marker
  // (an audio group) and waits for it, so that nothing more of the type is on
  // its way; returns the count.
  size_t settled(uint8_t type, size_t n) {
    hxtest::waitUntil([&] { return atRelay(type) >= n; }, 5000);
    const size_t before = atRelay(20);
    for (uint16_t i = 0; i < 4; ++i) a->session->sendAudioData(bytesOf(30, i), kAudioCtx, static_cast<uint16_t>(marker_++));
    hxtest::waitUntil([&] { return atRelay(20) > before; }, 5000);
    return atRelay(type);
  }
  void holdRepairRate(int rate) { ZRMMetrixTestAccess::holdRepairRate(*a->session->metrix(), rate); }

  hxtest::TurnRelay relay{3};
  stest::IoThreads io;
  std::unique_ptr<stest::Peer> a = std::make_unique<stest::Peer>(kA, std::vector<std::string>{relay.address()}, io.io);
  uint16_t marker_ = 40000;
};

TEST_F(SessionSend, AudioGroupsOfFour) {
  EXPECT_EQ(a->session->sendAudioData(bytesOf(40, 1), kAudioCtx, 10), 0);
  EXPECT_EQ(a->session->sendAudioData(bytesOf(40, 2), kAudioCtx, 11), 0);
  EXPECT_EQ(a->session->sendAudioData(bytesOf(40, 3), kAudioCtx, 12), 0);
  const int sent = a->session->sendAudioData(bytesOf(40, 4), kAudioCtx, 13);
  EXPECT_GE(sent, 6) << "4 source and at least 2 repair packets";
  EXPECT_EQ(a->session->sendAudioData(bytesOf(40, 5), kAudioCtx, 15), 0) << "a gap starts nothing";
  EXPECT_TRUE(hxtest::waitUntil([&] { return atRelay(20) >= static_cast<size_t>(sent); }, 5000));
}

TEST_F(SessionSend, MainKeyFramesAreLogged) {
  hxtest::LogCapture log;
  a->session->sendVideoData(bytesOf(3000, 1), kAudioCtx, 1, true, 1);
  EXPECT_FALSE(log.contains("sending iframe main video"));
  a->session->sendVideoData(bytesOf(3000, 1), kAudioCtx, 1, true, 0);
  EXPECT_TRUE(log.contains("sending iframe main video. raw size:3000, seqid:1,pkt cnt:"));
  EXPECT_TRUE(hxtest::waitUntil([&] { return atRelay(51) >= 6 && atRelay(31) >= 6; }, 5000));
}

// NACKs and key-frame requests go once, twice above repair rate 50, three
// times above 75.
TEST_F(SessionSend, ControlDatagramsRepeatWithTheRepairRate) {
  struct Case {
    int rate;
    size_t copies;
  };
  size_t nacks = 0, requests = 0;
  for (const Case c : {Case{50, 1}, Case{60, 2}, Case{80, 3}}) {
    holdRepairRate(c.rate);
    ZRMNackPacket n;
    n.seqid = static_cast<uint16_t>(c.rate);
    n.tries = 1;
    a->session->sendVideoNack(n, kB, false);
    a->session->askForIFrameFrom(kB, true);
    nacks += c.copies;
    requests += c.copies;
    EXPECT_EQ(settled(32, nacks), nacks) << c.rate;
    EXPECT_EQ(settled(53, requests), requests) << c.rate;
  }
  const auto got = relay.receivedOfType(32);
  EXPECT_EQ(got.back()->dest, static_cast<uint64_t>(kB));
}

// On a lossy uplink with room to spare, the first 2 (even seqid) or 3 (odd)
// packets of a data frame go out again 100 ms later.
TEST_F(SessionSend, ExtraDataCopies) {
  auto& m = *a->session->metrix();
  struct Case {
    uint16_t seqid;
    bool overPermit;
    size_t extra;
  };
  // Copies carry the same payload as the packet they repeat: copies per esi.
  auto copiesOf = [&](uint16_t seqid) {
    std::map<std::vector<uint8_t>, int> seen;
    std::map<uint16_t, int> copies;
    for (const auto& msg : relay.receivedOfType(60)) {
      auto p = ZRMRaptorPacket::initWithData(msg->payload);
      if (!p || p->seqid != seqid) continue;
      if (seen[std::vector<uint8_t>(msg->payload.begin(), msg->payload.end())]++ > 0) ++copies[p->esi];
    }
    return copies;
  };
  for (const Case c : {Case{7, false, 3}, Case{8, false, 2}, Case{9, true, 0}}) {
    if (c.overPermit) {
      ZRMMetrixTestAccess::setPermitBitrate(m, 1);
      m.countSent(30, 0, 60000);
      ASSERT_GE(a->session->realAndPermitRatio(), 1.1);
    }
    holdRepairRate(0);
    ZRMMetrixTestAccess::setRepairLossUp(m, 20);
    // Packets of 600 bytes: the socket sends no second copy of its own.
    a->session->sendData(bytesOf(2400, c.seqid), kAudioCtx, c.seqid);
    EXPECT_TRUE(hxtest::waitUntil([&] { return copiesOf(c.seqid).size() >= c.extra; }, 5000)) << c.seqid;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the 100 ms copies
    settled(60, 0);
    const auto copies = copiesOf(c.seqid);
    for (uint16_t esi = 0; esi < 4; ++esi)
      EXPECT_EQ(copies.count(esi) > 0, esi < c.extra) << "seqid " << c.seqid << " esi " << esi;
  }
}

// The last data datagram again after 1, 2, 4 (and uncounted between 2 and
// 7 s) seconds; the last unicast datagram at most three times.
TEST(SessionLateResend, Schedule) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(4);
  stest::IoThreads io(false);  // no session timer: the test drives the checks
  hxtest::ScopedTestClock clock;
  stest::Peer a(kA, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  auto count = [&](uint8_t t) { return relay.receivedOfType(t).size(); };

  ZRMMetrixTestAccess::holdRepairRate(*a.session->metrix(), 0);
  ZRMMetrixTestAccess::setRepairLossUp(*a.session->metrix(), 0);  // no extra copies
  a.session->sendData(bytesOf(2400, 1), kAudioCtx, 1);
  ASSERT_TRUE(hxtest::waitUntil([&] { return count(60) >= 4; }, 5000));
  // A lone last datagram waits 40 ms (library clock) for a partner.
  clock.advance(50);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t base = count(60);
  int64_t now = 50;
  struct Step {
    int64_t atMs;
    size_t sent;  // datagrams of type 60 since the frame
    int resends;
  };
  for (const Step s : {Step{1500, 1, 1}, Step{2500, 3, 2}, Step{3000, 4, 2}, Step{10000, 4, 2}}) {
    clock.advance(s.atMs - now);
    now = s.atMs;
    a.session->checkLastSendData();
    clock.advance(50);  // flushes a held datagram
    now += 50;
    EXPECT_EQ(a.session->dataResendCount(), s.resends) << s.atMs;
    EXPECT_TRUE(hxtest::waitUntil([&] { return count(60) >= base + s.sent; }, 5000)) << s.atMs;
  }
  // Counted and uncounted copies; the socket may send a lone datagram as a
  // pair of its own, so the wire holds at least these.
  EXPECT_GE(count(60), base + 4);

  a.session->sendUnicastData(bytesOf(2400, 2), kAudioCtx, 1, kB);
  ASSERT_TRUE(hxtest::waitUntil([&] { return count(62) >= 4; }, 5000));
  clock.advance(50);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t ubase = count(62);
  for (int i = 0; i < 12; ++i) {
    clock.advance(450);
    a.session->checkLastSendData();
    clock.advance(50);
  }
  EXPECT_EQ(a.session->unicastResendCount(), 3);
  // The last packet of the frame, sent once and again three times.
  auto copiesOfLast = [&] {
    const auto all = relay.receivedOfType(62);
    std::shared_ptr<ZRMRaptorPacket> last;
    for (size_t i = 0; i < ubase; ++i) {
      auto p = ZRMRaptorPacket::initWithData(all[i]->payload);
      if (p && (!last || p->esi > last->esi)) last = p;
    }
    size_t n = 0;
    for (const auto& m : all) n += last && m->payload == last->toData() ? 1 : 0;
    return n;
  };
  // (The socket may repeat a datagram of its own after a silent restart.)
  EXPECT_TRUE(hxtest::waitUntil([&] { return copiesOfLast() >= 4; }, 5000)) << copiesOfLast();
}

// A unicast frame is sent again only to its addressee.
TEST_F(SessionSend, UnicastNackFromSomeoneElse) {
  a->session->sendUnicastData(bytesOf(100, 3), kAudioCtx, 5, kB);
  const size_t sent = settled(62, 4);
  ZRMNackPacket n;
  n.seqid = 5;
  n.tries = 1;
  auto forged = umsg(63, kC, kA, n.toData());
  a->session->receivedUmsg(forged);
  EXPECT_EQ(settled(62, sent), sent);
  auto real = umsg(63, kB, kA, n.toData());
  a->session->receivedUmsg(real);
  EXPECT_GE(settled(62, 2 * sent), 2 * sent) << "a NACK without maps asks for every packet";
  EXPECT_EQ(relay.receivedOfType(62).back()->dest, static_cast<uint64_t>(kB));
}

TEST_F(SessionSend, VideoNackAnswersGoToTheAsker) {
  a->session->sendVideoData(bytesOf(3000, 1), kAudioCtx, 9, true, 0);
  const size_t sent = settled(31, 6);
  ZRMNackPacket n;
  n.seqid = 9;
  n.tries = 1;
  n.blockCount = 1;
  n.blockMaps = {0b1101};  // holds esi 0, 2, 3: sends 1 and the repair packets
  auto nack = umsg(32, kB, kA, n.toData());
  a->session->receivedUmsg(nack);
  const size_t answered = settled(31, sent + (sent - 3));
  EXPECT_GE(answered, sent + (sent - 3));
  EXPECT_EQ(relay.receivedOfType(31).back()->dest, static_cast<uint64_t>(kB));
  ZRMNackPacket malformed = n;
  malformed.tries = 99;
  auto bad = umsg(32, kB, kA, malformed.toData());
  a->session->receivedUmsg(bad);
  EXPECT_EQ(settled(31, answered), answered);
}

// A large data frame, and the NACK answer for all of it, leave in slices of
// kDataSliceDatagrams: one at once, the next only when the session's pacing
// timer fires (its io context runs only when the test runs it here). Sent as
// one burst, the 700-odd datagrams of a half-megabyte frame overflowed the
// receive buffers on the way, and so did the answers to those losses.
//
// Under the session the socket sends data datagrams in pairs under one seq,
// and a datagram left without a partner for kPendingFlushMs goes out twice
// under its seq. Which datagram of a slice is left alone depends on what the
// socket held before it: a late copy of the frame's last datagram (the
// session timer resends it while drive() runs) takes the first datagram of
// the NACK answer as its partner, and the last one of the slice then leaves
// with its twin; so does a datagram the sending thread left waiting longer
// than kPendingFlushMs (a busy machine). Twins are the socket's, not
// datagrams the pacing let through: the counts take each (seq, payload) once.
TEST(SessionPacing, LargeDataLeavesInSlices) {
  struct Case {
    const char* name;
    bool unicast;
    bool nack;      // count the answer to a NACK without maps (addressed to B) instead
    bool lateCopy;  // the socket holds a late copy for a partner when the answer starts
  };
  const size_t slice = ZRMTransportSession::kDataSliceDatagrams;
  const shared_const_buffer payload = bytesOf(512u << 10, 7);
  struct FlushWait {
    ~FlushWait() { ZRMUdpSocket::setPendingFlushMsForTest(0); }
  };
  for (const Case c :
       {Case{"broadcast frame", false, false, false}, Case{"unicast frame", true, false, false},
        Case{"NACK answer", false, true, false}, Case{"NACK answer after a late copy", false, true, true}}) {
    SCOPED_TRACE(c.name);
    FlushWait restore;
    ZRMDispatch::sharedInst.init(2);
    hxtest::TurnRelay relay(6);
    // What is counted here is what the session sends: a slice the relay's
    // thread is late to read (sanitizer, busy machine) must wait for it.
    relay.relay().growReceiveBuffer();
    stest::IoThreads io(false);
    stest::Peer a(kA, {relay.address()}, io.io);
    ASSERT_TRUE(a.registered());
    ZRMMetrixTestAccess::setRepairLossUp(*a.session->metrix(), 0);  // no extra copies
    // The frame's datagrams at the relay (for a NACK, those of the answer).
    // With twins: every datagram as the relay received it.
    auto wireWithTwins = [&] {
      auto all = relay.receivedOfType(c.unicast ? 62 : 60);
      if (c.nack) {
        all.erase(std::remove_if(
                      all.begin(), all.end(),
                      [](const std::shared_ptr<ZRMUdpMessage>& m) { return m->dest != static_cast<uint64_t>(kB); }),
                  all.end());
      }
      return all;
    };
    auto wire = [&] {
      std::set<std::pair<uint16_t, std::vector<uint8_t>>> seen;
      std::vector<std::shared_ptr<ZRMUdpMessage>> out;
      for (auto& m : wireWithTwins()) {
        if (seen.insert({m->seq, std::vector<uint8_t>(m->payload.begin(), m->payload.end())}).second) out.push_back(m);
      }
      return out;
    };
    auto count = [&] { return wire().size(); };
    // Runs the session's io context until no datagram has reached the relay
    // for a second (bounded): the pacing queue is empty then (the socket may
    // still hold a late copy for its partner).
    auto drive = [&] {
      size_t last = relay.relay().stats().received;
      auto changed = std::chrono::steady_clock::now();
      const auto end = changed + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end &&
             std::chrono::steady_clock::now() - changed < std::chrono::seconds(1)) {
        io.io->run_for(std::chrono::milliseconds(50));
        const size_t now = relay.relay().stats().received;
        if (now != last) {
          last = now;
          changed = std::chrono::steady_clock::now();
        }
      }
    };

    if (c.unicast) {
      a.session->sendUnicastData(payload, kDataCtx, 3, kB);
    } else {
      a.session->sendData(payload, kDataCtx, 3);
    }
    if (c.nack) {
      drive();
      if (c.lateCopy) {
        // A late copy drive() left waiting goes out meanwhile. This one is
        // held for a partner longer than the answer takes to start; the
        // answer's last datagram of the slice waits as long for its twin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ZRMUdpSocket::setPendingFlushMsForTest(1500);
        a.session->socket()->sendUmsg(std::make_shared<ZRMUdpMessage>(60, kA, stest::kSession, 0, bytesOf(1000, 8)));
      }
      ZRMNackPacket n;
      n.seqid = 3;
      n.tries = 1;
      auto nack = umsg(61, kB, kA, n.toData());
      a.session->receivedUmsg(nack);
    }
    EXPECT_TRUE(hxtest::waitUntil([&] { return count() >= slice; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), slice) << "the first slice, and nothing more while the timer cannot fire";
    if (c.lateCopy) {
      EXPECT_EQ(wireWithTwins().size(), slice + 1) << "the slice's last datagram and its twin";
      ZRMUdpSocket::setPendingFlushMsForTest(0);
    }

    // One session tick may fall in these 40 ms. When the frame went out more
    // than 2 s ago (a busy machine reached this point late) it sends up to
    // two late copies of the frame's last datagram under new seqs.
    io.io->run_for(std::chrono::milliseconds(40));
    EXPECT_LE(count(), slice * (40 / ZRMTransportSession::kDataSliceMs + 2) + 2);

    // In the end the rest is out too: the datagrams decode to the frame.
    drive();
    shared_const_buffer frame;
    hxtest::waitUntil(
        [&] {
          std::map<std::pair<int, int>, std::shared_ptr<ZRMRaptorPacket>> distinct;
          for (const auto& m : wire()) {
            if (auto p = ZRMRaptorPacket::initWithData(m->payload)) distinct[{p->sbn, p->esi}] = p;
          }
          std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;
          for (const auto& [key, p] : distinct) packets.push_back(p);
          frame = ZRMRaptor::decode(packets);
          return !frame.empty();
        },
        10000);
    ASSERT_EQ(frame.size(), 2 + kDataCtx.size() + payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 2 + kDataCtx.size()));
  }
}

// A video frame of more than a slice leaves in one burst; a data frame sent
// right behind it waits (on the session's pacing timer) for as long as the
// burst would take at the data's pace instead of sitting at its tail, where a
// full buffer on the way loses the whole small frame. Behind a frame of less
// than a slice, data leaves at once.
TEST(SessionPacing, DataWaitsOutAVideoBurst) {
  struct Case {
    const char* name;
    size_t videoBytes;
    bool dataAtOnce;
  };
  for (const Case c : {Case{"key frame of 60 KiB", 60u << 10, false}, Case{"frame of 3000 bytes", 3000, true}}) {
    SCOPED_TRACE(c.name);
    ZRMDispatch::sharedInst.init(2);
    hxtest::TurnRelay relay(8);
    relay.relay().growReceiveBuffer();
    stest::IoThreads io(false);  // the pacing timer fires only while the test runs the context
    stest::Peer a(kA, {relay.address()}, io.io);
    ASSERT_TRUE(a.registered());
    ZRMMetrixTestAccess::setRepairLossUp(*a.session->metrix(), 0);  // no extra copies
    a.session->sendVideoData(bytesOf(c.videoBytes, 1), kVideoCtx, 1, true, 0);
    a.session->sendData(bytesOf(300, 2), kDataCtx, 1);
    if (c.videoBytes > 3000) {
      ASSERT_TRUE(hxtest::waitUntil([&] { return relay.receivedOfType(31).size() > ZRMTransportSession::kDataSliceDatagrams; }, 5000));
    }
    if (c.dataAtOnce) {
      EXPECT_TRUE(hxtest::waitUntil([&] { return !relay.receivedOfType(60).empty(); }, 5000));
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(relay.receivedOfType(60).empty()) << "nothing of the data frame while its timer cannot fire";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (relay.receivedOfType(60).empty() && std::chrono::steady_clock::now() < end) {
      io.io->run_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(relay.receivedOfType(60).empty()) << "the data frame leaves once the burst's time is over";
  }
}

}  // namespace
