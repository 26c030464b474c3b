// Board files: saving and opening a board of about 5 MB, 40 pictures and
// 400 strokes, as .QorJson and as .QorDoc (WbDataTransformer). A save reads
// every picture file and encodes the document; a load parses it, checks the
// digest and writes every picture again (decode and encode). The file's size
// is the "file_bytes" counter.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <random>

#include "noisy_picture.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/wbdatatransformer.h"

namespace {

class FileBenchBoard : public ZRMWhiteboard {
 public:
  FileBenchBoard() : ZRMWhiteboard(7, 42, nullptr) {}
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

struct FileBenchData {
  QTemporaryDir dir;
  std::shared_ptr<FileBenchBoard> board = std::make_shared<FileBenchBoard>();

  FileBenchData() {
    const QString base = dir.path();
    BufferMgr::bufferDir(base);
    std::mt19937 rng(89);
    // 40 noisy 560 x 410 pictures, about 85 KB each as JPEG: the .QorJson
    // file is about 4.7 MB, the .QorDoc one 6.1 MB.
    for (int i = 0; i < 40; ++i) {
      const QImage image = noisyBoardPicture(rng, i);
      auto e = board->addElement();
      {
        auto l = e->lock();
        e->type = ElementImage;
        e->status = StatusNormal;
        e->rx = (i % 5) * 20000;
        e->ry = (i / 5) * 30000;
        e->rw = 18000;
        e->rh = 13500;
      }
      BufferMgr::saveImgBufferWithOriginData(base, e.get(), image);
    }
    // 400 strokes of 200 points.
    for (int s = 0; s < 400; ++s) {
      auto e = board->addElement();
      auto l = e->lock();
      e->type = ElementDoodle;
      e->status = StatusNormal;
      e->color = 0xff000000u | rng();
      for (int k = 0; k < 200; ++k)
        wbpoints::append(e->data, static_cast<float>(k) / 200.0f, static_cast<float>(s) / 100.0f + (rng() % 100) / 1e4f);
    }
  }
};

FileBenchData& fileBenchData() {
  static FileBenchData data;
  return data;
}

void saveBench(benchmark::State& state, const char* name) {
  FileBenchData& d = fileBenchData();
  const QString path = d.dir.path() + "/" + name;
  const WbDataTransformer transformer(d.dir.path());
  for (auto _ : state) {
    if (transformer.saveDataToFile(d.board, path, nullptr) != WbDataTransformer::Succeeded) {
      state.SkipWithError("save failed");
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(QFileInfo(path).size());
}

void loadBench(benchmark::State& state, const char* name) {
  FileBenchData& d = fileBenchData();
  const QString path = d.dir.path() + "/" + name;
  const WbDataTransformer transformer(d.dir.path());
  if (transformer.saveDataToFile(d.board, path, nullptr) != WbDataTransformer::Succeeded) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    auto board = std::make_shared<FileBenchBoard>();
    if (transformer.loadDataFromFile(path, board, nullptr) != WbDataTransformer::Succeeded) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(board->totalElementsCount());
  }
  state.counters["file_bytes"] = static_cast<double>(QFileInfo(path).size());
}

void BM_SaveJson(benchmark::State& state) { saveBench(state, "board.QorJson"); }
void BM_SaveXml(benchmark::State& state) { saveBench(state, "board.QorDoc"); }
void BM_LoadJson(benchmark::State& state) { loadBench(state, "board.QorJson"); }
void BM_LoadXml(benchmark::State& state) { loadBench(state, "board.QorDoc"); }

BENCHMARK(BM_SaveJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadXml)->Unit(benchmark::kMillisecond);

}  // namespace
