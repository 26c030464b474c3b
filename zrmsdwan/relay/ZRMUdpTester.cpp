#include "zrmsdwan/relay/ZRMUdpTester.h"

#include <algorithm>
#include <numeric>

#include "zrmsdwan/relay/UdpTestRanking.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

bool hasHighByte(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::mt19937 seededGenerator() {
  std::random_device rd;
  return std::mt19937(rd());
}

}  // namespace

// ===========================================================================
// UdpTesterImpl
// ===========================================================================

UdpTesterImpl::UdpTesterImpl(std::vector<std::string> addresses, uint16_t testId, std::weak_ptr<ZRMUdpTester> owner,
                             std::shared_ptr<ClientVirtualUdpSocket> socket)
    : socket_(std::move(socket)), addresses_(std::move(addresses)), testId_(testId), owner_(std::move(owner)) {
  std::fill(std::begin(rtt_), std::end(rtt_), -1);
}

UdpTesterImpl::~UdpTesterImpl() = default;

std::vector<std::string> UdpTesterImpl::addresses() const {
  std::lock_guard<std::mutex> g(resultMutex_);
  return addresses_;
}

std::vector<std::string> UdpTesterImpl::rankedResult() const {
  std::lock_guard<std::mutex> g(resultMutex_);
  return ranked_;
}

std::vector<int32_t> UdpTesterImpl::rtts() const {
  std::lock_guard<std::mutex> g(resultMutex_);
  return finalRtts_;
}

void UdpTesterImpl::afterDelay(int64_t ms, std::function<void()> fn) {
  auto timer = socket_->createTimer();
  timer->expires_after(std::chrono::milliseconds(ms));
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
}

void UdpTesterImpl::startTest() {
  {
    std::lock_guard<std::mutex> g(resultMutex_);
    if (addresses_.size() > kMaxRelays) {
      auto gen = seededGenerator();
      std::shuffle(addresses_.begin(), addresses_.end(), gen);
      addresses_.resize(kMaxRelays);
    }
  }
  for (size_t i = 0; i < addresses_.size(); ++i) {
    auto d = ZRMRelayDetail::fromAddress(addresses_[i], static_cast<uint8_t>(i));
    entries_.push_back(d);
    HXLOGI("added relay %s to relay test idx %d\n", d->address->c_str(), static_cast<int>(i));
  }
  socket_->addRelays(entries_);
  std::fill(std::begin(rtt_), std::end(rtt_), -1);
  socket_->startForTest(static_cast<int16_t>(testId_), shared_from_this());
  // Later steps run on the socket's thread, like the receive path.
  auto self = shared_from_this();
  const int64_t start = ZRMClock::nowMs();
  boost::asio::post(*socket_->ioContext(), [self, start] { self->checkAndStart(start); });
}

void UdpTesterImpl::checkAndStart(int64_t startTimeMs) {
  size_t resolved = 0;
  for (auto& e : entries_) {
    if (!e->resolvedAddress().empty()) ++resolved;
  }
  const int64_t elapsed = ZRMClock::nowMs() - startTimeMs;
  if (resolved < entries_.size()) {
    if (elapsed <= kResolveWaitMs) {
      auto self = shared_from_this();
      afterDelay(10, [self, startTimeMs] { self->checkAndStart(startTimeMs); });
      return;
    }
    HXLOGW("dns query for test relay havn't finish after 2000ms: %d/%d. startTime:%lld", static_cast<int>(resolved),
           static_cast<int>(entries_.size()), static_cast<long long>(startTimeMs));
  }

  std::vector<size_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0);
  auto gen = seededGenerator();
  std::shuffle(order.begin(), order.end(), gen);
  for (size_t i : order) {
    auto& e = entries_[i];
    if (e->resolvedAddress().empty()) continue;
    auto channel = e->channel();
    if (!channel) continue;
    auto msg = std::make_shared<ZRMUdpMessage>(0, 0, 0, 0);
    msg->seq = testId_;
    msg->tid = static_cast<uint8_t>(i);
    msg->time = static_cast<uint16_t>(static_cast<uint64_t>(ZRMClock::nowMs()) & 0xFFFF);
    channel->write(msg);
  }

  auto self = shared_from_this();
  afterDelay(kCollectMs, [self] {
    try {
      self->testStop();
    } catch (const std::exception& ex) {
      HXLOGE("should not throw exception in relay test stop. %s", ex.what());
    }
  });
}

void UdpTesterImpl::receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> msg) {
  if (!msg || stopped_.load()) return;
  if (msg->type != 0) {
    HXLOGI("umsg with wrong type:%d for tester", msg->type);
    return;
  }
  if (msg->tid >= entries_.size()) {
    HXLOGI("umsg with wrong tid:%d for tester", msg->tid);
    return;
  }
  if (msg->seq != testId_) {
    HXLOGI("tseq %d belong to last test, current: %d", msg->seq, testId_);
    return;
  }
  auto expected = entries_[msg->tid]->channel();
  if (!channel || !expected || (channel != expected && !expected->sameEndpoint(*channel))) {
    // Only the relay that was probed may answer for its index. One relay
    // listed under two names shares its endpoint with the other entry.
    HXLOGW("should not happen: test relay channel %p is not channel %p in tid %d", static_cast<void*>(channel.get()),
           static_cast<void*>(expected.get()), msg->tid);
    return;
  }
  const uint16_t rtt = static_cast<uint16_t>(static_cast<uint64_t>(ZRMClock::nowMs()) - msg->time);
  if (rtt >= 5000) {
    HXLOGI("test rtt wrong %d for %s. using:%d", static_cast<int16_t>(rtt), addresses_[msg->tid].c_str(), rtt);
  }
  rtt_[msg->tid] = rtt;
  answered_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<VirtualChannel> UdpTesterImpl::relayChannel(size_t tid) const {
  return tid < entries_.size() ? entries_[tid]->channel() : nullptr;
}

void UdpTesterImpl::testStop() {
  if (stopped_.exchange(true)) return;
  socket_->close();
  auto owner = owner_.lock();
  if (!owner) return;

  const size_t n = entries_.size();
  std::vector<int32_t> rtts(rtt_, rtt_ + n);
  std::string raw;
  for (size_t i = 0; i < n; ++i) raw += addresses_[i] + ": " + std::to_string(rtts[i]) + " ;";
  HXLOGI("udp test %d raw result: %s\n", testId_, raw.c_str());

  auto gen = seededGenerator();
  const auto ranking = hxrelay::rankRelayTest(rtts, gen);
  std::string first;
  for (size_t i : ranking.firstStage) first += addresses_[i] + " ; ";
  HXLOGI("udp test result first sort: %s", first.c_str());

  {
    std::lock_guard<std::mutex> g(resultMutex_);
    ranked_.clear();
    for (size_t i : ranking.finalOrder) ranked_.push_back(addresses_[i]);
    finalRtts_ = rtts;
  }
  finished_ = true;
  owner->testFinished(shared_from_this());
}

// ===========================================================================
// ZRMUdpTester
// ===========================================================================

std::shared_ptr<ZRMUdpTester> ZRMUdpTester::create() { return std::shared_ptr<ZRMUdpTester>(new ZRMUdpTester()); }

void ZRMUdpTester::testRelays(const std::vector<std::string>& relays) {
  for (size_t i = 0; i < relays.size(); ++i) {
    if (hasHighByte(relays[i])) HXLOGE("to check relay %d : %s is wrong", static_cast<int>(i), relays[i].c_str());
  }
  std::shared_ptr<UdpTesterImpl> test;
  {
    std::lock_guard<std::mutex> g(startMutex_);
    const int64_t now = ZRMClock::nowMs();
    if (lastStartMs_ != 0 && now - lastStartMs_ < kMinStartGapMs && now >= lastStartMs_ && relays == lastStarted_)
      return;
    const uint16_t id = ++lastTestId_;
    auto io = std::make_shared<boost::asio::io_context>(1);
    auto socket = std::make_shared<ClientVirtualUdpSocket>(io, 1);
    test = std::make_shared<UdpTesterImpl>(relays, id, weak_from_this(), socket);
    lastStartMs_ = now;
    lastStarted_ = relays;
  }
  std::shared_ptr<UdpTesterImpl> none;
  std::atomic_compare_exchange_strong(&current_, &none, test);
  test->startTest();
}

void ZRMUdpTester::testFinished(const std::shared_ptr<UdpTesterImpl>& test) {
  // Becomes current when there is none or the current one is older.
  auto cur = std::atomic_load(&current_);
  while (!cur || cur->testId() < test->testId()) {
    if (std::atomic_compare_exchange_strong(&current_, &cur, test)) return;
  }
}

std::vector<std::string> ZRMUdpTester::suggestedRelays() {
  auto cur = std::atomic_load(&current_);
  if (!cur) return {};
  std::vector<std::string> out;
  if (!cur->finished()) {
    out = cur->addresses();
    if (out.size() > UdpTesterImpl::kMaxRelays) out.resize(UdpTesterImpl::kMaxRelays);
    auto gen = seededGenerator();
    std::shuffle(out.begin(), out.end(), gen);
    for (size_t i = 0; i < out.size(); ++i) {
      if (hasHighByte(out[i])) HXLOGW("relayList relay %d :%s is wrong.", static_cast<int>(i), out[i].c_str());
    }
    return out;
  }
  out = cur->rankedResult();
  if (out.size() > 16) out.resize(16);
  for (size_t i = 0; i < out.size(); ++i) {
    if (hasHighByte(out[i])) HXLOGW("ordered relay %d :%s is wrong.", static_cast<int>(i), out[i].c_str());
  }
  return out;
}
