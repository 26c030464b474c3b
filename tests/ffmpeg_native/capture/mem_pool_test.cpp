#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ffmpeg_native/capture/ZRMMemPoolHelp.h"
#include "support/log_capture.h"

namespace {

TEST(MemPool, BlocksHaveTheBlockSizeAndAreReusedAfterRelease) {
  ZRMMemPoolHelp pool(4096);
  auto a = pool.alloc();
  auto b = pool.alloc();
  auto c = pool.alloc();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->size(), 4096);
  std::set<uint8_t*> distinct{a->data(), b->data(), c->data()};
  EXPECT_EQ(distinct.size(), 3u);
  // Whole blocks are writable (ASan checks the bounds).
  std::memset(a->data(), 1, 4096);
  std::memset(c->data(), 3, 4096);

  uint8_t* freed = b->data();
  b.reset();
  auto d = pool.alloc();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data(), freed);
}

TEST(MemPool, ReplacedPoolLivesUntilItsLastBlockIsBack) {
  ZRMMemPoolHelp pool(1000);
  auto old = pool.alloc();
  ASSERT_TRUE(old);
  pool.reset(2000);
  EXPECT_EQ(pool.blockSize(), 2000);
  auto fresh = pool.alloc();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 2000);
  // The old block still belongs to a live pool.
  std::memset(old->data(), 7, 1000);
  EXPECT_EQ(old->size(), 1000);
  old.reset();  // returns to (and frees) the old pool
}

TEST(MemPool, FrameBufferHoldsItsBlockAndReportsItsFields) {
  hxtest::LogCapture logs;
  ZRMMemPoolHelp pool(640 * 480 * 3 / 2);
  auto block = pool.alloc();
  ASSERT_TRUE(block);
  std::memset(block->data(), 0x5a, block->size());

  auto frame = std::make_shared<FFMpegVideoImagePoolBuffer>();
  frame->setRawBuffer(block, block->data(), block->size());
  frame->setImageSize(640, 480);
  frame->setPixelFormat(HXPixelFormat_YUV420P);
  frame->setTs(77);
  block.reset();
  pool.reset(16);  // the capture replacing its pool while a frame is out

  EXPECT_EQ(frame->getImageSize(), (HXVideoSize{640, 480}));
  EXPECT_EQ(frame->getPixelFormat(), HXPixelFormat_YUV420P);
  EXPECT_EQ(frame->getTs(), 77u);
  EXPECT_EQ(frame->getRawBufferSize(), 640u * 480u * 3u / 2u);
  EXPECT_EQ(frame->getOwnMode(), NativeBufferOwnMode_Own);
  EXPECT_FALSE(frame->isHardwareOwnedBuffer());
  ASSERT_NE(frame->getRawBuffer(), nullptr);
  EXPECT_EQ(frame->getRawBuffer()[640 * 480], 0x5a);
  frame.reset();
  EXPECT_FALSE(logs.contains("destroyed with its native storage still held"));
}

TEST(MemPool, FrameOverAnEmptyBlockHasNoRawBuffer) {
  auto frame = std::make_shared<FFMpegVideoImagePoolBuffer>();
  EXPECT_EQ(frame->getRawBuffer(), nullptr);
  static uint8_t byte = 0;
  frame->setRawBuffer(std::make_shared<ZRMMemBuffer>(&byte, 0, nullptr), &byte, 0);
  EXPECT_EQ(frame->getRawBuffer(), nullptr);
  EXPECT_EQ(frame->getRawBufferSize(), 0u);
}

TEST(BufferRing, HeldBlocksAreSkippedUntilLetGo) {
  ZRMMemPoolHelp pool(256);
  ZRMBufferRing ring;
  ring.refill(pool, 3);
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_TRUE(ring.allOfSize(256));
  EXPECT_FALSE(ring.allOfSize(512));

  auto a = ring.acquire();
  auto b = ring.acquire();
  auto c = ring.acquire();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((std::set<uint8_t*>{a->data(), b->data(), c->data()}).size(), 3u);
  EXPECT_EQ(ring.heldCount(), 3);
  bool missing = true;
  EXPECT_EQ(ring.acquire(&missing), nullptr);  // all held: the caller drops its frame
  EXPECT_FALSE(missing);

  // A copy held elsewhere keeps the hold.
  auto copy = b;
  uint8_t* bData = b->data();
  b.reset();
  EXPECT_EQ(ring.acquire(), nullptr);
  copy.reset();
  auto again = ring.acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), bData);
  EXPECT_EQ(ring.heldCount(), 3);
}

TEST(BufferRing, HoldOutlivesARefillOfTheRing) {
  ZRMMemPoolHelp pool(128);
  ZRMBufferRing ring;
  ring.refill(pool, 3);
  auto old = ring.acquire();
  ASSERT_TRUE(old);
  pool.reset(64);
  ring.refill(pool, 3);
  EXPECT_TRUE(ring.allOfSize(64));
  EXPECT_EQ(ring.heldCount(), 0);
  std::memset(old->data(), 9, 128);  // still the old pool's live block (ASan)
  old.reset();
}

TEST(BufferRing, EmptyRingHandsOutNothing) {
  ZRMBufferRing ring;
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.acquire(), nullptr);
}

TEST(BufferRing, LettingGoOnAnotherThreadHandsTheBlockBack) {
  // Writer fills a block, a consumer thread reads it and lets it go; the
  // writer only writes a block again after that (checked by the sanitizer).
  ZRMMemPoolHelp pool(64);
  ZRMBufferRing ring;
  ring.refill(pool, 2);
  std::vector<std::thread> readers;
  int written = 0;
  for (int round = 0; round < 200; ++round) {
    auto block = ring.acquire();
    if (!block) {
      for (auto& t : readers) t.join();
      readers.clear();
      continue;
    }
    std::memset(block->data(), round & 0xff, 64);
    ++written;
    readers.emplace_back([block, round] {
      for (int i = 0; i < 64; ++i) EXPECT_EQ(block->data()[i], round & 0xff);
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_GT(written, 100);
}

}  // namespace
