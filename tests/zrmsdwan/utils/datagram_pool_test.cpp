#include "zrmsdwan/utils/datagram_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

shared_const_buffer filled(size_t n, uint8_t value) {
  uint8_t* w = nullptr;
  shared_const_buffer b = DatagramPool::take(n, w);
  std::memset(w, value, n);
  return b;
}

bool allBytesAre(const shared_const_buffer& b, uint8_t value) {
  for (uint8_t c : b)
    if (c != value) return false;
  return true;
}

}  // namespace

// Each size is served whole and writable; sizes up to the largest class come
// from a chunk of the smallest class that holds them with the count block.
TEST(DatagramPool, ServesEachSizeFromTheSmallestClassThatHoldsIt) {
  struct Row {
    size_t bytes;
    size_t cls;  // kClasses: from the heap
  };
  const size_t room = DatagramPool::kOwnerRoom;
  const Row rows[] = {
      {0, 0},
      {1, 0},
      {DatagramPool::kChunkBytes[0] - room, 0},
      {DatagramPool::kChunkBytes[0] - room + 1, 1},
      {1300, 2},
      {DatagramPool::kMaxPooledBytes, 3},
      {DatagramPool::kMaxPooledBytes + 1, DatagramPool::kClasses},
      {64 * 1024, DatagramPool::kClasses},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DatagramPool::classFor(row.bytes + room), row.cls) << row.bytes;
    const shared_const_buffer b = filled(row.bytes, 0x5a);
    EXPECT_EQ(b.size(), row.bytes);
    EXPECT_TRUE(allBytesAre(b, 0x5a)) << row.bytes;
    if (row.bytes) EXPECT_NE(b.data(), nullptr);
  }
}

// A chunk comes back only when its last holder, slices included, lets go,
// and the next request of its class reuses it.
TEST(DatagramPool, ChunkReturnsWhenTheLastHolderLetsGo) {
  const size_t cls = DatagramPool::classFor(1000 + DatagramPool::kOwnerRoom);
  shared_const_buffer slice;
  const uint8_t* first;
  {
    const shared_const_buffer whole = filled(1000, 7);
    first = whole.data();
    slice = whole.slice(100, 50);
  }
  const size_t idleWhileSliceHeld = DatagramPool::idle(cls);
  EXPECT_TRUE(allBytesAre(slice, 7));
  slice = shared_const_buffer();
  EXPECT_EQ(DatagramPool::idle(cls), idleWhileSliceHeld + 1);
  // The free list is a queue: drain what was idle before to reach our chunk.
  std::vector<shared_const_buffer> taken;
  bool reused = false;
  for (size_t i = 0; i <= idleWhileSliceHeld && !reused; ++i) {
    taken.push_back(filled(1000, 1));
    reused = taken.back().data() == first;
  }
  EXPECT_TRUE(reused);
}

// Objects made in the pool live in one chunk with their count, are
// destroyed when the last owner lets go, and their chunk is reused.
TEST(DatagramPool, ObjectsAreDestroyedAndTheirChunkReturned) {
  static int alive = 0;
  struct Tracked {
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
    int value;
    char pad[100];
  };
  const size_t before = DatagramPool::idle(0);
  {
    auto a = DatagramPool::make<Tracked>(42);
    std::shared_ptr<Tracked> b = a;
    EXPECT_EQ(b->value, 42);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_GE(DatagramPool::idle(0), before);  // taken from the list (or the heap) and given back
}

// What the free lists keep idle is bounded: chunks let go beyond a class's
// limit go back to the heap.
TEST(DatagramPool, IdleChunksAreBoundedPerClass) {
  const size_t cls = DatagramPool::kClasses - 1;
  const size_t limit = DatagramPool::kIdleChunks[cls];
  {
    std::vector<shared_const_buffer> many;
    for (size_t i = 0; i < limit + 100; ++i) many.push_back(filled(DatagramPool::kMaxPooledBytes, 3));
  }
  EXPECT_EQ(DatagramPool::idle(cls), limit);
  EXPECT_LE(DatagramPool::idleLimitBytes(), size_t{8} << 20);
}

// Buffers made on some threads and let go on others: every receiver sees
// the bytes its producer wrote, whatever chunk was reused meanwhile (the
// thread sanitizer checks the hand-over).
TEST(DatagramPool, BuffersCrossThreadsIntact) {
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 4000;
  std::mutex m;
  std::condition_variable cv;
  std::deque<shared_const_buffer> queue;
  std::atomic<int> bad{0};
  std::atomic<int> producing{kProducers};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const size_t n = 20 + static_cast<size_t>((i * 131 + p * 17) % 4000);
        shared_const_buffer b = filled(n, static_cast<uint8_t>(n));
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return queue.size() < 256; });  // a bounded backlog
        queue.push_back(std::move(b));
        cv.notify_all();
      }
      producing.fetch_sub(1);
      cv.notify_all();
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        shared_const_buffer b;
        {
          std::unique_lock<std::mutex> g(m);
          cv.wait(g, [&] { return !queue.empty() || producing.load() == 0; });
          if (queue.empty()) return;
          b = std::move(queue.front());
          queue.pop_front();
        }
        cv.notify_all();
        if (!allBytesAre(b, static_cast<uint8_t>(b.size()))) bad.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

#if defined(POOL_TEST_ASAN)
// An idle chunk is poisoned: reading a buffer's bytes after its last holder
// let go is reported like a use after free.
TEST(DatagramPoolDeathTest, ReadAfterTheLastHolderLetGoIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const uint8_t* p;
        {
          const shared_const_buffer b = filled(200, 9);
          p = b.data();
        }
        volatile uint8_t v = *p;
        (void)v;
      },
      "use-after-poison");
}
#endif
