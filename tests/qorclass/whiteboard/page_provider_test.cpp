// Page images for QML: ids, placeholders, spilling neighbours to files on the
// background worker and reading them back; the host strategies of the
// whiteboard library (picture store, sync-info prototypes).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/wb_fixture.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"

namespace {

QImage solid(int w, int h, QRgb c) {
  QImage image(w, h, QImage::Format_RGBA8888);
  image.fill(QColor::fromRgba(c));
  return image;
}

// Waits until the worker has run everything queued before this call.
bool flushWorker() {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  QLDisPatch::instance()->addTask([done] { done->set_value(); });
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

class PageProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    saved_ = QLCache::appDataPath;
    QLCache::appDataPath = dir_.path();
    provider_ = WbViewImgProvider::instance(&engine_);
  }
  void TearDown() override {
    ASSERT_TRUE(flushWorker());
    QLCache::appDataPath = saved_;
  }
  QString pageFile(int board, int page) { return BufferMgr::pageBufferPath(dir_.path(), board, page); }

  QTemporaryDir dir_;
  QString saved_;
  QQmlEngine engine_;  // owns the provider; the next test gets a new one
  WbViewImgProvider* provider_ = nullptr;
};

TEST_F(PageProvider, RegisteredOnceAsPainted) {
  EXPECT_EQ(engine_.imageProvider("painted"), provider_);
  QQmlEngine other;
  EXPECT_EQ(WbViewImgProvider::instance(&other), provider_);
  EXPECT_EQ(other.imageProvider("painted"), nullptr);
}

TEST_F(PageProvider, IdTable) {
  provider_->setPageImage(3, 7, solid(40, 30, 0xff00ff00u));
  provider_->setPageImage(0, 0, solid(20, 10, 0xffff0000u));
  struct Case {
    const char* id;
    QSize requested;
    QSize expected;
    QRgb pixel;
  };
  const Case cases[] = {
      {"bgPaint/3/7/0.42", QSize(100, 100), QSize(40, 30), 0xff00ff00u},
      {"bgPaint/3/7", QSize(), QSize(40, 30), 0xff00ff00u},
      {"bgPaint/3/7//", QSize(), QSize(40, 30), 0xff00ff00u},
      {"bgPaint/3", QSize(50, 60), QSize(50, 60), 0u},
      {"other/3/7", QSize(50, 60), QSize(50, 60), 0u},
      {"bgPaint/3/8/1", QSize(0, 0), QSize(1, 1), 0u},
      {"bgPaint/4/7/1", QSize(-1, -1), QSize(1, 1), 0u},
      {"bgPaint/x/y", QSize(), QSize(20, 10), 0xffff0000u},  // board 0, page 0
      {"bgPaint/99999999999999999999/0", QSize(), QSize(20, 10), 0xffff0000u},  // board 0
      {"", QSize(), QSize(1, 1), 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QSize out;
    const QImage image = provider_->requestImage(c.id, &out, c.requested);
    EXPECT_EQ(image.size(), c.expected);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(image.pixel(0, 0), c.pixel);
    provider_->requestImage(c.id, nullptr, c.requested);  // no size wanted
  }
  provider_->removeBoard(0);
  EXPECT_EQ(provider_->requestImage("bgPaint/x/y", nullptr, QSize()).size(), QSize(1, 1));
}

TEST_F(PageProvider, NeighboursAreSpilledAndReloaded) {
  for (int p = 2; p <= 12; ++p) provider_->setPageImage(3, p, solid(16, 8, qRgba(p * 10, 0, 0, 255)));
  provider_->requestImage("bgPaint/3/7/0.1", nullptr, QSize());
  ASSERT_TRUE(flushWorker());
  for (int p = 2; p <= 12; ++p) {
    const bool spilled = p == 2 || p == 12;
    EXPECT_EQ(provider_->pageImage(3, p, false).isNull(), spilled) << p;
    EXPECT_EQ(QFile::exists(pageFile(3, p)), spilled) << p;
  }
  // A spilled page comes back from its file, and is not kept in memory.
  const QImage reloaded = provider_->requestImage("bgPaint/3/12/0.2", nullptr, QSize());
  EXPECT_EQ(reloaded.size(), QSize(16, 8));
  EXPECT_EQ(reloaded.pixel(3, 3), qRgba(120, 0, 0, 255));
  EXPECT_TRUE(provider_->pageImage(3, 12, false).isNull());
  // Dropping the board keeps its files.
  ASSERT_TRUE(flushWorker());
  provider_->removeBoard(3);
  EXPECT_EQ(provider_->requestImage("bgPaint/3/2/0.3", nullptr, QSize()).pixel(0, 0), qRgba(20, 0, 0, 255));

  // Page 0 looks at -5 (never there) and 5.
  provider_->setPageImage(5, 5, solid(4, 4, 0xff0000ffu));
  provider_->requestImage("bgPaint/5/0", nullptr, QSize());
  ASSERT_TRUE(flushWorker());
  EXPECT_TRUE(QFile::exists(pageFile(5, 5)));
  EXPECT_FALSE(QFile::exists(pageFile(5, -5)));

  // An unreadable page file counts as missing.
  QFile junk(pageFile(6, 1));
  BufferMgr::wbBufferDir(dir_.path(), 6);
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  EXPECT_TRUE(provider_->pageImage(6, 1, true).isNull());
  EXPECT_EQ(provider_->requestImage("bgPaint/6/1", nullptr, QSize(8, 8)).pixel(1, 1), 0u);
}

TEST_F(PageProvider, APageStoredDuringItsSpillStays) {
  provider_->setPageImage(3, 12, solid(16, 8, 0xff111111u));
  // Hold the worker until the canvas has stored page 12 again.
  std::promise<void> release;
  auto gate = release.get_future().share();
  QLDisPatch::instance()->addTask([gate] { gate.wait_for(std::chrono::seconds(30)); });
  provider_->requestImage("bgPaint/3/7", nullptr, QSize());
  provider_->setPageImage(3, 12, solid(16, 8, 0xff222222u));
  release.set_value();
  ASSERT_TRUE(flushWorker());
  EXPECT_EQ(provider_->pageImage(3, 12, false).pixel(0, 0), 0xff222222u);
  // The file holds the page as it was when the spill was asked for.
  EXPECT_EQ(QImage(pageFile(3, 12)).pixel(0, 0), 0xff111111u);
}

TEST_F(PageProvider, ASpillFinishingAfterTheProviderEvictsNothing) {
  provider_->setPageImage(8, 10, solid(4, 4, 0xff333333u));
  std::promise<void> release;
  auto gate = release.get_future().share();
  QLDisPatch::instance()->addTask([gate] { gate.wait_for(std::chrono::seconds(30)); });
  provider_->requestImage("bgPaint/8/5", nullptr, QSize());
  engine_.removeImageProvider("painted");  // the engine frees it
  EXPECT_EQ(engine_.imageProvider("painted"), nullptr);
  release.set_value();
  ASSERT_TRUE(flushWorker());
  EXPECT_TRUE(QFile::exists(pageFile(8, 10)));
  // A new provider is made and registered on the next call.
  provider_ = WbViewImgProvider::instance(&engine_);
  EXPECT_EQ(engine_.imageProvider("painted"), provider_);
}

// --- host strategies ---

using Element = ZRMWhiteboardElement;

TEST(ImgBufferLocal, PathsAndStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString saved = QLCache::appDataPath;
  QLCache::appDataPath = dir.path();
  auto e = std::make_shared<Element>(ZRMWhiteboardElementTestAccess::make());
  e->type = ElementImage;
  e->uid = 42;
  e->eid = 7;
  e->ts = 99;
  BufferMgr::bufferDir(dir.path());
  ImgBufferLocal store;
  EXPECT_EQ(store.elementImgPath(e, false), BufferMgr::imgBufferPath(dir.path(), e.get()));
  EXPECT_EQ(store.elementImgPath(e, true), "");  // nothing stored yet
  // Bytes that are not a picture are not stored, and the board hears so.
  EXPECT_FALSE(store.saveElementImg(e, QByteArray("not a picture")));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    solid(8, 8, 0xff00ff00u).save(&buffer, "PNG");
  }
  EXPECT_TRUE(store.saveElementImg(e, png));
  EXPECT_TRUE(QFile::exists(store.elementImgPath(e, true)));
  EXPECT_EQ(store.elementImgPath(nullptr, false), "");
  EXPECT_FALSE(store.saveElementImg(nullptr, png));
  QLCache::appDataPath = saved;
}

// A prototype that counts its deletions.
class CountingSyncInfo : public ProtoSyncInfo {
 public:
  explicit CountingSyncInfo(int* deleted, QObject* target = nullptr) : ProtoSyncInfo(target), deleted_(deleted) {}
  ~CountingSyncInfo() override { ++*deleted_; }
  bool pickSyncTarget(int64_t& uid) override {
    uid = 10086;
    return true;
  }
  ProtoSyncInfo* create(QObject* target) override { return new CountingSyncInfo(deleted_, target); }

 private:
  int* deleted_;
};

TEST(SyncInfoHolder, PrototypesAndTargets) {
  SyncInfoHolder* holder = SyncInfoHolder::instance();
  EXPECT_EQ(SyncInfoHolder::instance(), holder);
  // Before anything is installed: a default prototype that never picks and
  // accepts everyone.
  ASSERT_NE(dynamic_cast<DefaultSyncInfo*>(holder->current()), nullptr);
  int64_t uid = 5;
  EXPECT_FALSE(holder->current()->pickSyncTarget(uid));
  EXPECT_EQ(uid, 5);
  EXPECT_TRUE(holder->current()->isSyncTargetValid(123));
  EXPECT_EQ(holder->current()->targetObj(), nullptr);

  int deleted = 0;
  auto* proto = new CountingSyncInfo(&deleted);
  holder->setSyncInfo(proto);
  EXPECT_EQ(holder->current(), proto);
  holder->setSyncInfo(proto);  // the same again: kept
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(holder->current(), proto);

  // A board's object names its canvas, until the canvas is gone.
  auto* canvas = new QObject();
  std::unique_ptr<ProtoSyncInfo> boardInfo(holder->current()->create(canvas));
  EXPECT_EQ(boardInfo->targetObj(), canvas);
  EXPECT_TRUE(boardInfo->pickSyncTarget(uid));
  EXPECT_EQ(uid, 10086);
  delete canvas;
  EXPECT_EQ(boardInfo->targetObj(), nullptr);
  boardInfo.reset();
  EXPECT_EQ(deleted, 1);

  // Null falls back to a fresh default and frees the installed prototype.
  holder->setSyncInfo(nullptr);
  EXPECT_EQ(deleted, 2);
  ASSERT_NE(dynamic_cast<DefaultSyncInfo*>(holder->current()), nullptr);
  QObject target;
  std::unique_ptr<ProtoSyncInfo> fromDefault(holder->current()->create(&target));
  EXPECT_NE(dynamic_cast<DefaultSyncInfo*>(fromDefault.get()), nullptr);
  EXPECT_EQ(fromDefault->targetObj(), &target);
}

// A view object that leaves its boards first in its destructor, as the
// canvas does, and counts the events it gets.
class DetachingView : public QObject {
 public:
  ~DetachingView() override { ProtoSyncInfo::detachTarget(this); }
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++got;
    return true;
  }
  std::atomic<int> got{0};
};

TEST(SyncInfoHolder, ADetachedViewGetsNoMoreDrawEvents) {
  DefaultSyncInfo prototype;
  DetachingView a, b;
  std::unique_ptr<ProtoSyncInfo> first(prototype.create(&a)), second(prototype.create(&a)), other(prototype.create(&b));
  EXPECT_TRUE(first->postToTarget(new QEvent(QEvent::User)));
  EXPECT_TRUE(second->postToTarget(new QEvent(QEvent::User)));
  ProtoSyncInfo::detachTarget(&a);
  // Every board of the view lets go of it; the events refused are freed.
  EXPECT_EQ(first->targetObj(), nullptr);
  EXPECT_EQ(second->targetObj(), nullptr);
  EXPECT_FALSE(first->postToTarget(new QEvent(QEvent::User)));
  EXPECT_FALSE(second->postToTarget(new QEvent(QEvent::User)));
  EXPECT_EQ(other->targetObj(), &b);
  EXPECT_TRUE(other->postToTarget(new QEvent(QEvent::User)));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(a.got.load(), 2);
  EXPECT_EQ(b.got.load(), 1);
}

TEST(SyncInfoHolder, AViewDeletedWhileABoardPostsToItIsNotReached) {
  // A receive thread posts for as long as the view lives; the GUI thread
  // deletes the view in the middle of it. The sanitizers watch the posts.
  DefaultSyncInfo prototype;
  auto* view = new DetachingView();
  std::unique_ptr<ProtoSyncInfo> info(prototype.create(view));
  std::atomic<int> posted{0};
  std::thread receiver([&] {
    for (int i = 0; i < 200000; ++i) {
      if (!info->postToTarget(new QEvent(QEvent::User))) return;
      posted.fetch_add(1);
    }
  });
  while (posted.load() < 100) std::this_thread::yield();
  delete view;
  receiver.join();
  EXPECT_EQ(info->targetObj(), nullptr);
  EXPECT_FALSE(info->postToTarget(new QEvent(QEvent::User)));
  QCoreApplication::sendPostedEvents();
}

}  // namespace
