// Whole-board and picture synchronisation, and group packs.
#include <gtest/gtest.h>

#include <random>

#include "support/facade_call.h"
#include "support/wait.h"
#include "wb_fixture.h"

namespace {

using nlohmann::json;
using wbtest::command;
using wbtest::ids;
using wbtest::TestBoard;
using Bytes = ZRMWhiteboardElement::Bytes;
using Id = std::pair<int32_t, int64_t>;

using wbtest::kSelf;
constexpr int64_t kOwner = 5;

ZRMWhiteboardElement::Bytes syncWireOf(int32_t eid, int64_t uid, int32_t type = 1, int32_t status = 1) {
  auto e = ZRMWhiteboardElementTestAccess::make();
  e.type = type;
  e.status = status;
  e.eid = eid;
  e.uid = uid;
  wbpoints::append(e.data, 0.25f, 0.5f);
  return e.toData(true);
}

// Records framed and deflated as a pack.
std::vector<uint8_t> pack(const std::vector<Bytes>& records, size_t* rawSize = nullptr) {
  std::vector<char> raw;
  for (const auto& r : records) {
    const uint32_t n = static_cast<uint32_t>(r.size());
    for (int s = 24; s >= 0; s -= 8) raw.push_back(static_cast<char>(n >> s));
    raw.insert(raw.end(), r.begin(), r.end());
  }
  if (rawSize) *rawSize = raw.size();
  std::vector<char> out(raw.size() + 1024);
  ZRMAbstractWhiteboard::gzippedData(raw, out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

class BoardSync : public ::testing::Test {
 protected:
  WbLocalMsgPtr receive(const std::shared_ptr<TestBoard>& board, ZRMWhiteboardCommandPtr cmd) {
    const size_t before = board->messages().size();
    board->receiveCommand(cmd);
    const auto after = board->messages();
    return after.size() > before ? after.back() : nullptr;
  }
  // A syncAll reply from kOwner holding the given elements' records.
  ZRMWhiteboardCommandPtr syncAllReply(const std::vector<Bytes>& records) {
    auto reply = command(113, kOwner, 0, 1, 0, {{"op", "syncAll"}});
    if (!records.empty()) reply->payload = pack(records);
    return reply;
  }

  wbtest::LogSink log_;
  std::shared_ptr<TestBoard> board_ = std::make_shared<TestBoard>(7, kSelf);
};

TEST_F(BoardSync, RepliesAreAppliedOnlyWhenAskedForAndFromTheUidAsked) {
  board_->setSyncTarget(kOwner);
  auto kept = board_->addElement(syncWireOf(1, 9));

  // Not asked for.
  EXPECT_FALSE(receive(board_, syncAllReply({syncWireOf(2, kOwner)})));
  EXPECT_EQ(board_->totalElements(), ZRMWhiteboardElementList{kept});
  EXPECT_TRUE(log_.contains("not asked for"));

  // Asked of kOwner, answered by a third uid.
  ASSERT_EQ(board_->syncElements(), 1);
  auto sent = board_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].unicast);
  EXPECT_EQ(sent[0].to, kOwner);
  EXPECT_EQ(sent[0].command->c, 112);
  EXPECT_EQ(sent[0].command->body.dump(), R"({"op":"syncAll"})");
  auto third = syncAllReply({syncWireOf(2, kOwner)});
  third->uid = 77;
  EXPECT_FALSE(receive(board_, third));
  EXPECT_EQ(board_->totalElementsCount(), 1u);

  // A payload that does not inflate leaves the board as it was.
  auto broken = syncAllReply({});
  broken->payload = {1, 2, 3, 4, 5};
  EXPECT_FALSE(receive(board_, broken));
  EXPECT_EQ(board_->totalElements(), ZRMWhiteboardElementList{kept});

  // The answer: the board is replaced, the mark cleared.
  ASSERT_EQ(board_->syncElements(), 1);
  auto m = receive(board_, syncAllReply({syncWireOf(1, 9), syncWireOf(2, kOwner), syncWireOf(3, kOwner, 100)}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command->eoe, 1);
  EXPECT_EQ(ids(m->primaryElements), (std::vector<Id>{{1, 9}, {2, kOwner}, {3, kOwner}}));
  EXPECT_EQ(ids(m->tertiaryElements), (std::vector<Id>{{3, kOwner}}));
  EXPECT_EQ(ids(board_->totalElements()), (std::vector<Id>{{1, 9}, {2, kOwner}, {3, kOwner}}));
  EXPECT_NE(board_->findElement(1, 9), kept);  // the index follows the new board
  EXPECT_FALSE(receive(board_, syncAllReply({syncWireOf(4, kOwner)})));  // a second, late reply

  // An empty reply empties the board and posts nothing.
  ASSERT_EQ(board_->syncElements(), 1);
  EXPECT_FALSE(receive(board_, syncAllReply({})));
  EXPECT_EQ(board_->totalElementsCount(), 0u);
  EXPECT_TRUE(log_.contains("wb sync data syncAll op data cannot unzip with zero."));
}

TEST_F(BoardSync, PictureRepliesAreTakenOnceAndOnlyWhenAsked) {
  board_->setSyncTarget(kOwner);
  auto picture = board_->addElement(syncWireOf(3, kOwner, 100));
  auto reply = [&] {
    auto r = command(113, kOwner, 3, 1, 0, {{"op", "syncData"}, {"euid", kOwner}});
    r->payload = {0xff, 0xd8, 0xff};
    return r;
  };
  EXPECT_FALSE(receive(board_, reply()));  // not asked
  EXPECT_FALSE(picture->snapshot().hasImgBuffer);
  ASSERT_EQ(board_->syncDataOfEid(3, kOwner, 0), 1);
  EXPECT_EQ(board_->sent().back().command->body.dump(), R"({"euid":5,"op":"syncData"})");
  EXPECT_EQ(board_->sent().back().command->eid, 3);
  auto m = receive(board_, reply());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primaryElements, ZRMWhiteboardElementList{picture});
  EXPECT_TRUE(picture->snapshot().hasImgBuffer);
  // Asked again, but the picture already has its bytes.
  ASSERT_EQ(board_->syncDataOfEid(3, kOwner, 1), 1);
  EXPECT_FALSE(receive(board_, reply()));
  // "euid" that is not a number.
  auto bad = reply();
  bad->body["euid"] = "5";
  EXPECT_FALSE(receive(board_, bad));
  EXPECT_TRUE(log_.contains("wb sync data processSyncReply: exception"));
}

TEST_F(BoardSync, PictureRequestsAnswerFromMemoryOrAskTheView) {
  auto inMemory = board_->addElement();
  inMemory->type = 100;
  inMemory->status = 1;
  inMemory->data = Bytes(3000, 0x11);
  auto onDisk = board_->addElement();
  onDisk->type = 100;
  onDisk->status = 1;
  EXPECT_FALSE(receive(board_, command(112, 77, inMemory->eid, 1, 0, {{"op", "syncData"}, {"euid", kSelf}})));
  auto sent = board_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].unicast);
  EXPECT_EQ(sent[0].to, 77);
  EXPECT_EQ(sent[0].command->c, 113);
  EXPECT_EQ(sent[0].command->payload, inMemory->data);
  EXPECT_EQ(sent[0].command->body.dump(), R"({"euid":42,"op":"syncData"})");

  auto m = receive(board_, command(112, 77, onDisk->eid, 1, 0, {{"op", "syncData"}, {"euid", kSelf}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primaryElements, ZRMWhiteboardElementList{onDisk});
  EXPECT_EQ(board_->sent().size(), 1u);

  // Bad requests: logged, nothing sent or posted.
  EXPECT_FALSE(receive(board_, command(112, 77, 0, 1, 0, {{"op", "syncData"}})));
  EXPECT_FALSE(receive(board_, command(112, 77, 0, 1, 0, {{"op", "syncSome"}})));
  EXPECT_TRUE(log_.contains("wb sync data unknow sync op syncSome."));
  EXPECT_EQ(board_->sent().size(), 1u);
}

TEST_F(BoardSync, IncompressibleRecordsStillMakeAPack) {
  auto e = board_->addElement();
  e->type = 21;  // raw bytes on the wire
  e->status = 1;
  std::mt19937 rng(3);
  e->data.resize(5000);
  for (auto& b : e->data) b = static_cast<uint8_t>(rng());
  size_t raw = 0;
  int count = 0;
  const auto packed = TestBoard::packElements({e}, false, &raw, &count);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(count, 1);
  std::vector<char> back;
  ASSERT_EQ(ZRMAbstractWhiteboard::gunzippedData(packed, back), static_cast<int64_t>(raw));
}

TEST_F(BoardSync, GroupPackTable) {
  const size_t cap = ZRMAbstractWhiteboard::maxInflatedBytes();
  struct Case {
    const char* name;
    int32_t eoe;
    json body;
    // 0 empty, 1 two good records, 2 good record then a length past the
    // end, 3 the board's element 2 of kOwner again and a new one
    int payloadKind;
    bool posted;
    std::vector<Id> board;  // after, eids of uid kOwner or 9
    const char* logged;
    int added = -1;  // elements the message brings (-1: not checked)
  };
  size_t rawGood = 0;
  const auto good = pack({syncWireOf(10, kOwner), syncWireOf(11, kOwner)}, &rawGood);
  const auto again = pack({syncWireOf(2, kOwner), syncWireOf(10, kOwner)});
  Bytes truncated = syncWireOf(12, kOwner);
  std::vector<char> rawTrunc;
  {
    const auto ok = syncWireOf(10, kOwner);
    for (int s = 24; s >= 0; s -= 8) rawTrunc.push_back(static_cast<char>(ok.size() >> s));
    rawTrunc.insert(rawTrunc.end(), ok.begin(), ok.end());
    for (int s = 24; s >= 0; s -= 8) rawTrunc.push_back(static_cast<char>((truncated.size() + 50) >> s));
    rawTrunc.insert(rawTrunc.end(), truncated.begin(), truncated.end());
  }
  std::vector<char> zTrunc(rawTrunc.size() + 1024);
  ZRMAbstractWhiteboard::gzippedData(rawTrunc, zTrunc);
  const Case cases[] = {
      {"clear all, empty payload", -2, {{"ge", true}}, 0, true, {}, "wb ge cannot unzip"},
      {"no clear, empty payload", 0, {{"ge", true}}, 0, false, {{1, 9}, {2, kOwner}}, "wb ge cannot unzip"},
      {"clear own, two records", -3, {{"ge", true}, {"zs", good.size()}, {"os", rawGood}}, 1, true,
       {{1, 9}, {10, kOwner}, {11, kOwner}}, nullptr},
      {"zs mismatch still clears", -2, {{"ge", true}, {"zs", good.size() + 1}}, 1, true, {},
       "wb ge zipped pack error, wrong size"},
      {"ge a number", -2, {{"ge", 1}}, 1, false, {{1, 9}, {2, kOwner}}, "wb ge not find tag 'ge'"},
      {"os above the cap", 0, {{"ge", true}, {"os", cap + 1}}, 1, false, {{1, 9}, {2, kOwner}}, "above the limit"},
      {"os mismatch", 1, {{"ge", true}, {"os", rawGood + 1}}, 1, false, {{1, 9}, {2, kOwner}},
       "unzipped wrong size"},
      {"length past the end", 0, {{"ge", true}}, 2, true, {{1, 9}, {2, kOwner}, {10, kOwner}},
       "wb ge unzip error, doesnt have enough length"},
      // The sender's element cleared by the pack comes back under its id.
      {"clear own, same ids again", -3, {{"ge", true}}, 3, true, {{1, 9}, {2, kOwner}, {10, kOwner}}, nullptr, 2},
      {"clear all, same ids again", -2, {{"ge", true}}, 3, true, {{2, kOwner}, {10, kOwner}}, nullptr, 2},
      // Without a clear a known element stays as it is.
      {"no clear, a known id", 0, {{"ge", true}}, 3, true, {{1, 9}, {2, kOwner}, {10, kOwner}}, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_ = std::make_shared<TestBoard>(7, kSelf);
    board_->addElement(syncWireOf(1, 9));
    board_->addElement(syncWireOf(2, kOwner));
    log_.clear();
    auto cmd = command(6, kOwner, 0, 1, c.eoe, c.body);
    if (c.payloadKind == 1) cmd->payload = good;
    if (c.payloadKind == 2) cmd->payload.assign(zTrunc.begin(), zTrunc.end());
    if (c.payloadKind == 3) cmd->payload = again;
    auto m = receive(board_, cmd);
    EXPECT_EQ(static_cast<bool>(m), c.posted);
    EXPECT_EQ(ids(board_->totalElements()), c.board);
    if (c.logged) {
      EXPECT_TRUE(log_.contains(c.logged)) << c.logged;
    }
    if (m) {
      for (const auto& e : m->primaryElements) EXPECT_EQ(e->snapshot().uid, kOwner);
      if (c.added >= 0) {
        EXPECT_EQ(m->primaryElements.size(), static_cast<size_t>(c.added));
      }
    }
  }
}

// A answers B's whole-board request over the data channel.
TEST(BoardSyncOverFacades, LateJoinerGetsTheWholeBoardOnce) {
  wbtest::LogSink log;
  hxtest::FacadeCall call(33, getNoopImpl());
  std::string error;
  auto& a = call.addHost(1501, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1502, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(7171, error)) << error;
  auto boardA = std::make_shared<TestBoard>(hxtest::FacadeCall::kBoardId, a.uid);
  auto boardB = std::make_shared<TestBoard>(hxtest::FacadeCall::kBoardId, b.uid);
  boardA->sendThrough = true;
  boardB->sendThrough = true;
  boardA->registerWhiteboard(a.kit.get());
  boardB->registerWhiteboard(b.kit.get());

  // 50 elements: normal, drawing, selected by A and by a peer, removed,
  // three pictures with bytes, one stroke of random points.
  std::mt19937 rng(8);
  for (int i = 0; i < 50; ++i) {
    auto e = boardA->addElement();
    e->type = 1;
    e->status = i % 5 == 1 ? 2 : 1;
    e->addData(i * 3.0f, i * 2.0f, 1000, 1000);
    if (i == 10 || i == 11 || i == 12) {
      e->type = 100;
      e->data = Bytes(20000 + i, static_cast<uint8_t>(i));
    }
    if (i == 20) {
      e->data.clear();
      for (int p = 0; p < 2000; ++p) {
        wbpoints::append(e->data, static_cast<float>(rng() % 100000) / 100000.0f,
                         static_cast<float>(rng() % 100000) / 100000.0f);
      }
    }
    if (i == 30) e->status = 4;
  }
  boardA->appendSelfSelectedElement(boardA->elementAt(3));
  boardA->appendPeerSelectedElement(boardA->elementAt(4), 999);
  const auto aElements = boardA->totalElements();

  boardB->setSyncTarget(a.uid);
  ASSERT_EQ(boardB->syncElements(), 1);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->messages().size() == 1; }, 30000));
  auto m = boardB->messages()[0];
  std::vector<Id> expectPrimary, expectSecondary, expectPictures;
  for (const auto& e : aElements) {
    const auto s = e->snapshot();
    if (s.status == 1) expectPrimary.emplace_back(s.eid, s.uid);
    if (s.status == 2) expectSecondary.emplace_back(s.eid, s.uid);
    if (s.type == 100) expectPictures.emplace_back(s.eid, s.uid);
  }
  EXPECT_EQ(ids(m->primaryElements), expectPrimary);
  // Unselected first (list order), the selected ones after.
  const auto total = ids(boardB->totalElements());
  ASSERT_EQ(total.size(), 49u);  // 50 without the removed one; the selected ones once
  EXPECT_EQ(total[47], (Id{3, a.uid}));
  EXPECT_EQ(total[48], (Id{4, a.uid}));
  EXPECT_EQ(ids(m->secondaryElements), expectSecondary);
  EXPECT_EQ(ids(m->tertiaryElements), expectPictures);
  EXPECT_EQ(boardB->selfSelectedElementsCount(), 0u);
  EXPECT_EQ(boardB->peerSelectedElementsCount(), 2u);
  for (const auto& e : boardB->totalElements()) EXPECT_EQ(e->snapshot().status == 4, false);
  for (const auto& p : m->tertiaryElements) EXPECT_TRUE(p->snapshot().data.empty());  // never picture bytes
  const auto random = boardB->findElement(20, a.uid)->snapshot();
  const auto sent = boardA->findElement(20, a.uid)->snapshot();
  ASSERT_EQ(wbtest::points(random.data).size(), 2000u);
  for (size_t i = 0; i < 2000; ++i) {
    EXPECT_NEAR(wbtest::points(random.data)[i].first, wbtest::points(sent.data)[i].first, 1e-5);
  }

  // Asked again: every element once.
  ASSERT_EQ(boardB->syncElements(), 1);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->messages().size() == 2; }, 30000));
  EXPECT_EQ(ids(boardB->totalElements()), total);

  boardA->unRegisterWhiteboard();
  boardB->unRegisterWhiteboard();
  EXPECT_TRUE(call.destroyHost(a));
  EXPECT_TRUE(call.destroyHost(b));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000));
}

}  // namespace
