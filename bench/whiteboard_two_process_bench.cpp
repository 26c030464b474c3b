// Opening a board file on one member's canvas (A, the teacher) until the
// other member's canvas (B, the student) has drawn it, with A and B as two
// processes of the member program (qorlen_wb_member): each its own canvas in
// a window and its own library facade, logged in at this program's loopback
// login server and in a call the program accepts as the class server. The
// group packs travel A's facade -> loopback media relay -> B's facade, as
// between two computers. (whiteboard_peer_bench measures the same with both
// canvases in one process and no transport.)
//
// A opens a board of 40 pictures and 400 strokes over five pages (a .QorJson
// file of about 4.7 MB): it clears, loads, draws its own pages and sends
// everything as group packs (512 KiB each, 100 ms apart). The time runs from
// A's loadElementsFromFile to B's canvas having handled the last pack (its
// last page drawn), on the steady clock both processes share. Counters: A's
// call (load and its own pages), B's first pack, the packs B handled, the
// file's size and the datagrams the media relay received.
//
// Boards: the 40-picture file, and one with 4 pictures (about 1.4 MB, two
// packs). Over the loopback relay the larger packs of the 40-picture file
// are lost on the way (the member's "match" gives up after 60 s with part of
// the board): the run reports an error instead of a time.
//
// The members' windows sit side by side: run under tests/support/with-xvfb
// with a screen wide enough, e.g.
//   XVFB_SCREEN=3900x1100x24 tests/support/with-xvfb build/rel/bench/whiteboard_two_process_bench
// The members' logs go to $TMPDIR/whiteboard_two_process_bench.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "qorclass/whiteboard/two_member.h"
// clang-format on

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "whiteboard_board_file.h"

namespace {

constexpr int64_t kTwoBenchTeacher = 890201;
constexpr int64_t kTwoBenchStudent = 890202;
constexpr int64_t kTwoBenchSession = 8989;
constexpr int kTwoBenchPages = 5;

int64_t wordAt(const std::vector<std::string>& w, size_t i) { return i < w.size() ? std::stoll(w[i]) : -1; }

// Arguments: the window's width and height (the board's pages have its
// aspect) and the file's pictures.
void BM_TwoProcessLoadToPeerLastPage(benchmark::State& state) {
  const wbtwo::Board board{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kTwoBenchPages};
  QTemporaryDir dir;
  const QString savedData = QLCache::appDataPath;
  QLCache::appDataPath = dir.path();
  const QString file = dir.path() + "/lesson.QorJson";
  const bool written =
      benchboardfile::write(dir.path() + "/source", file, static_cast<double>(board.width) / board.height,
                            kTwoBenchTeacher, static_cast<int>(state.range(2)));
  QLCache::appDataPath = savedData;
  if (!written) {
    state.SkipWithError("board file not written");
    return;
  }
  const QString out = QDir::temp().filePath(QStringLiteral("whiteboard_two_process_bench"));
  QDir(out).removeRecursively();
  QDir().mkpath(out);

  hxtest::FacadeCall call(89);
  const QStringList server = wbtwo::serverArguments(call);
  const QString program = QStringLiteral(QORLEN_WB_MEMBER);
  wbtwo::Member teacher(program, QStringLiteral("teacher"), kTwoBenchTeacher, kTwoBenchStudent, 1, kTwoBenchSession,
                        server, out, 0, board);
  wbtwo::Member student(program, QStringLiteral("student"), kTwoBenchStudent, kTwoBenchTeacher, 2, kTwoBenchSession,
                        server, out, board.width + 40, board);
  const std::string joined =
      wbtwo::joinBoth(call, kTwoBenchSession, kTwoBenchTeacher, teacher, kTwoBenchStudent, student);
  if (!joined.empty()) {
    std::fprintf(stderr, "join: %s (logs in %s)\n", joined.c_str(), out.toLocal8Bit().constData());
    state.SkipWithError("the members did not join");
    return;
  }

  double loadCallMs = 0, firstPackMs = 0, packs = 0, datagrams = 0;
  size_t elements = 0;
  for (auto _ : state) {
    student.ask("packs");  // counts from here
    const size_t before = call.mediaRelay().relay().stats().received;
    const std::string loaded = teacher.ask("load " + file.toStdString());
    const auto lw = wbtwo::words(loaded);
    if (lw.size() < 5 || lw[0] != "ok" || lw[2] != std::to_string(WbDataTransformer::Succeeded)) {
      std::fprintf(stderr, "teacher: %s\n", loaded.c_str());
      state.SkipWithError("load failed");
      break;
    }
    const std::string all = wbtwo::elements(loaded);
    const std::string matched = student.ask("match" + all);
    if (matched != "ok match" + all) {
      std::fprintf(stderr, "student holds %zu of %zu: %s\n", wbtwo::count(wbtwo::elements(matched)), wbtwo::count(all),
                   matched.substr(0, 200).c_str());
      state.SkipWithError("B did not get every element");
      break;
    }
    const auto pw = wbtwo::words(student.ask("packs"));
    const int64_t startNs = wordAt(lw, 4);
    const int64_t firstNs = wordAt(pw, 3);
    const int64_t lastNs = wordAt(pw, 4);
    if (pw.size() != 5 || lastNs < startNs || firstNs < startNs) {
      state.SkipWithError("B handled no pack");
      break;
    }
    state.SetIterationTime(static_cast<double>(lastNs - startNs) / 1e9);
    loadCallMs += static_cast<double>(wordAt(lw, 3));
    firstPackMs += static_cast<double>(firstNs - startNs) / 1e6;
    packs += static_cast<double>(wordAt(pw, 2));
    datagrams += static_cast<double>(call.mediaRelay().relay().stats().received - before);
    elements = wbtwo::count(all);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["a_load_call_ms"] = loadCallMs / n;
    state.counters["b_first_pack_ms"] = firstPackMs / n;
    state.counters["packs"] = packs / n;
    state.counters["relay_datagrams"] = datagrams / n;
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["file_MB"] = static_cast<double>(QFileInfo(file).size()) / 1e6;
  state.SetLabel(std::to_string(board.width) + "x" + std::to_string(board.height) + ", " + std::to_string(board.pages) +
                 " pages, " + std::to_string(state.range(2)) + " pictures, two processes");
  const int a = teacher.quit();
  const int b = student.quit();
  if (a != 0 || b != 0) std::fprintf(stderr, "member exits: %d %d\n", a, b);
}

BENCHMARK(BM_TwoProcessLoadToPeerLastPage)
    ->Args({1920, 1080, 40})
    ->Args({1920, 1080, 4})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
