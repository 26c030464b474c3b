// The client board: outgoing command bodies, sync target choice, the picture
// work after received commands and the draw events it posts.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <set>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorboardkits/elementdatareq.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "wb_fixture.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

using wbtest::kSelf;
constexpr int64_t kClientPeer = 77;

struct FakeSyncInfo : SyncInfoInterface {
  bool pickSyncTarget(int64_t& uid) override {
    ++picks;
    if (pick == 0) return false;
    uid = pick;
    return true;
  }
  bool isSyncTargetValid(int64_t uid) override { return valid.count(uid) != 0; }
  QObject* targetObj() override { return target; }
  std::atomic<int64_t> pick{0};
  std::atomic<int> picks{0};
  std::set<int64_t> valid;
  QObject* target = nullptr;
};

// Pictures as JPEG files named by owner and id in a temp folder.
class TempImgBuffer : public ElementImgBuffer {
 public:
  explicit TempImgBuffer(const std::string& dir) : dir_(QString::fromStdString(dir)) {}
  QString elementImgPath(ZRMWhiteboardElementPtr e, bool detect) override {
    const auto s = e->snapshot();
    const QString path = dir_ + QString("/%1_%2.jpg").arg(s.uid).arg(s.eid);
    return !detect || QFile::exists(path) ? path : QString();
  }
  bool saveElementImg(ZRMWhiteboardElementPtr e, const QByteArray& bytes) override {
    QImage image;
    if (!image.loadFromData(bytes)) return false;
    return image.save(elementImgPath(e, false), "JPG", 60);
  }

 private:
  QString dir_;
};

QByteArray jpeg(int w = 40, int h = 30) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 80);
  return out;
}

// Collects the draw events posted to it.
class EventSink : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != QLDrawEvent::type) return QObject::event(e);
    messages.push_back(static_cast<QLDrawEvent*>(e)->localMsg);
    return true;
  }
  std::vector<WbLocalMsgPtr> take() {
    QCoreApplication::sendPostedEvents(this, QLDrawEvent::type);
    auto out = std::move(messages);
    messages.clear();
    return out;
  }
  std::vector<WbLocalMsgPtr> messages;
};

// A client board whose outgoing commands are recorded instead of queued.
class ClientBoard : public QLWhiteboard {
 public:
  ClientBoard(FakeSyncInfo* info, ElementImgBuffer* store = nullptr) : QLWhiteboard(7, kSelf, store, info) {}
  using QLWhiteboard::sendCmdReimpl;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command) override {
    std::lock_guard<std::mutex> g(mu_);
    sent_.push_back(command);
    return true;
  }
  std::vector<ZRMWhiteboardCommandPtr> sent() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> g(mu_);
    sent_.clear();
  }
  using QLWhiteboard::postEventToTargetObj;
  using QLWhiteboard::postProcess;
  using QLWhiteboard::sendReplyCmd;
  using QLWhiteboard::sendReqCmd;
  using ZRMWhiteboard::addElement;

 private:
  std::mutex mu_;
  std::vector<ZRMWhiteboardCommandPtr> sent_;
};

class ClientBoardTest : public ::testing::Test {
 protected:
  ClientBoardTest() {
    info_->valid = {kClientPeer};
    info_->target = &sink_;
  }
  void TearDown() override { ElementDataReq::destroyGlobalInstance(); }
  ZRMWhiteboardElementPtr own(int32_t type) {
    auto e = board_->addElement();
    auto l = e->lock();
    e->type = type;
    e->status = 1;
    return e;
  }

  wbtest::LogSink log_;
  std::string dir_ = hxtest::makeTempDir("wbimg");
  EventSink sink_;
  FakeSyncInfo* info_ = new FakeSyncInfo();
  std::shared_ptr<ClientBoard> board_ = std::make_shared<ClientBoard>(info_, new TempImgBuffer(dir_));
};

TEST(ClientBoardPoints, EncodePointsTruncatesTowardZero) {
  Bytes floats;
  wbpoints::append(floats, 1.0f, -0.123456f);
  wbpoints::append(floats, 0.5f, -0.25f);
  EXPECT_EQ(QLWhiteboard::encodePoints(floats), (Bytes{0x00, 0x01, 0x86, 0xa0, 0xff, 0xff, 0xcf, 0xc7,  //
                                                       0x00, 0x00, 0xc3, 0x50, 0xff, 0xff, 0x9e, 0x58}));
}

TEST_F(ClientBoardTest, EditBodiesHaveTheirJsonKinds) {
  auto a = own(1), b = own(10);
  {
    auto l = a->lock();
    a->ox = 100000;
  }
  board_->moveElements({a}, 5000, 0, false);
  auto sent = board_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->c, 2);
  EXPECT_EQ(sent[0]->uid, kSelf);
  EXPECT_EQ(a->snapshot().ox, 105000);
  const json& moved = sent[0]->body["moved"][0];
  EXPECT_TRUE(moved["ox"].is_number_float());
  EXPECT_DOUBLE_EQ(moved["ox"].get<double>(), 1.05);
  EXPECT_TRUE(moved["eid"].is_number_integer());
  EXPECT_EQ(sent[0]->body["Edit"], 1);
  EXPECT_EQ(sent[0]->body["touch"], "move");

  board_->clearSent();
  board_->scaleElement(b, Rect{25000, 0, 50000, 10000}, false);
  const json scaled = board_->sent().at(0)->body;
  EXPECT_EQ(scaled["Edit"], 2);
  EXPECT_EQ(scaled["moved"][0]["rx"].get<double>(), 0.25);
  EXPECT_TRUE(scaled["moved"][0]["ry"].is_number_float());
  EXPECT_EQ(scaled["moved"][0]["ry"].get<double>(), 0.0);
  EXPECT_EQ(scaled["moved"][0]["rw"].get<double>(), 0.5);
  EXPECT_EQ(scaled["moved"][0]["rh"].get<double>(), 0.1);
  const auto bs = b->snapshot();
  EXPECT_EQ(std::make_tuple(bs.rx, bs.ry, bs.rw, bs.rh), std::make_tuple(25000, 0, 50000, 10000));

  // Selection modes.
  struct Case {
    int mode;
    const char* touch;  // null: nothing sent
  };
  for (const Case& c : {Case{0, "began"}, Case{1, "end"}, Case{2, nullptr}}) {
    SCOPED_TRACE(c.mode);
    board_->clearSent();
    board_->clearSelfSelectedElements();
    board_->updateSelectedElements({a}, {}, c.mode, false);
    if (!c.touch) {
      EXPECT_TRUE(board_->sent().empty());
      EXPECT_FALSE(a->isSelected());
      continue;
    }
    const json body = board_->sent().at(0)->body;
    EXPECT_EQ(body["touch"], c.touch);
    EXPECT_EQ(body["selectMode"], 1);
    EXPECT_FALSE(body.contains("unselected"));
    EXPECT_EQ(body["selected"], json::array({{{"euid", kSelf}, {"eid", a->eid}}}));
    EXPECT_TRUE(board_->isSelectedBySelf(a));
  }
  // endEidtingElements(a, b): a released, b selected.
  board_->clearSent();
  board_->endEidtingElements({a}, {b}, false);
  EXPECT_FALSE(board_->isSelectedBySelf(a));
  EXPECT_TRUE(board_->isSelectedBySelf(b));
  const json body = board_->sent().at(0)->body;
  EXPECT_EQ(body["unselected"][0]["eid"], a->eid);
  EXPECT_EQ(body["selected"][0]["eid"], b->eid);
}

TEST_F(ClientBoardTest, CreatesLaserAndExit) {
  auto line = own(10);
  line->addData(0.5f, 0.25f, 1, 1);
  line->addData(1.0f, -0.123456f, 1, 1);
  board_->createElementWhole(line, true, false);
  auto sent = board_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->payload, (Bytes{0x00, 0x00, 0xc3, 0x50, 0x00, 0x00, 0x61, 0xa8,  //
                                     0x00, 0x01, 0x86, 0xa0, 0xff, 0xff, 0xcf, 0xc7}));
  EXPECT_EQ(sent[0]->eoe, 1);
  EXPECT_TRUE(sent[0]->body["color"].is_number_integer());
  EXPECT_EQ(sent[0]->body["color"], -16777216);

  auto picture = own(100);
  picture->data = Bytes(1000, 0x3c);
  board_->clearSent();
  board_->createElementWhole(picture, false, false);
  EXPECT_EQ(board_->sent().at(0)->payload, picture->data);
  EXPECT_EQ(picture->snapshot().status, 2);

  // Increments: the element being drawn is remembered until done or cancel.
  auto d1 = own(1), d2 = own(1);
  board_->createElementIncre(d1, Rect{1, 2, 3, 4}, false, false);
  EXPECT_EQ(board_->creatingElement(), d1);
  board_->createElementIncre(d2, Rect{1, 2, 3, 4}, false, false);
  EXPECT_EQ(board_->creatingElement(), d2);
  board_->clearSent();
  board_->createElementCancel(d2, false);
  EXPECT_EQ(board_->creatingElement(), nullptr);
  EXPECT_EQ(board_->sent().at(0)->eoe, -1);
  EXPECT_TRUE(board_->sent().at(0)->payload.empty());
  EXPECT_EQ(d2->snapshot().status, 4);

  // Laser twice, then released twice.
  board_->clearSent();
  board_->updateLaserInfo(0.5f, 0.25f, 0);
  board_->updateLaserInfo(0.5f, 0.5f, 1);
  board_->releaseLaser();
  board_->releaseLaser();
  sent = board_->sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& c : sent) EXPECT_EQ(c->et, 2);
  EXPECT_EQ(sent[0]->body["img"], "ic_wb_Laser");
  EXPECT_EQ(sent[1]->body["img"], "ic_k12_laser_student");
  EXPECT_EQ(sent[0]->payload, (Bytes{0x00, 0x00, 0xc3, 0x50, 0x00, 0x00, 0x61, 0xa8}));
  EXPECT_EQ(sent[2]->eoe, 1);
  EXPECT_TRUE(sent[2]->payload.empty());
  EXPECT_FALSE(sent[2]->body.contains("img"));

  // The closing sequence: laser, own selections, the unfinished element, exit.
  board_->clearSent();
  board_->updateLaserInfo(0.1f, 0.1f, 0);
  board_->appendSelfSelectedElement(line);
  board_->createElementIncre(d1, Rect{1, 2, 3, 4}, false, false);
  board_->clearSent();
  board_->prepareToExit();
  sent = board_->sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::make_tuple(sent[0]->c, sent[0]->et, sent[0]->eoe), std::make_tuple(1, 2, 1));
  EXPECT_EQ(sent[1]->c, 2);
  EXPECT_EQ(sent[1]->body["touch"], "end");
  EXPECT_EQ(std::make_tuple(sent[2]->c, sent[2]->eid, sent[2]->eoe), std::make_tuple(1, d1->eid, 1));
  EXPECT_EQ(sent[3]->c, -1);
  board_->clearSent();
  board_->prepareToExit();  // nothing left: only the exit
  ASSERT_EQ(board_->sent().size(), 1u);
  EXPECT_EQ(board_->sent()[0]->c, -1);
}

TEST_F(ClientBoardTest, LongListsAreSplitUnderTheFrameLimit) {
  // 3,000 elements erased at once.
  QLWhiteboard::ElementList list;
  for (int i = 0; i < 3000; ++i) list.push_back(own(1));
  board_->eraseElements(list, false);
  EXPECT_EQ(board_->totalElementsCount(), 0u);
  const auto sent = board_->sent();
  ASSERT_GT(sent.size(), 1u);
  std::set<int32_t> erased;
  for (const auto& c : sent) {
    EXPECT_LE(c->toString().size(), ZRMWhiteboardCommand::kMaxJsonLength);
    for (const auto& item : c->body["eids"]) erased.insert(item["eid"].get<int32_t>());
  }
  EXPECT_EQ(erased.size(), 3000u);
}

TEST_F(ClientBoardTest, SyncTargetAndReplyReceivers) {
  info_->valid = {kClientPeer, 5000000000LL};
  board_->setSyncTarget(kClientPeer);
  auto request = [] {
    auto c = std::make_shared<ZRMWhiteboardCommand>();
    c->c = 112;
    c->body = {{"op", "syncAll"}};
    return c;
  };
  EXPECT_EQ(board_->sendReqCmd(request()), 1);
  EXPECT_EQ(info_->picks.load(), 0);
  EXPECT_EQ(board_->sent().back()->uid, kClientPeer);

  info_->valid = {88};
  info_->pick = 88;
  EXPECT_EQ(board_->sendReqCmd(request()), 1);
  EXPECT_EQ(board_->syncTarget(), 88);
  EXPECT_EQ(board_->sent().back()->uid, 88);

  info_->valid = {};
  info_->pick = 0;
  const size_t before = board_->sent().size();
  EXPECT_EQ(board_->sendReqCmd(request()), -1);
  EXPECT_EQ(board_->syncTarget(), 88);
  EXPECT_EQ(board_->sent().size(), before);

  // Replies only to accepted uids; uids are 64-bit.
  info_->valid = {5000000000LL};
  board_->replyDataRequest({}, 3, kSelf, 5000000000LL);
  EXPECT_TRUE(log_.contains("send sync data of image: eid 3, euid 42, but no data."));
  EXPECT_EQ(board_->sent().size(), before);
  board_->replyDataRequest(std::vector<char>(2048, 'x'), 3, kSelf, 6000000000LL);
  EXPECT_EQ(board_->sent().size(), before);
  board_->replyDataRequest(std::vector<char>(2048, 'x'), 3, kSelf, 5000000000LL);
  ASSERT_EQ(board_->sent().size(), before + 1);
  const auto reply = board_->sent().back();
  EXPECT_EQ(std::make_tuple(reply->c, reply->eid, reply->uid), std::make_tuple(113, 3, 5000000000LL));
  EXPECT_EQ(reply->payload.size(), 2048u);
  EXPECT_EQ(reply->body, (json{{"euid", kSelf}, {"op", "syncData"}}));
}

TEST_F(ClientBoardTest, PicturesAfterReceivedCommands) {
  const QByteArray good = jpeg();
  const Bytes goodBytes(good.begin(), good.end());
  auto receive = [&](ZRMWhiteboardCommandPtr c) {
    board_->receiveCommand(c);
    return sink_.take();
  };

  // An image create stores the file and drops the bytes.
  auto create = wbtest::command(1, kClientPeer, 1, 100, 1, json::object());
  create->payload = goodBytes;
  auto events = receive(create);
  ASSERT_EQ(events.size(), 1u);
  auto e1 = board_->findElement(1, kClientPeer);
  ASSERT_TRUE(e1);
  EXPECT_TRUE(e1->snapshot().hasImgBuffer);
  EXPECT_TRUE(e1->snapshot().data.empty());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir_ + "/77_1.jpg")));

  // Bytes that do not decode: no file, not drawable.
  auto bad = wbtest::command(1, kClientPeer, 2, 100, 1, json::object());
  bad->payload = Bytes(500, 0x11);
  EXPECT_EQ(receive(bad).size(), 1u);
  EXPECT_FALSE(board_->findElement(2, kClientPeer)->snapshot().hasImgBuffer);

  // A group pack with one picture with bytes and one without.
  auto withBytes = ZRMWhiteboardElementTestAccess::make();
  withBytes.type = 100;
  withBytes.status = 1;
  withBytes.eid = 3;
  withBytes.uid = kClientPeer;
  withBytes.data = goodBytes;
  auto without = withBytes;
  without.eid = 4;
  without.data.clear();
  std::vector<char> raw;
  for (const auto& w : {withBytes.toData(true), without.toData(true)}) {
    for (int s = 24; s >= 0; s -= 8) raw.push_back(static_cast<char>(w.size() >> s));
    raw.insert(raw.end(), w.begin(), w.end());
  }
  std::vector<char> zipped(raw.size() + 1024);
  ZRMAbstractWhiteboard::gzippedData(raw, zipped);
  auto pack = wbtest::command(6, kClientPeer, 0, 1, 0, {{"ge", true}});
  pack->payload.assign(zipped.begin(), zipped.end());
  events = receive(pack);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]->primaryElements.size(), 2u);
  EXPECT_TRUE(board_->findElement(3, kClientPeer)->snapshot().hasImgBuffer);
  EXPECT_FALSE(board_->findElement(4, kClientPeer)->snapshot().hasImgBuffer);

  // A request for a picture without a file sends nothing; with a file, the
  // file's bytes go to the requester.
  board_->clearSent();
  EXPECT_TRUE(receive(wbtest::command(112, kClientPeer, 4, 1, 0, {{"op", "syncData"}, {"euid", kClientPeer}})).empty());
  EXPECT_TRUE(board_->sent().empty());
  receive(wbtest::command(112, kClientPeer, 1, 1, 0, {{"op", "syncData"}, {"euid", kClientPeer}}));
  ASSERT_EQ(board_->sent().size(), 1u);
  EXPECT_EQ(board_->sent()[0]->uid, kClientPeer);
  EXPECT_FALSE(board_->sent()[0]->payload.empty());
  EXPECT_TRUE(e1->snapshot().data.empty());

  // A syncData reply whose bytes do not decode leaves the picture wanted.
  board_->setSyncTarget(kClientPeer);
  ASSERT_EQ(board_->syncDataOfEid(4, kClientPeer, 0), 1);
  auto badReply = wbtest::command(113, kClientPeer, 4, 1, 0, {{"op", "syncData"}, {"euid", kClientPeer}});
  badReply->payload = Bytes(300, 0x22);
  EXPECT_TRUE(receive(badReply).empty());
  EXPECT_FALSE(board_->findElement(4, kClientPeer)->snapshot().hasImgBuffer);
  EXPECT_EQ(ElementDataReq::globalInstance()->pendingJobs(), 1u);
  ElementDataReq::destroyGlobalInstance();

  // A whole-board reply: pictures without a file are asked for (limit 3).
  board_->clearSent();
  ASSERT_EQ(board_->syncElements(), 1);
  auto p1 = withBytes;  // has a file already (77_1.jpg)
  p1.eid = 1;
  p1.data.clear();
  auto p2 = p1;
  p2.eid = 8;
  auto p3 = p1;
  p3.eid = 9;
  raw.clear();
  for (const auto& w : {p1.toData(false), p2.toData(false), p3.toData(false)}) {
    for (int s = 24; s >= 0; s -= 8) raw.push_back(static_cast<char>(w.size() >> s));
    raw.insert(raw.end(), w.begin(), w.end());
  }
  zipped.assign(raw.size() + 1024, 0);
  ZRMAbstractWhiteboard::gzippedData(raw, zipped);
  auto all = wbtest::command(113, kClientPeer, 0, 1, 0, {{"op", "syncAll"}});
  all->payload.assign(zipped.begin(), zipped.end());
  events = receive(all);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->tertiaryElements.size(), 3u);
  EXPECT_TRUE(board_->findElement(1, kClientPeer)->snapshot().hasImgBuffer);
  EXPECT_EQ(ElementDataReq::globalInstance()->pendingJobs(), 2u);

  // A reply with eoe 0 posts nothing; no view posts nothing.
  auto msg = std::make_shared<WbLocalMsg>();
  msg->command = wbtest::command(113, kClientPeer, 0, 1, 0, {{"op", "syncAll"}});
  board_->postProcess(msg);
  EXPECT_TRUE(sink_.take().empty());
  info_->target = nullptr;
  EXPECT_FALSE(board_->postEventToTargetObj(msg));
}

TEST(ClientBoardEvent, CopiesShareMovesTake) {
  auto msg = std::make_shared<WbLocalMsg>();
  QLDrawEvent a(msg);
  EXPECT_EQ(static_cast<QEvent&>(a).type(), QLDrawEvent::type);
  QLDrawEvent b(a);
  EXPECT_EQ(b.localMsg, msg);
  EXPECT_EQ(a.localMsg, msg);
  QLDrawEvent c(std::move(a));
  EXPECT_EQ(c.localMsg, msg);
  EXPECT_EQ(a.localMsg, nullptr);
}

TEST(ClientBoardDeathTest, NullSyncInfoIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(QLWhiteboard(7, kSelf, nullptr, nullptr), "Invaid SyncInfo!");
}

}  // namespace
