// Received whiteboard commands as the library's main queue runs them, and the
// element wire form of a long stroke.
//
// BM_DoodleIncrements: 20-point create increments of 30 peers' strokes
// (commands/s and µs per point); 30 peers at 20 commands/s is 600 commands/s.
// BM_WireForm*: toData / initWithData of a 10,000-point doodle.
// BM_SyncAllReply*: building and deflating a whole-board reply of 5,000
// elements on the answering board, and applying it on the asking one (both
// run on the library's main queue); bytes on the wire as a counter.
// BM_GroupPackApply: one group pack of 512 KiB of records, cleared and filled.
// BM_RenderDoodle: renderElement of a 2,000-point doodle at W = 1920.
// BM_RenderPage: 1,000 mixed elements (strokes, lines, rects, ellipses)
// painted onto one 1920 x 1080 page, the cost of one page re-render.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include <QImage>
#include <QPainter>

#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/elementrenderer.h"

namespace {

class BenchBoard : public ZRMWhiteboard {
 public:
  BenchBoard() : ZRMWhiteboard(7, 42, nullptr) {}
  using ZRMWhiteboard::addElement;
  using ZRMWhiteboard::createReplySyncAllCmd;
  using ZRMWhiteboard::packElements;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

std::vector<uint8_t> wirePoints(int n, int seed) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 2 * n; ++i) {
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::sin(seed + i * 0.01) * 50000 + 50000));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  }
  return out;
}

void BM_DoodleIncrements(benchmark::State& state) {
  auto board = std::make_shared<BenchBoard>();
  constexpr int kPeers = 30;
  constexpr int kPoints = 20;
  const auto points = wirePoints(kPoints, 3);
  int64_t n = 0;
  for (auto _ : state) {
    auto cmd = std::make_shared<ZRMWhiteboardCommand>();
    cmd->c = 1;
    cmd->et = 1;
    cmd->uid = 1000 + n % kPeers;
    cmd->eid = static_cast<int32_t>(n / (kPeers * 50));  // each stroke takes 50 increments
    cmd->body = {{"rx", 100}, {"ry", 100}, {"rw", 2000}, {"rh", 2000}, {"size", 3}, {"color", -16777216}};
    cmd->payload = points;
    board->receiveCommand(cmd);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["us_per_point"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["elements"] = static_cast<double>(board->totalElementsCount());
}
BENCHMARK(BM_DoodleIncrements)->Unit(benchmark::kMicrosecond);

std::shared_ptr<ZRMWhiteboardElement> longDoodle(BenchBoard& board) {
  auto e = board.addElement();
  e->type = 1;
  e->status = 1;
  for (int i = 0; i < 10000; ++i) e->addData(i * 0.19f, 500 + std::sin(i * 0.01f) * 300, 1920, 1920);
  return e;
}

void BM_WireFormToData(benchmark::State& state) {
  BenchBoard board;
  auto e = longDoodle(board);
  size_t bytes = 0;
  for (auto _ : state) {
    auto wire = e->toData(false);
    bytes = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WireFormToData)->Unit(benchmark::kMicrosecond);

void BM_WireFormInitWithData(benchmark::State& state) {
  BenchBoard source;
  const auto wire = longDoodle(source)->toData(false);
  for (auto _ : state) {
    BenchBoard board;
    benchmark::DoNotOptimize(board.addElement(wire));
  }
}
BENCHMARK(BM_WireFormInitWithData)->Unit(benchmark::kMicrosecond);

// n elements as a class board holds them: mostly strokes of 20-60 points,
// some lines and rects, a few texts.
void fillBoard(BenchBoard& board, int n) {
  for (int i = 0; i < n; ++i) {
    auto e = board.addElement();
    auto l = e->lock();
    e->status = 1;
    e->rx = i * 10;
    e->ry = i * 7;
    e->rw = 20000;
    e->rh = 9000;
    switch (i % 10) {
      case 7:
        e->type = 10;
        break;
      case 8:
        e->type = 20;
        break;
      case 9: {
        e->type = 110;
        const std::string text = "board text " + std::to_string(i);
        e->data.assign(text.begin(), text.end());
        continue;
      }
      default:
        e->type = 1;
    }
    const int points = e->type == 1 ? 20 + i % 41 : 2;
    for (int p = 0; p < points; ++p) {
      wbpoints::append(e->data, 0.1f + 0.001f * p + 0.0001f * i, 0.3f + 0.2f * std::sin(0.1f * p));
    }
  }
}

void BM_SyncAllReplyBuild(benchmark::State& state) {
  auto board = std::make_shared<BenchBoard>();
  fillBoard(*board, static_cast<int>(state.range(0)));
  auto request = std::make_shared<ZRMWhiteboardCommand>();
  request->c = 112;
  request->uid = 900;
  request->body = {{"op", "syncAll"}};
  size_t wire = 0;
  for (auto _ : state) {
    auto reply = board->createReplySyncAllCmd(request);
    wire = reply->payload.size();
    benchmark::DoNotOptimize(reply.get());
  }
  size_t raw = 0;
  int count = 0;
  BenchBoard::packElements(board->totalElements(), false, &raw, &count);
  state.counters["wire_bytes"] = static_cast<double>(wire);
  state.counters["raw_bytes"] = static_cast<double>(raw);
}
BENCHMARK(BM_SyncAllReplyBuild)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SyncAllReplyApply(benchmark::State& state) {
  auto source = std::make_shared<BenchBoard>();
  fillBoard(*source, static_cast<int>(state.range(0)));
  auto request = std::make_shared<ZRMWhiteboardCommand>();
  request->c = 112;
  request->uid = 900;
  request->body = {{"op", "syncAll"}};
  const auto reply = source->createReplySyncAllCmd(request);
  auto board = std::make_shared<BenchBoard>();
  board->setSyncTarget(42);
  for (auto _ : state) {
    board->syncElements();  // the board applies only what it asked for
    auto cmd = std::make_shared<ZRMWhiteboardCommand>(*reply);
    cmd->uid = 42;
    board->receiveCommand(cmd);
  }
  state.counters["elements"] = static_cast<double>(board->totalElementsCount());
  state.counters["wire_bytes"] = static_cast<double>(reply->payload.size());
}
BENCHMARK(BM_SyncAllReplyApply)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_GroupPackApply(benchmark::State& state) {
  // Strokes until the records reach 512 KiB, as the group sender cuts them.
  auto source = std::make_shared<BenchBoard>();
  fillBoard(*source, 3000);
  ZRMWhiteboardElementList records;
  size_t raw = 0;
  for (const auto& e : source->totalElements()) {
    const size_t n = e->toData(true).size() + 4;
    if (raw + n > 512 * 1024) break;
    raw += n;
    records.push_back(e);
  }
  size_t rawBytes = 0;
  int count = 0;
  const auto packed = BenchBoard::packElements(records, true, &rawBytes, &count);
  auto pack = std::make_shared<ZRMWhiteboardCommand>();
  pack->c = 6;
  pack->uid = 900;
  pack->eoe = -2;
  pack->body = {{"ge", true}, {"os", rawBytes}, {"zs", packed.size()}};
  pack->payload.assign(packed.begin(), packed.end());
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_shared<BenchBoard>();
    auto cmd = std::make_shared<ZRMWhiteboardCommand>(*pack);
    state.ResumeTiming();
    board->receiveCommand(cmd);
    state.PauseTiming();
    board.reset();
    state.ResumeTiming();
  }
  state.counters["elements"] = count;
  state.counters["raw_bytes"] = static_cast<double>(rawBytes);
  state.counters["wire_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_GroupPackApply)->Unit(benchmark::kMillisecond);

void BM_RenderDoodle(benchmark::State& state) {
  BenchBoard board;
  auto e = board.addElement();
  e->type = 1;
  e->status = 1;
  e->size = 3;
  for (int i = 0; i < 2000; ++i) e->addData(100 + i * 0.8f, 500 + std::sin(i * 0.02f) * 300, 1920, 1920);
  QImage page(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&page);
    auto l = e->lock();
    benchmark::DoNotOptimize(ElementDataRenderer::renderElement(&painter, e.get(), 1920));
  }
}
BENCHMARK(BM_RenderDoodle)->Unit(benchmark::kMicrosecond);

void BM_RenderPage(benchmark::State& state) {
  BenchBoard board;
  const int types[] = {1, 1, 1, 10, 20, 32};
  for (int i = 0; i < 1000; ++i) {
    auto e = board.addElement();
    auto l = e->lock();
    e->type = types[i % 6];
    e->status = 1;
    e->size = 2 + i % 5;
    e->color = 0xff000000u | static_cast<uint32_t>(i * 2654435761u & 0xffffff);
    const float x = (i * 37 % 1800) / 1920.0f, y = (i * 53 % 1000) / 1920.0f;
    const int points = e->type == 1 ? 30 : 2;
    for (int p = 0; p < points; ++p) wbpoints::append(e->data, x + p * 0.002f, y + std::sin(p * 0.3f) * 0.01f);
  }
  const auto all = board.totalElements();
  QImage page(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    page.fill(Qt::white);
    QPainter painter(&page);
    for (const auto& e : all) {
      auto l = e->lock();
      ElementDataRenderer::renderElement(&painter, e.get(), 1920);
    }
  }
  state.counters["elements"] = static_cast<double>(all.size());
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMillisecond);

}  // namespace
