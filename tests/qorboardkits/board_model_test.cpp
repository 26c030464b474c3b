// The board's element store: ids, index, z-order, selections and clears.
#include <gtest/gtest.h>

#include "wb_fixture.h"

namespace {

using wbtest::ids;
using wbtest::TestBoard;
using Id = std::pair<int32_t, int64_t>;

using wbtest::kSelf;
constexpr int32_t kBoard = 7;

// The wire form of an element (eid, uid) with the given status and selection.
ZRMWhiteboardElement::Bytes wireOf(int32_t eid, int64_t uid, int32_t status = 1, bool sl = false, int64_t slu = 0) {
  auto e = ZRMWhiteboardElementTestAccess::make();
  e.type = 1;
  e.status = status;
  e.eid = eid;
  e.uid = uid;
  e.selected = sl;
  e.selectedUid = slu;
  return e.toData(false);
}

class BoardModel : public ::testing::Test {
 protected:
  wbtest::LogSink log_;
  std::shared_ptr<TestBoard> board_ = std::make_shared<TestBoard>(kBoard, kSelf);
};

TEST_F(BoardModel, OwnElementsAreNumberedWithoutReuse) {
  for (int32_t want : {0, 1, 2}) {
    auto e = board_->addElement();
    EXPECT_EQ(e->eid, want);
    EXPECT_EQ(e->uid, kSelf);
    EXPECT_EQ(e->wbid, kBoard);
  }
  ASSERT_TRUE(board_->addElement(wireOf(10, kSelf)));
  EXPECT_EQ(board_->addElement()->eid, 11);
  // A peer's eid does not move the own numbering.
  ASSERT_TRUE(board_->addElement(wireOf(50, 9)));
  EXPECT_EQ(board_->addElement()->eid, 12);
  EXPECT_EQ(board_->findElement(5, 0), nullptr);
  EXPECT_EQ(board_->findElement(11, 0), board_->findElement(11, kSelf));
}

TEST_F(BoardModel, WireAddsRefuseDuplicatesAndRemovedAndSortSelections) {
  ASSERT_TRUE(board_->addElement(wireOf(1, 9)));
  EXPECT_FALSE(board_->addElement(wireOf(1, 9)));
  EXPECT_FALSE(board_->addElement(wireOf(2, 9, 4)));
  auto mine = board_->addElement(wireOf(3, 9, 1, true, kSelf));
  auto theirs = board_->addElement(wireOf(4, 9, 1, true, 77));
  auto drawing = board_->addElement(wireOf(5, 9, 2));
  auto plain = board_->addElement(wireOf(6, 9, 3));
  EXPECT_EQ(ids(board_->totalElements()), (std::vector<Id>{{1, 9}, {3, 9}, {4, 9}, {5, 9}, {6, 9}}));
  EXPECT_EQ(board_->selfSelectedElements(), ZRMWhiteboardElementList{mine});
  EXPECT_EQ(board_->peerSelectedElements(), ZRMWhiteboardElementList{theirs});
  EXPECT_EQ(mine->status, 3);
  EXPECT_EQ(theirs->status, 3);
  EXPECT_EQ(drawing->status, 2);
  EXPECT_EQ(plain->status, 1);
  EXPECT_EQ(board_->elementAt(board_->totalElementsCount()), nullptr);
}

TEST_F(BoardModel, SelectedHoldsExactlyWhileInAList) {
  auto a = board_->addElement();
  auto b = board_->addElement();
  auto c = board_->addElement();
  EXPECT_TRUE(board_->appendSelfSelectedElement(a));
  EXPECT_FALSE(board_->appendPeerSelectedElement(a, 5));  // already selected by somebody
  EXPECT_TRUE(board_->appendPeerSelectedElement(kSelf, b->eid, 5));
  EXPECT_TRUE(a->isSelectedBy(kSelf));
  EXPECT_TRUE(b->isSelectedBy(5));
  EXPECT_EQ(b->status, 3);
  EXPECT_TRUE(board_->isSelectedBySelf(a));
  EXPECT_TRUE(board_->isSelectedByPeer(b, 0));
  EXPECT_FALSE(board_->isSelectedByPeer(b, 6));

  // Releasing brings the element to the top with status 1.
  EXPECT_TRUE(board_->releaseSelectedElement(a));
  EXPECT_FALSE(a->isSelected());
  EXPECT_EQ(a->status, 1);
  EXPECT_EQ(board_->elementAt(2), a);
  EXPECT_FALSE(board_->releaseSelfSelectedElement(a));

  // Deleting a peer-selected element takes it out of the selection too.
  board_->delElement(b);
  EXPECT_EQ(board_->peerSelectedElementsCount(), 0u);
  EXPECT_FALSE(b->isSelected());
  EXPECT_EQ(b->status, 4);
  EXPECT_EQ(board_->findElement(b->eid, kSelf), nullptr);

  // delElements keeps the status its caller set.
  board_->appendPeerSelectedElement(c, 5);
  c->status = 4;
  board_->delElements({c});
  EXPECT_EQ(c->status, 4);
  EXPECT_EQ(board_->peerSelectedElementsCount(), 0u);
  EXPECT_FALSE(c->isSelected());
  EXPECT_EQ(board_->totalElementsCount(), 1u);
}

TEST_F(BoardModel, ReleasingAPeersSelectionsKeepsTheZOrder) {
  ZRMWhiteboardElementList e;
  for (int i = 0; i < 5; ++i) e.push_back(board_->addElement());
  board_->appendPeerSelectedElement(e[3], 7);
  board_->appendPeerSelectedElement(e[1], 8);
  board_->appendPeerSelectedElement(e[0], 7);
  const auto order = ids(board_->totalElements());
  const auto taken = board_->releaseSelectedElementsWithUser(7);
  EXPECT_EQ(taken, (ZRMWhiteboardElementList{e[3], e[0]}));
  for (const auto& t : taken) {
    EXPECT_EQ(t->status, 1);
    EXPECT_FALSE(t->isSelected());
  }
  EXPECT_EQ(ids(board_->totalElements()), order);
  EXPECT_EQ(board_->peerSelectedElements(), ZRMWhiteboardElementList{e[1]});
  board_->clearPeerSelectedElements(-1);
  EXPECT_EQ(board_->peerSelectedElementsCount(), 0u);
}

TEST_F(BoardModel, ClearAllSendsOneEraseInListOrderAndKeepsTheIndex) {
  auto a = board_->addElement(wireOf(1, 5));
  auto b = board_->addElement(wireOf(2, 6));
  board_->appendSelfSelectedElement(b);
  board_->clearTotalElements(false);
  EXPECT_EQ(board_->totalElementsCount(), 0u);
  EXPECT_EQ(board_->selfSelectedElementsCount(), 0u);
  EXPECT_EQ(a->status, 4);
  const auto sent = board_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].unicast);
  EXPECT_EQ(sent[0].command->c, 3);
  EXPECT_EQ(sent[0].command->body.dump(), R"({"eids":[{"eid":1,"euid":5},{"eid":2,"euid":6}]})");
  // Cleared elements are still known: the same ids are refused.
  EXPECT_EQ(board_->findElement(1, 5), a);
  EXPECT_FALSE(board_->addElement(wireOf(1, 5)));

  board_->clearRecords();
  board_->clearTotalElements(false);  // empty board: nothing
  EXPECT_TRUE(board_->sent().empty());
}

TEST_F(BoardModel, ClearByOwnerLeavesTheOthers) {
  auto a = board_->addElement(wireOf(1, 5));
  auto b = board_->addElement(wireOf(2, 6));
  auto c = board_->addElement(wireOf(3, 5));
  board_->appendPeerSelectedElement(c, 6);
  board_->appendSelfSelectedElement(a);
  board_->clearElementsWithUid(5, true);
  EXPECT_EQ(board_->totalElements(), ZRMWhiteboardElementList{b});
  EXPECT_EQ(board_->selfSelectedElementsCount() + board_->peerSelectedElementsCount(), 0u);
  EXPECT_EQ(c->status, 4);
  EXPECT_EQ(board_->findElement(3, 5), c);
  EXPECT_TRUE(board_->sent().empty());
}

TEST_F(BoardModel, MappedListsAreChangedInPlace) {
  auto a = board_->addElement();
  auto b = board_->addElement();
  auto& list = board_->mapTotalElements();
  std::swap(list[0], list[1]);
  board_->unmapTotalElements();
  EXPECT_EQ(board_->totalElements(), (ZRMWhiteboardElementList{b, a}));
  EXPECT_EQ(board_->findElements({{kSelf, 1}, {kSelf, 9}, {kSelf, 0}}), (ZRMWhiteboardElementList{b, a}));
}

}  // namespace
