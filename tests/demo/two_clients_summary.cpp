// The summary of the two-client run: reads what the run left in its folder
// and prints it as a table; summary.json beside it; exit 1 when the run
// failed one of its checks.
//
//   two_clients_summary <run-dir> <teacher-hz> <student-hz> [<media-hz>]
//
// <run-dir>/standin/relay.json: datagrams the media relay got from each
// member, by kind, and the profiles the stand-in served; <run-dir>/<role>/
// status.json: the client's own record (login, its profile's nickname and
// avatar address, upgrade check answers, picture monitor, join, role,
// members); <role>/heard.raw: its speakers (s16le mono
// 48 kHz), checked for the other side's tone with Goertzel filters over
// 100 ms blocks; <role>/dumps.txt: crash dumps under its home; <role>/exit.txt:
// how the program ended ("exit 0" when it left by itself without error).
// Video: each client's status names its class window's tiles (screen
// rectangle, frames shown and tokens dropped by sender uid); the other
// side's tile must be in <role>/screen.png with the camera's test pattern
// (eight bars: white, cyan, green, yellow, blue, magenta, red, black, or
// their mirror image) along its top and bottom edges. First-data sync: the member who asked gets an answer
// from the member asked, who saw the question (nobody asks when the one who
// joined first was alone). Chat: each client's page
// shows the line the other typed; the chat tab's page, served by the
// stand-in, loaded and was given both lines. Breakout room: the teacher opened one with
// the student and closed it; while open, each side's call plays only the
// other (the accept list), and after it nothing is limited. Board: the
// teacher drew five elements; every kind it drew must be on the student's
// board as often; <role>/board_sync.txt counts the whole-board requests
// (syncAll) in the client's log and names whom it asked and whose requests
// it answered: a request to the other side must be answered there and the
// answer applied (the one first in the call asks itself, unanswered).
// Board step (the "boardStep" of each status): the student, given the
// drawing right, drew a stroke back and the teacher's board held it; the
// teacher saved the board (.QorJson and .QorDoc, result 1 each) and opened
// the .QorDoc again (result 1, every saved element loaded); the student's
// board then held the file's elements, none its own; both boards hold the
// same elements by kind, their first pages (<role>/board_page.png) are alike
// and, like both class windows (<role>/board.png), show the student's stroke.
// With media-hz: the teacher played a media file of that tone through the
// class's media player and its media filter; the library mixes such a stream
// into the speakers of the computer that plays it (beside the call's sound,
// so that the echo canceller has it as reference) and does not send it:
// the teacher's speakers must play it, the student's must not.
// Join approval (the "approval" of each status): the student's join by
// number held, the application's bubble on the teacher's class window
// (approval.png) accepted, the student in; its raised hand as a bubble
// there (handup.png); the bubbles' icon colours checked in the pictures.
// Countdown (the "countdown" of each status): the teacher's countdown page,
// set to 1:30 at its fields, sent the start once; the student's listener
// window opened and its page runs the same countdown (countdown_teacher.png,
// countdown_student.png: the page's clock drawn); the teacher's
// multiple-choice question reached the student, whose answer (B) the
// teacher's page counted; after the reveal the student's page shows it right
// (choice_teacher.png, choice_student.png: option B marked); then the
// teacher's class test and cloud-storage pages of the stand-in loaded
// (classtest_teacher.png, cloudstorage_teacher.png).
// App commands (<role>/appcommands.log, the client's log lines): sent and
// received by "c"/"a", each kind the other side received at most as often
// as it was sent (the chat line, the breakout room's and the countdown's
// start exactly), none dropped as forged (naming a sender other than the
// relay-vouched one), no signal refused by the relays (relay.json
// "refusedByRelays"), the registry torn down at each client's shutdown.
// Join states: each side went through 1, 2, 3, 4, 5, 0 with result 0, has
// its own role and sees the other's. Class orders (<run-dir>/standin/
// relay.json "orders", each side's member changes): the student's hand at
// the teacher; the teacher's operations and the server's own orders as the
// student's item (and its library's mute) and the teacher saw them; the
// student's tone stops at the teacher (<role>/heard.start lines the
// recording up with the wall clock) while its microphone is off. Screen
// share (the "share" of each status and of relay.json): the teacher's share
// granted, its "809" participant invited into the call, seen by both, the
// student's share window picture (share_student.png) showing the teacher's
// screen (share_teacher_screen.png), stopped before the close. Close: the
// teacher's close steps in order, the student's passive close on the end
// order, the stand-in's class ended. Recording (the teacher's "recording"
// and relay.json's): started and stopped at the windows, the file's streams
// and length, its upload. Steps: each side's steps done at its windows with
// their pictures, every step of <run-dir>/steps.expected done; the steps in
// order, with each side's picture, in <run-dir>/steps.tsv.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#ifdef TWO_CLIENTS_WITH_QT
#include <QImage>

#include "support/qt/test_pattern_bars.h"
#endif

#include "support/media_probe.h"
#include "zrmkit/audio/audio_signals.h"

using nlohmann::json;

namespace {

constexpr int kRate = 48000;

json readJson(const std::string& path) {
  std::ifstream f(path);
  if (!f) return json();
  return json::parse(f, nullptr, false);
}

std::vector<int16_t> readPcm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<int16_t> pcm;
  if (!f) return pcm;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  pcm.resize(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return pcm;
}

// Over the blocks that are not silent: the share of their energy at the
// media's tone, the shares of what remains at the other side's and at its own
// tone, and how many seconds they hold.
struct Heard {
  double seconds = 0, loudSeconds = 0, share = 0, ownShare = 0, mediaShare = 0;
};

Heard listen(const std::vector<int16_t>& pcm, double hz, double ownHz, double mediaHz) {
  Heard h;
  h.seconds = static_cast<double>(pcm.size()) / kRate;
  const size_t block = static_cast<size_t>(kRate / 10);
  double energy = 0, at = 0, own = 0, media = 0;
  size_t loud = 0;
  for (size_t i = 0; i + block <= pcm.size(); i += block) {
    double e = 0;
    for (size_t k = 0; k < block; ++k) e += static_cast<double>(pcm[i + k]) * pcm[i + k];
    if (e / block < 100.0 * 100.0) continue;  // RMS under 100: silence
    ++loud;
    energy += e;
    // A pure tone's Goertzel power over n samples (normalised by n^2 below)
    // is n/2 times its energy.
    at += audiotest::goertzel(&pcm[i], block, kRate, hz) * 2.0 * block;
    own += audiotest::goertzel(&pcm[i], block, kRate, ownHz) * 2.0 * block;
    if (mediaHz > 0) media += audiotest::goertzel(&pcm[i], block, kRate, mediaHz) * 2.0 * block;
  }
  h.loudSeconds = loud / 10.0;
  if (energy > 0) {
    // The call's tones are measured in what is not the media.
    const double call = std::max(energy - media, energy * 1e-3);
    h.share = std::min(1.0, at / call);
    h.ownShare = std::min(1.0, own / call);
    h.mediaShare = std::min(1.0, media / energy);
  }
  return h;
}

int64_t count(const json& relay, const std::string& uid, const char* kind) {
  const json* m = relay.contains("fromMember") && relay["fromMember"].contains(uid) ? &relay["fromMember"][uid] : nullptr;
  return m && m->contains(kind) && (*m)[kind].is_number_integer() ? (*m)[kind].get<int64_t>() : 0;
}

// The bars of the test pattern in one row of a tile: a letter per bar
// (W C G Y B M R K, "?" for anything else).
std::string barsOf(const std::string& png, const json& tile, double rowFraction) {
#ifdef TWO_CLIENTS_WITH_QT
  QImage img;
  if (!tile.is_object() || !img.load(QString::fromStdString(png))) return "";
  const int x0 = tile.value("x", 0), y0 = tile.value("y", 0), w = tile.value("width", 0), h = tile.value("height", 0);
  if (w < 16 || h < 16) return "";
  return hxtest::testPatternBars(img, QRect(x0, y0, w, h), rowFraction);
#else
  (void)png;
  (void)tile;
  (void)rowFraction;
  return "";
#endif
}

// A client's app commands as its log lines tell them (<role>/appcommands.log):
// by "c"/"a", those it sent (to the class or to one member) and those it
// received; the ones dropped for naming another sender; whether the registry
// was torn down at shutdown.
// The colour at (x, y) of a PNG is within 60 (sum over R, G, B) of rgb;
// always true where the summary is built without Qt.
// Whether some pixel of the box [x, y, width, height] of the picture is
// near rgb.
bool boxShows(const std::string& png, const json& box, int rgb) {
  if (!box.is_array() || box.size() != 4) return false;
  for (const json& v : box)
    if (!v.is_number()) return false;
#ifdef TWO_CLIENTS_WITH_QT
  QImage img;
  if (png.empty() || !img.load(QString::fromStdString(png))) return false;
  const int x0 = box[0].get<int>(), y0 = box[1].get<int>(), w = box[2].get<int>(), h = box[3].get<int>();
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      if (!img.valid(x, y)) continue;
      const QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - ((rgb >> 16) & 0xff)) + std::abs(qGreen(p) - ((rgb >> 8) & 0xff)) +
              std::abs(qBlue(p) - (rgb & 0xff)) <
          60)
        return true;
    }
  return false;
#else
  return !png.empty();
#endif
}

bool pixelNear(const std::string& png, int x, int y, int rgb) {
#ifdef TWO_CLIENTS_WITH_QT
  QImage img;
  if (png.empty() || !img.load(QString::fromStdString(png)) || !img.valid(x, y)) return false;
  const QRgb p = img.pixel(x, y);
  return std::abs(qRed(p) - ((rgb >> 16) & 0xff)) + std::abs(qGreen(p) - ((rgb >> 8) & 0xff)) +
             std::abs(qBlue(p) - (rgb & 0xff)) <
         60;
#else
  (void)png;
  (void)x;
  (void)y;
  (void)rgb;
  return true;
#endif
}

// ---- Board step helpers ----

// The pixels of two pictures of the same size that differ by more than 16
// in a channel (total: the pixels compared), and the pixels of the first
// that are drawn on (not transparent, not white); -1 when either picture is
// missing or the sizes differ (or without Qt).
struct PictureDiff {
  int64_t differing = -1, total = 0, drawn = 0;
};

PictureDiff comparePictures(const std::string& a, const std::string& b) {
  PictureDiff d;
#ifdef TWO_CLIENTS_WITH_QT
  QImage x, y;
  if (a.empty() || b.empty() || !x.load(QString::fromStdString(a)) || !y.load(QString::fromStdString(b)) ||
      x.size() != y.size())
    return d;
  x = x.convertToFormat(QImage::Format_ARGB32);
  y = y.convertToFormat(QImage::Format_ARGB32);
  d.differing = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c) {
      const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
      ++d.total;
      if (std::abs(qRed(p) - qRed(q)) > 16 || std::abs(qGreen(p) - qGreen(q)) > 16 ||
          std::abs(qBlue(p) - qBlue(q)) > 16 || std::abs(qAlpha(p) - qAlpha(q)) > 16)
        ++d.differing;
      if (qAlpha(p) > 16 && (qRed(p) < 240 || qGreen(p) < 240 || qBlue(p) < 240)) ++d.drawn;
    }
#else
  (void)a;
  (void)b;
#endif
  return d;
}

// How many of the points a quarter, half and three quarters along a stroke
// (its "from" and "to", "rgb") show its colour in a picture, the stroke
// placed at (x0, y0): a pixel within 60 (sum over R, G, B) of the colour in
// the 5 x 5 pixels around each point. 3 where the summary is built without
// Qt.
int strokePointsShown(const std::string& png, int x0, int y0, const json& stroke) {
  const json from = stroke.value("from", json::array()), to = stroke.value("to", json::array());
  if (from.size() != 2 || to.size() != 2 || !from[0].is_number() || !from[1].is_number() || !to[0].is_number() ||
      !to[1].is_number())
    return 0;
  const int rgb = stroke.value("rgb", 0);
#ifdef TWO_CLIENTS_WITH_QT
  QImage img;
  if (png.empty() || !img.load(QString::fromStdString(png))) return 0;
  int shown = 0;
  for (const double f : {0.25, 0.5, 0.75}) {
    const int x = x0 + static_cast<int>(std::lround(from[0].get<double>() + (to[0].get<double>() - from[0].get<double>()) * f));
    const int y = y0 + static_cast<int>(std::lround(from[1].get<double>() + (to[1].get<double>() - from[1].get<double>()) * f));
    bool near = false;
    for (int dy = -2; dy <= 2 && !near; ++dy)
      for (int dx = -2; dx <= 2 && !near; ++dx) {
        if (!img.valid(x + dx, y + dy)) continue;
        const QRgb p = img.pixel(x + dx, y + dy);
        near = std::abs(qRed(p) - ((rgb >> 16) & 0xff)) + std::abs(qGreen(p) - ((rgb >> 8) & 0xff)) +
                   std::abs(qBlue(p) - (rgb & 0xff)) <
               60;
      }
    shown += near;
  }
  return shown;
#else
  (void)png;
  (void)x0;
  (void)y0;
  (void)rgb;
  return 3;
#endif
}

int ownerSum(const json& owners) {
  int n = 0;
  if (owners.is_object())
    for (const auto& [uid, v] : owners.items()) n += v.is_number_integer() ? v.get<int>() : 0;
  return n;
}

// ---- end of board step helpers ----

// The first bubble of that type in a bubble list (index 0 on top), or null.
const json* bubbleOf(const json& bubbles, int type) {
  if (!bubbles.is_array()) return nullptr;
  for (const json& b : bubbles)
    if (b.is_object() && b.value("type", -1) == type) return &b;
  return nullptr;
}

struct AppCommands {
  std::map<std::string, int> sent, received;
  int dropped = 0;
  bool registryDown = false;
  bool read = false;
};

std::string appCommandKind(const std::string& text) {
  // The text ends with the log's " [file:line]".
  std::string body = text;
  const size_t tail = body.rfind(" [");
  if (tail != std::string::npos && !body.empty() && body.back() == ']') body.resize(tail);
  const json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return "(unreadable)";
  auto part = [&j](const char* key) {
    if (!j.contains(key)) return std::string("-");
    const json& v = j[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
  };
  return part("c") + "/" + part("a");
}

AppCommands readAppCommands(const std::string& path) {
  AppCommands a;
  std::ifstream f(path);
  if (!f) return a;
  a.read = true;
  static const char* kSent[] = {"[QLWebNativeProtocol::sendProtocol] send json ",
                                "[QLWebNativeProtocol::sendProtocolByUid] send json:"};
  static const char* kReceived = "[QLWebNativeCallerManager::onAppCommandReceived] recv json:";
  for (std::string line; std::getline(f, line);) {
    size_t at;
    if ((at = line.find(kReceived)) != std::string::npos) {
      ++a.received[appCommandKind(line.substr(at + std::char_traits<char>::length(kReceived)))];
      continue;
    }
    bool sent = false;
    for (const char* marker : kSent)
      if (!sent && (at = line.find(marker)) != std::string::npos) {
        ++a.sent[appCommandKind(line.substr(at + std::char_traits<char>::length(marker)))];
        sent = true;
      }
    if (sent) continue;
    if (line.find("drop app command from") != std::string::npos) ++a.dropped;
    if (line.find("shutdown: web-native caller manager") != std::string::npos) a.registryDown = true;
  }
  return a;
}


// ---- Class orders and the close: helpers ----

// Wall-clock ms of the first sample of <role>/heard.raw (0 when unknown).
int64_t heardStartMs(const std::string& dir, const char* role) {
  std::ifstream f(dir + "/" + role + "/heard.start");
  long long v = 0;
  return f >> v ? static_cast<int64_t>(v) : 0;
}

// Whether the tone at hz is heard (its RMS at least 100) in each 100 ms
// block of the recording.
std::vector<bool> toneBlocks(const std::vector<int16_t>& pcm, double hz) {
  const size_t block = static_cast<size_t>(kRate / 10);
  std::vector<bool> heard;
  for (size_t i = 0; i + block <= pcm.size(); i += block) {
    const double energy = audiotest::goertzel(&pcm[i], block, kRate, hz) * 2.0 * block;
    heard.push_back(std::sqrt(energy / block) >= 100.0);
  }
  return heard;
}

// Stretches of at least minBlocks blocks without the tone, each between
// blocks with it: [from, to) in seconds from the recording's start.
std::vector<std::pair<double, double>> toneGaps(const std::vector<bool>& heard, int minBlocks) {
  std::vector<std::pair<double, double>> gaps;
  bool seen = false;
  size_t start = 0;
  for (size_t k = 0; k < heard.size(); ++k) {
    if (!heard[k]) continue;
    if (seen && k - start >= static_cast<size_t>(minBlocks)) gaps.push_back({start / 10.0, k / 10.0});
    seen = true;
    start = k + 1;
  }
  return gaps;
}

// A member's microphone-off stretches as the changes of its item recorded
// them: [off, on) in wall-clock ms (on 0 while still off).
std::vector<std::pair<int64_t, int64_t>> micOffStretches(const json& changes, const std::string& uid) {
  std::vector<std::pair<int64_t, int64_t>> out;
  int last = -1;
  for (const json& c : changes) {
    if (c.value("uid", std::string()) != uid || !c.contains("mic")) continue;
    const int mic = c.value("mic", -1);
    const int64_t at = c.value("atMs", int64_t{0});
    if (mic == 0 && last == 1) out.push_back({at, 0});
    if (mic == 1 && last == 0 && !out.empty() && out.back().second == 0) out.back().second = at;
    last = mic;
  }
  return out;
}

// The last recorded value of key for uid (def when never recorded).
json lastOf(const json& changes, const std::string& uid, const char* key, const json& def) {
  json v = def;
  for (const json& c : changes)
    if (c.value("uid", std::string()) == uid && c.contains(key)) v = c[key];
  return v;
}

bool wasEver(const json& changes, const std::string& uid, const char* key, const json& value) {
  for (const json& c : changes)
    if (c.value("uid", std::string()) == uid && c.contains(key) && c[key] == value) return true;
  return false;
}

// The index of the first close step starting with prefix (-1 when none).
int stepIndex(const json& steps, const std::string& prefix) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].value("step", std::string()).rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

// ---- end of class orders and close helpers ----

// ---- Screen share helpers ----
// The student's picture of its share window against the teacher's screen:
// a 32 x 20 grid over the share view (view: its rectangle in the picture)
// and over the teacher's screen, each point the mean of a 5 x 5 patch. lit:
// points brighter than near black (a channel over 40); matching: points
// within 80 (sum over R, G, B) of the teacher's screen at the same place (the
// view shows the shared screen stretched to it), counted apart where the
// teacher's screen is lit and where it is dark. Without Qt nothing is read
// and the look passes.
struct ShareLook {
  bool read = false;
  int points = 0, lit = 0, teacherLit = 0, matchingLit = 0, matchingDark = 0;
};

#ifdef TWO_CLIENTS_WITH_QT
QRgb sharePatchMean(const QImage& img, double fx, double fy, const QRect& area) {
  const int cx = area.x() + static_cast<int>(fx * area.width()), cy = area.y() + static_cast<int>(fy * area.height());
  int r = 0, g = 0, b = 0, n = 0;
  for (int y = cy - 2; y <= cy + 2; ++y)
    for (int x = cx - 2; x <= cx + 2; ++x) {
      if (!area.contains(x, y) || !img.valid(x, y)) continue;
      const QRgb p = img.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  return n ? qRgb(r / n, g / n, b / n) : qRgb(0, 0, 0);
}
#endif

ShareLook lookAtShare(const std::string& studentPng, const json& view, const std::string& teacherPng) {
  ShareLook look;
#ifdef TWO_CLIENTS_WITH_QT
  QImage student, teacher;
  if (!view.is_object() || studentPng.empty() || teacherPng.empty() || !student.load(QString::fromStdString(studentPng)) ||
      !teacher.load(QString::fromStdString(teacherPng)))
    return look;
  const QRect area(view.value("x", 0), view.value("y", 0), view.value("width", 0), view.value("height", 0));
  if (area.width() < 32 || area.height() < 20 || !student.rect().contains(area)) return look;
  look.read = true;
  auto litRgb = [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) > 40; };
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 32; ++i) {
      const double fx = (i + 0.5) / 32, fy = (j + 0.5) / 20;
      const QRgb s = sharePatchMean(student, fx, fy, area), t = sharePatchMean(teacher, fx, fy, teacher.rect());
      ++look.points;
      const bool same = std::abs(qRed(s) - qRed(t)) + std::abs(qGreen(s) - qGreen(t)) + std::abs(qBlue(s) - qBlue(t)) < 80;
      look.lit += litRgb(s) ? 1 : 0;
      look.teacherLit += litRgb(t) ? 1 : 0;
      (litRgb(t) ? look.matchingLit : look.matchingDark) += same ? 1 : 0;
    }
#else
  (void)studentPng;
  (void)view;
  (void)teacherPng;
#endif
  return look;
}
// ---- end of screen share helpers ----
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <run-dir> <teacher-hz> <student-hz>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const double tone[2] = {std::atof(argv[2]), std::atof(argv[3])};
  const double mediaHz = argc > 4 ? std::atof(argv[4]) : 0;
  const char* roles[2] = {"teacher", "student"};
  const json relay = readJson(dir + "/standin/relay.json");
  json summary = {{"clients", json::object()}, {"ok", true}};
  bool ok = relay.is_object();
  if (!ok) std::printf("no relay record (the class stand-in did not finish)\n");

  std::string uids[2];
  std::string profileLines, upgradeLines, deviceLines, bookingLines;
  int boardCounts[2] = {0, 0};
  std::string boardLines;
  json status[2];
  for (int i = 0; i < 2; ++i) {
    status[i] = readJson(dir + "/" + roles[i] + "/status.json");
    if (status[i].is_object()) uids[i] = status[i].value("uid", std::string());
  }
  std::printf("%-8s %-7s %-5s %-4s %-8s %-11s %-11s %-10s %-9s %-6s %-5s %s\n", "client", "uid", "login", "join",
              "members", "audio sent", "video sent", "other tone", "own tone", "media", "dumps", "screen");
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    const json& s = status[i];
    json c = json::object();
    const bool hasStatus = s.is_object();
    const int join = hasStatus ? s.value("joinResult", -1) : -1;
    const int login = hasStatus ? s.value("loginResult", -1) : -1;
    const int members = hasStatus ? s.value("maxMembersInClass", 0) : 0;
    const int64_t audio = count(relay, uids[i], "audio");
    const int64_t video = count(relay, uids[i], "video");
    const Heard heard = listen(readPcm(dir + "/" + roles[i] + "/heard.raw"), tone[other], tone[i], mediaHz);
    std::ifstream dumpList(dir + "/" + roles[i] + "/dumps.txt");
    int dumps = 0;
    for (std::string line; std::getline(dumpList, line);) dumps += !line.empty();
    std::ifstream png(dir + "/" + roles[i] + "/screen.png");
    std::ifstream exitFile(dir + "/" + roles[i] + "/exit.txt");
    const std::string exitText((std::istreambuf_iterator<char>(exitFile)), std::istreambuf_iterator<char>());
    const bool exitedCleanly = exitText == "exit 0\n";
    c["uid"] = uids[i];
    c["loginResult"] = login;
    c["joinResult"] = join;
    c["ending"] = hasStatus ? s.value("ending", std::string()) : std::string("no status");
    c["maxMembersInClass"] = members;
    c["audioDatagramsSent"] = audio;
    c["videoDatagramsSent"] = video;
    c["heardSeconds"] = heard.loudSeconds;
    c["otherToneShare"] = heard.share;
    c["ownToneShare"] = heard.ownShare;
    if (mediaHz > 0) c["mediaToneShare"] = heard.mediaShare;
    // The nickname and avatar address the client holds: those of the profile
    // the stand-in served it.
    const std::string nickname = hasStatus ? s.value("nickname", std::string()) : std::string();
    const std::string avatar = hasStatus ? s.value("avatarUrl", std::string()) : std::string();
    const json served = relay.is_object() && relay.contains("profiles") && relay["profiles"].contains(uids[i])
                            ? relay["profiles"][uids[i]]
                            : json::object();
    const bool profileOk = !nickname.empty() && nickname == served.value("nickname", std::string()) &&
                           !avatar.empty() && avatar == served.value("url", std::string());
    c["nickname"] = nickname;
    c["avatarUrl"] = avatar;
    c["profileMatches"] = profileOk;
    profileLines += std::string("  ") + roles[i] + ": nickname \"" + nickname + "\", avatar " +
                    (avatar.empty() ? std::string("none") : avatar) + (profileOk ? "" : " (not the served profile)") +
                    "\n";
    // The upgrade check answered "no update"; the teacher's class window is
    // watched by the picture monitor, whose pictures reached the stand-in.
    const int upgradeAnswers = hasStatus ? s.value("upgradeAnswers", 0) : 0;
    const bool upgradeNeeded = hasStatus && s.value("upgradeNeeded", false);
    const bool monitorRunning = hasStatus && s.value("monitorRunning", false);
    int64_t pictures = 0;
    if (relay.is_object() && relay.contains("monitorPictures") && relay["monitorPictures"].contains(uids[i]) &&
        relay["monitorPictures"][uids[i]].is_number_integer())
      pictures = relay["monitorPictures"][uids[i]].get<int64_t>();
    const bool upgradeOk = upgradeAnswers >= 1 && !upgradeNeeded;
    const bool monitorOk = i != 0 || (monitorRunning && pictures >= 1);
    c["upgradeAnswers"] = upgradeAnswers;
    c["upgradeNeeded"] = upgradeNeeded;
    c["monitorRunning"] = monitorRunning;
    c["monitorPictures"] = pictures;
    char upgradeText[200];
    std::snprintf(upgradeText, sizeof upgradeText,
                  "  %s: upgrade check %d answer(s), %s; picture monitor %s, %lld picture(s) received\n", roles[i],
                  upgradeAnswers, upgradeNeeded ? "update offered" : "no update", monitorRunning ? "on" : "off",
                  static_cast<long long>(pictures));
    upgradeLines += upgradeText;
    // The teacher booked a class once logged in: its list shows it, and the
    // QR picture of its link decodes to the link the stand-in gave it.
    bool bookingOk = true;
    if (i == 0) {
      const json b = hasStatus && s.contains("booking") ? s["booking"] : json::object();
      const json entries = relay.is_object() && relay.contains("booked") ? relay["booked"] : json::array();
      const std::string link = entries.is_array() && !entries.empty() ? entries[0].value("joinUrl", std::string()) : "";
      const std::string decoded = b.value("qrDecoded", std::string());
      bookingOk = b.value("booked", false) && !b.value("id", std::string()).empty() && !link.empty() &&
                  decoded == link;
      c["booking"] = b;
      char bookText[512];
      std::snprintf(bookText, sizeof bookText,
                    "  %s: booked \"%s\" (%s %lld ms after start, joined after %lld ms), listed as %s, class %s; QR %s "
                    "decodes to \"%s\"%s\n",
                    roles[i], b.value("title", std::string()).c_str(),
                    b.value("booked", false) ? "accepted" : "not accepted",
                    static_cast<long long>(b.value("bookedAtMs", int64_t{-1})),
                    static_cast<long long>(s.value("joinedAtMs", int64_t{-1})),
                    b.value("id", std::string("-")).c_str(), b.value("classNumber", std::string("-")).c_str(),
                    b.value("qrFile", std::string("-")).c_str(), decoded.c_str(),
                    bookingOk ? " (the booked class's link)" : " (not the booked class's link)");
      bookingLines += bookText;
    }
    // The devices each client lists (the test camera, the private sound
    // server's tone and speaker) and the eight information texts, the last
    // the address the stand-in's echo answered.
    const json dev = hasStatus && s.contains("devices") ? s["devices"] : json::object();
    auto listText = [&dev](const char* key) {
      std::string t;
      if (dev.contains(key) && dev[key].is_array())
        for (const auto& v : dev[key]) t += (t.empty() ? "" : ", ") + (v.is_string() ? v.get<std::string>() : "?");
      return t.empty() ? std::string("none") : t;
    };
    const json info = dev.contains("information") && dev["information"].is_array() ? dev["information"] : json::array();
    std::string infoText;
    for (const auto& v : info) infoText += (infoText.empty() ? "" : " | ") + (v.is_string() ? v.get<std::string>() : "?");
    auto nonEmpty = [&dev](const char* key) { return dev.contains(key) && dev[key].is_array() && !dev[key].empty(); };
    const bool devicesOk = nonEmpty("cameras") && nonEmpty("microphones") && nonEmpty("speakers") && info.size() == 8 &&
                           dev.value("publicAddress", std::string()) == "127.0.0.1";
    int unanswered = 0;
    {
      std::ifstream f(dir + "/" + roles[i] + "/log_counts.txt");
      std::string key;
      int n = 0;
      while (f >> key >> n)
        if (key == "displayedUsersUnanswered") unanswered = n;
    }
    c["devices"] = dev;
    c["displayedUserQueriesUnanswered"] = unanswered;
    deviceLines += std::string("  ") + roles[i] + ": cameras [" + listText("cameras") + "], microphones [" +
                   listText("microphones") + "], speakers [" + listText("speakers") + "]\n    information: " +
                   (infoText.empty() ? std::string("none") : infoText) + "\n    public address: " +
                   dev.value("publicAddress", std::string("none")) + (devicesOk ? "" : " (check failed)") +
                   "\n    displayed-user questions of the library left unanswered by the class window: " +
                   std::to_string(unanswered) + "\n";
    // The board: what the teacher drew with the mouse, the elements each
    // side's board holds (the student's came as the teacher's commands), and
    // the student's whole-board request (syncAll) answered by the teacher.
    std::map<std::string, int> sync;
    json syncPeers = {{"syncAllTargets", json::array()}, {"syncRequestsFrom", json::array()}};
    {
      std::ifstream f(dir + "/" + roles[i] + "/board_sync.txt");
      std::string key, value;
      while (f >> key >> value) {
        if (key == "syncAllTarget") {
          syncPeers["syncAllTargets"].push_back(value);
        } else if (key == "syncRequestFrom") {
          syncPeers["syncRequestsFrom"].push_back(value);
        } else {
          sync[key] = std::atoi(value.c_str());
        }
      }
    }
    const json elements = hasStatus && s.contains("boardElements") ? s["boardElements"] : json::object();
    int elementCount = 0;
    std::string elementText;
    for (const auto& [kind, n] : elements.items()) {
      const int k = n.is_number_integer() ? n.get<int>() : 0;
      elementCount += k;
      elementText += (elementText.empty() ? "" : ", ") + std::to_string(k) + " " + kind;
    }
    const bool drew = hasStatus && s.value("drewOnBoard", false);
    boardCounts[i] = elementCount;
    c["boardElements"] = elements;
    c["boardSync"] = sync;
    c["boardSync"].update(syncPeers);
    c["drewOnBoard"] = drew;
    boardLines += std::string("  ") + roles[i] + ": " + (i == 0 ? (drew ? "drew; " : "did not draw; ") : "") +
                  "board holds " + std::to_string(elementCount) + " element(s)" +
                  (elementText.empty() ? "" : " (" + elementText + ")") + "; syncAll asked " +
                  std::to_string(sync["syncAllAsked"]) + ", answer applied " + std::to_string(sync["syncAllApplied"]) +
                  ", sync requests answered " + std::to_string(sync["syncRequestsAnswered"]) + "\n";
    c["dumps"] = dumps;
    c["screen"] = static_cast<bool>(png);
    c["exitedCleanly"] = exitedCleanly;
    summary["clients"][roles[i]] = c;
    char heardText[32], ownText[32], mediaText[32];
    std::snprintf(mediaText, sizeof mediaText, "%.0f%%", heard.mediaShare * 100);
    std::snprintf(heardText, sizeof heardText, "%.0f%% %.1fs", heard.share * 100, heard.loudSeconds);
    std::snprintf(ownText, sizeof ownText, "%.0f%%", heard.ownShare * 100);
    std::printf("%-8s %-7s %-5d %-4d %-8d %-11lld %-11lld %-10s %-9s %-6s %-5d %s\n", roles[i], uids[i].c_str(), login,
                join, members, static_cast<long long>(audio), static_cast<long long>(video), heardText, ownText,
                mediaHz > 0 ? mediaText : "-", dumps,
                png ? (dir + "/" + roles[i] + "/screen.png").c_str() : "none");
    // In class with both members, sound and pictures sent, the other side's
    // tone is most of what its speakers played and its own is not, no dump.
    const bool clientOk = hasStatus && join == 0 && profileOk && upgradeOk && monitorOk && devicesOk && bookingOk && members >= 2 && audio > 0 && video > 0 && heard.share > 0.5 &&
                          heard.ownShare < 0.1 && dumps == 0 && exitedCleanly;
    // The teacher's media: in the teacher's speakers only.
    const bool mediaOk = mediaHz <= 0 || (i == 0 ? heard.mediaShare > 0.05 : heard.mediaShare < 0.02);
    if (!clientOk) std::printf("  %s: check failed\n", roles[i]);
    if (!mediaOk) std::printf("  %s: the teacher's media %s\n", roles[i], i == 0 ? "not played" : "reached the student");
    ok = ok && clientOk && mediaOk;
  }
  // Each side's tone as the other side's speakers played it.
  for (int i = 0; i < 2; ++i) {
    const json& c = summary["clients"][roles[i]];
    std::printf("%s heard the %s's %.0f Hz tone: %.0f%% of what its call played, over %.1f s\n", roles[i],
                roles[1 - i], tone[1 - i], c.value("otherToneShare", 0.0) * 100, c.value("heardSeconds", 0.0));
  }
  std::printf("profiles after login:\n%s", profileLines.c_str());
  std::printf("upgrade check and picture monitor:\n%s", upgradeLines.c_str());
  if (relay.is_object()) std::printf("  upgrade checks answered by the stand-in: %d\n", relay.value("upgradeChecks", 0));
  std::printf("devices:\n%s", deviceLines.c_str());
  std::printf("class booked before joining:\n%s", bookingLines.c_str());
  // The teacher drew five elements; every kind it drew must be on the
  // student's board as often (the student's came as the teacher's commands).
  const json& drawn = summary["clients"]["teacher"]["boardElements"];
  const json& got = summary["clients"]["student"]["boardElements"];
  std::string lacking;
  for (const auto& [kind, n] : drawn.items())
    if (got.value(kind, 0) < n.get<int>()) lacking += (lacking.empty() ? "" : ", ") + kind;
  // Each board asks the class's first call member for the whole board
  // (syncAll) when it comes up. A request to the other side must have been
  // seen there and its answer applied; a client that was first in the call
  // asks itself and gets no answer. The student must have asked.
  std::string syncLines;
  bool syncAnswered = true;
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    const json& mine = summary["clients"][roles[i]]["boardSync"];
    const json& theirs = summary["clients"][roles[other]]["boardSync"];
    for (const auto& target : mine.value("syncAllTargets", json::array())) {
      const std::string t = target.is_string() ? target.get<std::string>() : std::string();
      std::string line = std::string("  ") + roles[i] + " asked ";
      if (!uids[i].empty() && t == uids[i]) {
        line += "itself (first in the call): no answer expected";
      } else if (!uids[other].empty() && t == uids[other]) {
        bool seen = false;
        for (const auto& from : theirs.value("syncRequestsFrom", json::array())) seen = seen || from == uids[i];
        const bool applied = mine.value("syncAllApplied", 0) >= 1;
        line += std::string("the ") + roles[other] + " (" + t + "): request " + (seen ? "answered" : "NOT answered") +
                ", answer " + (applied ? "applied" : "NOT applied");
        syncAnswered = syncAnswered && seen && applied;
      } else {
        line += "uid " + t + ", not a member of this class";
      }
      syncLines += line + "\n";
    }
  }
  // Board step: the student, given the drawing right, drew a stroke back;
  // the teacher's board held it; the teacher saved the board (both formats)
  // and opened the .QorDoc again, which cleared the student's board and
  // filled it with the file. Both boards then hold the same elements (the
  // student's stroke among them, now the teacher's), their first pages
  // (board_page.png) are alike (at most 0.1 % of the pixels differ by more
  // than 16 in a channel) and show the student's stroke, and so do both
  // class windows (board.png) where the canvas is.
  const json tStep = status[0].is_object() && status[0].contains("boardStep") ? status[0]["boardStep"] : json::object();
  const json sStep = status[1].is_object() && status[1].contains("boardStep") ? status[1]["boardStep"] : json::object();
  const json stroke = sStep.value("stroke", json::object());
  const json save = tStep.value("save", json::object()), load = tStep.value("load", json::object());
  const int saveJsonFlag = save.value("QorJson", json::object()).value("errorFlag", -1);
  const int saveDocFlag = save.value("QorDoc", json::object()).value("errorFlag", -1);
  const int loadFlag = load.value("errorFlag", -1);
  const int loadedCount = load.value("elements", -1);
  const json savedOwners = tStep.value("savedOwners", json::object());
  const int savedCount = ownerSum(savedOwners);
  const int studentHeldAtSave = savedOwners.value(uids[1], 0);
  const json reloadedOwners = sStep.value("reloadedOwners", json::object());
  const json tKept = tStep.value("kept", json::object()), sKept = sStep.value("kept", json::object());
  const PictureDiff pages = comparePictures(tKept.value("pagePng", std::string()), sKept.value("pagePng", std::string()));
  auto shownOn = [&stroke](const json& kept, bool window) {
    const json at = kept.value("canvas", json::array());
    if (!window) return strokePointsShown(kept.value("pagePng", std::string()), 0, 0, stroke);
    if (at.size() != 4 || !at[0].is_number_integer() || !at[1].is_number_integer()) return 0;
    return strokePointsShown(kept.value("png", std::string()), at[0].get<int>(), at[1].get<int>(), stroke);
  };
  const int shown[2][2] = {{shownOn(tKept, false), shownOn(tKept, true)}, {shownOn(sKept, false), shownOn(sKept, true)}};
  const bool stepOk = !stroke.empty() && studentHeldAtSave >= 1 && saveJsonFlag == 1 && saveDocFlag == 1 &&
                      loadFlag == 1 && loadedCount == savedCount && tStep.value("done", false) &&
                      sStep.value("done", false) && ownerSum(reloadedOwners) == loadedCount &&
                      reloadedOwners.value(uids[1], 0) == 0 && drawn == got && boardCounts[0] == loadedCount &&
                      drawn.value("doodle", 0) >= 2 && pages.differing >= 0 && pages.drawn > 1000 &&
                      pages.differing * 1000 <= pages.total && shown[0][0] == 3 && shown[0][1] == 3 &&
                      shown[1][0] == 3 && shown[1][1] == 3;
  char stepText[2048];
  std::snprintf(
      stepText, sizeof stepText,
      "  student: drawing right at %lld ms, drew back (colour #%06x from %s to %s), held on its board at %lld ms\n"
      "  teacher: held the student's stroke at %lld ms (%d of the student's element(s), %d in all); saved %s: %d "
      "(%lld bytes), %s: %d (%lld bytes); opened %s again: %d, %d element(s) loaded, sent to the class at %lld ms\n"
      "  student: its board cleared and filled with the file (%d element(s), %d its own) at %lld ms\n"
      "  elements after the reopen: teacher %d, student %d, %s\n"
      "  first pages (board_page.png): %lld of %lld pixels differ, %lld drawn on; the student's stroke shows at %d/3 "
      "(teacher) and %d/3 (student) points\n"
      "  class windows (board.png): the student's stroke shows at %d/3 (teacher) and %d/3 (student) points\n",
      static_cast<long long>(sStep.value("drawingRightAtMs", int64_t{-1})), stroke.value("rgb", 0),
      stroke.value("from", json::array()).dump().c_str(), stroke.value("to", json::array()).dump().c_str(),
      static_cast<long long>(sStep.value("strokeOnOwnBoardAtMs", int64_t{-1})),
      static_cast<long long>(tStep.value("studentStrokeAtMs", int64_t{-1})), studentHeldAtSave, savedCount,
      save.value("QorJson", json::object()).value("file", std::string("-")).c_str(), saveJsonFlag,
      static_cast<long long>(save.value("QorJson", json::object()).value("bytes", int64_t{0})),
      save.value("QorDoc", json::object()).value("file", std::string("-")).c_str(), saveDocFlag,
      static_cast<long long>(save.value("QorDoc", json::object()).value("bytes", int64_t{0})),
      load.value("file", std::string("-")).c_str(), loadFlag, loadedCount,
      static_cast<long long>(tStep.value("sentAtMs", int64_t{-1})), ownerSum(reloadedOwners),
      reloadedOwners.value(uids[1], 0), static_cast<long long>(sStep.value("reloadedAtMs", int64_t{-1})),
      boardCounts[0], boardCounts[1], drawn == got ? "equal" : "NOT equal", static_cast<long long>(pages.differing),
      static_cast<long long>(pages.total), static_cast<long long>(pages.drawn), shown[0][0], shown[1][0], shown[0][1],
      shown[1][1]);
  summary["boardStep"] = {{"teacher", tStep},
                          {"student", sStep},
                          {"pagePixelsDiffering", pages.differing},
                          {"pagePixels", pages.total},
                          {"pagePixelsDrawn", pages.drawn},
                          {"strokePointsShown", {{"teacherPage", shown[0][0]}, {"teacherWindow", shown[0][1]},
                                                 {"studentPage", shown[1][0]}, {"studentWindow", shown[1][1]}}},
                          {"ok", stepOk}};
  const bool boardOk = status[0].is_object() && status[0].value("drewOnBoard", false) && boardCounts[0] >= 5 &&
                       lacking.empty() && syncAnswered &&
                       summary["clients"]["student"]["boardSync"].value("syncAllAsked", 0) >= 1 && stepOk;
  summary["studentBoardLacks"] = lacking;
  summary["boardSyncAnswered"] = syncAnswered;
  std::printf("board:\n%s", boardLines.c_str());
  std::printf("  the student's board lacks: %s\n", lacking.empty() ? "nothing" : lacking.c_str());
  std::printf("board step (drawing back, save and reopen):\n%s", stepText);
  if (!stepOk) std::printf("  board step: check failed\n");
  std::printf("whole-board requests (syncAll):\n%s", syncLines.empty() ? "  none\n" : syncLines.c_str());
  if (!boardOk) std::printf("  board: check failed\n");
  ok = ok && boardOk;
  // The class windows' video and the first-data sync.
  std::printf("\n%-8s %-7s %-12s %-13s %-15s %-10s %s\n", "client", "sender", "frames shown", "tokens dropped",
              "peer tile bars", "sync asked", "answers");
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    const json& s = status[i];
    const json video = s.is_object() && s.contains("video") ? s["video"] : json::object();
    const json tiles = video.contains("tiles") && video["tiles"].is_object() ? video["tiles"] : json::object();
    const json sync = s.is_object() && s.contains("firstSync") ? s["firstSync"] : json::object();
    const json peerTile = tiles.contains(uids[other]) ? tiles[uids[other]] : json();
    const std::string png = dir + "/" + roles[i] + "/screen.png";
    const std::string top = barsOf(png, peerTile, 0.05), bottom = barsOf(png, peerTile, 0.95);
    const std::string asked = sync.value("askedUid", std::string("0"));
    const int answers = sync.value("answersReceived", 0);
    json v = {{"tiles", tiles}, {"peerTileBarsTop", top}, {"peerTileBarsBottom", bottom}, {"firstSync", sync}};
    summary["clients"][roles[i]]["video"] = v;
    for (auto it = tiles.begin(); it != tiles.end(); ++it) {
      const bool first = it == tiles.begin();
      std::printf("%-8s %-7s %-12d %-13d %-15s %-10s %s\n", first ? roles[i] : "", it.key().c_str(),
                  it.value().value("framesShown", 0), it.value().value("tokensDropped", 0),
                  it.key() == uids[other] ? top.c_str() : "-", first ? asked.c_str() : "",
                  first ? std::to_string(answers).c_str() : "");
    }
    if (tiles.empty()) std::printf("%-8s (no tiles)\n", roles[i]);
    // The other side's camera shows in this window with its pattern.
    const bool peerShown = peerTile.is_object() && peerTile.value("framesShown", 0) > 0;
#ifdef TWO_CLIENTS_WITH_QT
    // Drawn as sent or mirrored (the sender's frames carry its mirroring).
    const bool peerPixels = (top == "WCGYBMRK" || top == "KRMBYGCW") && bottom == top;
#else
    const bool peerPixels = true;
#endif
    // Where the class window told the library the videos are (the answer
    // at the snapshot) and how many of its questions were answered: the
    // other side's tile is shown there, so its stream is not stopped.
    const json layout = video.contains("layout") && video["layout"].is_object() ? video["layout"] : json::object();
    auto uidOf = [](const json& m) {
      const json u = m.contains("uid") ? m["uid"] : json();
      return u.is_string() ? u.get<std::string>() : u.dump();
    };
    auto layoutText = [&uidOf](const json& list) {
      std::string t;
      if (list.is_array())
        for (const auto& m : list) {
          if (m.is_object())
            t += (t.empty() ? "" : ", ") + uidOf(m) + "@" +
                 std::to_string(m.value("x", 0)) + "," + std::to_string(m.value("y", 0)) + " " +
                 std::to_string(m.value("w", 0)) + "x" + std::to_string(m.value("h", 0));
          else
            t += (t.empty() ? "" : ", ") + (m.is_string() ? m.get<std::string>() : m.dump());
        }
      return t.empty() ? std::string("none") : t;
    };
    const json shownList = layout.value("displayedUsers", json::array());
    bool peerInLayout = false;
    for (const auto& m : shownList)
      if (m.is_object() && uidOf(m) == uids[other]) peerInLayout = true;
    const int layoutAnswers = s.is_object() ? s.value("displayedUsersAnswered", 0) : 0;
    summary["clients"][roles[i]]["displayedUserQueriesAnswered"] = layoutAnswers;
    std::printf("  %s: displayed-user questions answered %d; shown [%s], not shown [%s]\n", roles[i], layoutAnswers,
                layoutText(shownList).c_str(), layoutText(layout.value("willnotdisplayUsers", json::array())).c_str());
    const bool layoutOk = layoutAnswers > 0 && peerInLayout;
    if (!layoutOk) std::printf("  %s: the other side's tile is not in the answers to the library\n", roles[i]);
    ok = ok && layoutOk;
    if (!peerShown) std::printf("  %s: no frame of the other side shown\n", roles[i]);
    if (!peerPixels) std::printf("  %s: the other side's tile lacks the test pattern\n", roles[i]);
    ok = ok && peerShown && peerPixels;
  }
  // Exactly one side asked the other for the first data; the asked side saw
  // the question from the asker, and the asker took its answer.
  {
    const json sync[2] = {status[0].is_object() ? status[0].value("firstSync", json::object()) : json::object(),
                          status[1].is_object() ? status[1].value("firstSync", json::object()) : json::object()};
    int askers = 0;
    bool exchanged = false;
    for (int i = 0; i < 2; ++i) {
      const int other = 1 - i;
      if (sync[i].value("askedUid", std::string("0")) != uids[other]) continue;
      ++askers;
      const json askedBy = sync[other].value("askedBy", json::array());
      const bool seen = std::find(askedBy.begin(), askedBy.end(), json(uids[i])) != askedBy.end();
      exchanged = seen && sync[i].value("answersReceived", 0) >= 1;
      std::printf("first-data sync: %s asked %s, %s, %d answer(s) taken\n", roles[i], roles[other],
                  seen ? "question seen" : "question NOT seen", sync[i].value("answersReceived", 0));
    }
    // A member that finds nobody before it in class asks nobody: when the
    // student came first neither side asks.
    if (askers == 0) std::printf("first-data sync: nobody asked (each was the first member it saw in class)\n");
    const bool syncOk = askers == 0 || (askers == 1 && exchanged);
    if (!syncOk) std::printf("  first-data sync: check failed\n");
    summary["firstSyncExchanged"] = syncOk;
    ok = ok && syncOk;
  }
  // The class clock at the end (the seat area's title bar).
  for (int i = 0; i < 2; ++i) {
    const json clock = status[i].is_object() ? status[i].value("clock", json::object()) : json::object();
    std::printf("%s clock at the end: \"%s %s\", state %d\n", roles[i], clock.value("title", std::string()).c_str(),
                clock.value("text", std::string()).c_str(), clock.value("state", -1));
    summary["clients"][roles[i]]["clock"] = clock;
  }
  // The class chat and the breakout room.
  std::printf("\n%-8s %-32s %s\n", "client", "chat line from the other side", "breakout steps (room: accept list)");
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    const json& s = status[i];
    const json lines = s.is_object() ? s.value("chatLines", json::array()) : json::array();
    const json steps = s.is_object() ? s.value("breakout", json::array()) : json::array();
    std::string heardLine = "(none)";
    for (const json& l : lines)
      if (l.value("from", std::string()) == uids[other]) heardLine = l.value("content", std::string());
    std::string stepText;
    bool limitedToOther = false, liftedAfter = false;
    for (const json& st : steps) {
      const bool open = st.value("open", false);
      const json accept = st.value("audioAccept", json::array());
      if (!stepText.empty()) stepText += " -> ";
      stepText += open ? "open" : "closed";
      stepText += st.value("audioLimited", false) ? ": " + accept.dump() : ": everybody";
      if (open && st.value("audioLimited", false) && accept == json::array({uids[other]})) limitedToOther = true;
      if (limitedToOther && !open && !st.value("audioLimited", true)) liftedAfter = true;
    }
    std::printf("%-8s %-32s %s\n", roles[i], heardLine.c_str(), stepText.empty() ? "(none)" : stepText.c_str());
    summary["clients"][roles[i]]["chatLines"] = lines;
    summary["clients"][roles[i]]["breakout"] = steps;
    // The chat tab's page from the stand-in loaded and was given both lines.
    const json page = s.is_object() ? s.value("chatPage", json::object()) : json::object();
    summary["clients"][roles[i]]["chatPage"] = page;
    const bool pageOk = page.value("loaded", false) && page.value("delivered", 0) >= 2;
    const bool chatOk = heardLine == "hello from " + uids[other] && pageOk;
    const bool roomOk = limitedToOther && liftedAfter;
    if (!pageOk)
      std::printf("  %s: the chat page %s (texts given: %d)\n", roles[i],
                  !page.value("open", false) ? "was not opened"
                  : page.value("loadFailed", false) ? "did not load" : "did not show both lines",
                  page.value("delivered", 0));
    if (heardLine != "hello from " + uids[other])
      std::printf("  %s: the other side's chat line did not reach the page\n", roles[i]);
    if (!roomOk) std::printf("  %s: breakout room: sound not limited to the other side and lifted after\n", roles[i]);
    ok = ok && chatOk && roomOk;
  }
  // ---- Join approval: the student's join by number was held (974), the
  // teacher's class window showed the application's bubble on top (its
  // purple icon in approval.png) and the teacher accepted (200); the
  // student's poll then read "accepted" and its next join went through.
  // Once in, the student raised a hand: its bubble (orange icon) in the
  // teacher's handup.png.
  {
    const json sa = status[1].is_object() ? status[1].value("approval", json::object()) : json::object();
    const json ta = status[0].is_object() ? status[0].value("approval", json::object()) : json::object();
    const json replies = sa.value("joinReplies", json::array());
    const json poll = sa.value("lastPollAnswer", json::array());
    const bool held = replies.size() >= 2 && replies.front() == 974 && replies.back() == 200 &&
                      status[1].value("joinResult", -1) == 0;
    const bool pollAccepted = poll == json::array({200, 1});
    const json appBubbles = ta.value("applicationBubbles", json::array());
    const json* appBubble = bubbleOf(appBubbles, 6);
    const std::string appPng = ta.value("applicationPng", std::string());
    const bool appOnTop = appBubble && appBubbles.size() >= 1 && appBubbles[0].value("type", -1) == 6;
    const bool appPixel = appBubble && pixelNear(appPng, appBubble->value("iconX", -1), appBubble->value("iconY", -1), 0x8e24aa);
    const bool accepted = ta.value("applicant", std::string()) == uids[1] && ta.value("decisionReply", -1) == 200;
    const json handBubbles = ta.value("handBubbles", json::array());
    const json* hand = bubbleOf(handBubbles, 0);
    const std::string handPng = ta.value("handPng", std::string());
    const bool handPixel = hand && pixelNear(handPng, hand->value("iconX", -1), hand->value("iconY", -1), 0xfb8c00);
    std::printf("\njoin approval:\n");
    std::printf("  student: join replies %s, held at %lld ms, %d poll answer(s), last %s, in class at %lld ms\n",
                replies.dump().c_str(), static_cast<long long>(sa.value("heldAtMs", int64_t{-1})),
                sa.value("pollAnswers", 0), poll.dump().c_str(),
                static_cast<long long>(status[1].is_object() ? status[1].value("joinedAtMs", int64_t{-1}) : -1));
    std::printf("  teacher: approval %s, application at %lld ms, bubble %s%s (%s), accepted %s: reply %d\n",
                ta.value("switchOn", false) ? "on" : "off", static_cast<long long>(ta.value("applicationAtMs", int64_t{-1})),
                appBubble ? ("\"" + appBubble->value("text", std::string()) + "\"").c_str() : "none",
                appOnTop ? " on top" : "", appPng.empty() ? "no picture" : (appPixel ? "icon seen in " + appPng : "icon NOT in " + appPng).c_str(),
                ta.value("applicant", std::string("nobody")).c_str(), ta.value("decisionReply", -1));
    std::printf("  teacher: the student's raised hand as bubble %s (%s)\n",
                hand ? ("\"" + hand->value("text", std::string()) + "\"").c_str() : "none",
                handPng.empty() ? "no picture" : (handPixel ? "icon seen in " + handPng : "icon NOT in " + handPng).c_str());
    const bool approvalOk = held && pollAccepted && appOnTop && appPixel && accepted && handPixel;
    if (!approvalOk) std::printf("  join approval: check failed\n");
    summary["approval"] = {{"student", sa}, {"teacher", ta}, {"ok", approvalOk}};
    ok = ok && approvalOk;
  }
  // ---- Countdown: the teacher's countdown page, its time typed in, sent the
  // start once and runs it; the student's listener window opened on it and
  // its page runs the same time, started by the teacher; each window's
  // picture shows the page's clock. Then the multiple-choice question: the
  // teacher's page started it once, the student's page sent its answer (B)
  // once and the teacher's page counted it; after the reveal the student's
  // page shows B right and the answer correct, and both pictures show B in
  // the right answer's green.
  {
    const json tc = status[0].is_object() ? status[0].value("countdown", json::object()) : json::object();
    const json sc = status[1].is_object() ? status[1].value("countdown", json::object()) : json::object();
    const json sent = tc.value("pageSent", json::object());
    const json got = sc.value("received", json::object());
    const json tShows = tc.value("pageShows", json::object()), sShows = sc.value("pageShows", json::object());
    // The page's clock (its dark digits) in the window's picture.
    auto clockSeen = [](const json& c) {
      const json w = c.value("window", json::object());
      return boxShows(w.value("png", std::string()), w.value("clock", json()), 0x1f2933);
    };
    // The teacher types 1 min 30 s.
    const int total = tShows.value("total", -1);
    const bool teacherOk = sent.value("cd/st", 0) == 1 && tShows.value("state", std::string()) == "run" && total == 90 &&
                           clockSeen(tc);
    const bool studentOk = sc.contains("openedAtMs") && got.value("cd/st", 0) == 1 &&
                           sShows.value("state", std::string()) == "run" && sShows.value("total", -2) == total &&
                           sShows.value("shown", 0) > 0 && sShows.value("shown", 0) <= total && clockSeen(sc);
    std::printf("\ncountdown:\n");
    std::printf("  teacher: opened from the tools menu at %lld ms, fields held %s at the start, its page sent %s and "
                "shows %s; window %s\n",
                static_cast<long long>(tc.value("openedAtMs", int64_t{-1})),
                tc.value("typed", json::object()).dump().c_str(), sent.dump().c_str(), tShows.dump().c_str(),
                tc.value("window", json::object()).value("png", std::string("not kept")).c_str());
    std::printf("  student: listener opened at %lld ms (%s), received %s, its page shows %s; window %s\n",
                static_cast<long long>(sc.value("openedAtMs", int64_t{-1})), sc.value("address", std::string()).c_str(),
                got.dump().c_str(), sShows.dump().c_str(),
                sc.value("window", json::object()).value("png", std::string("not kept")).c_str());
    const json tq = tc.value("choice", json::object()), sq = sc.value("choice", json::object());
    const json tAnswered = tq.value("pageShows", json::object()), sRevealed = sq.value("pageShows", json::object());
    const json sSent = sc.value("sent", json::object());
    auto rightSeen = [](const json& q) {
      const json w = q.value("window", json::object());
      return boxShows(w.value("png", std::string()), w.value("optionB", json()), 0x2f9e44);
    };
    auto teacherChoiceSeen = [](const json& q) {
      const json w = q.value("window", json::object());
      return boxShows(w.value("png", std::string()), w.value("optionB", json()), 0x1f6fd6);
    };
    const bool choiceOk = sent.value("mq/st", 0) == 1 && got.value("mq/st", 0) == 1 && sSent.value("mq/sd", 0) == 1 &&
                          tAnswered.value("answered", 0) == 1 &&
                          tAnswered.value("tally", json::object()).value("B", 0) == 1 && teacherChoiceSeen(tq) &&
                          sRevealed.value("state", std::string()) == "closed" &&
                          sRevealed.value("right", json::array()) == json::array({"B"}) &&
                          sRevealed.value("chosen", json::array()) == json::array({"B"}) && rightSeen(sq);
    std::printf("  multiple choice: the teacher's page shows %s once the student answered (window %s); the student's "
                "page sent %s and, after the reveal, shows %s: \"%s\" (window %s)%s\n",
                tAnswered.dump().c_str(),
                tq.value("window", json::object()).value("png", std::string("not kept")).c_str(), sSent.dump().c_str(),
                sRevealed.dump().c_str(), sq.value("result", std::string()).c_str(),
                sq.value("window", json::object()).value("png", std::string("not kept")).c_str(),
                choiceOk ? "" : " (check failed)");
    // Then the server's tool pages of the class stand-in, over its TLS: each
    // loaded and named itself, its picture shows the page (its purple).
    const json pages = tc.value("serverPages", json::object());
    bool pagesOk = pages.size() == 2;
    for (const auto& [key, page] : pages.items()) {
      const std::string png = page.value("png", std::string());
      const bool seen = !png.empty() && pixelNear(png, page.value("width", 0) / 2, page.value("height", 0) / 2, 0x5e35b1);
      const bool good = !page.value("failed", true) && !page.value("title", std::string()).empty() && seen;
      std::printf("  teacher's %s page: %s%s; window %s\n", key.c_str(),
                  page.value("failed", true) ? "did not load" : ("\"" + page.value("title", std::string()) + "\"").c_str(),
                  seen ? "" : " (not seen in its picture)", png.empty() ? "not kept" : png.c_str());
      pagesOk = pagesOk && good;
    }
    if (pages.empty()) std::printf("  teacher's server pages: not opened\n");
    if (!teacherOk || !studentOk || !pagesOk) std::printf("  countdown: check failed\n");
    summary["countdown"] = {{"teacher", tc}, {"student", sc}, {"ok", teacherOk && studentOk && pagesOk}};
    summary["multipleChoice"] = {{"teacher", tq}, {"student", sq}, {"ok", choiceOk}};
    ok = ok && teacherOk && studentOk && pagesOk && choiceOk;
  }
  // App commands: what each side sent arrived at the other, kind by kind
  // (none more often than sent; the chat line, the breakout room's messages
  // and the countdown's start exactly as often), nothing was dropped as
  // forged, and each registry went at shutdown.
  {
    const AppCommands cmds[2] = {readAppCommands(dir + "/teacher/appcommands.log"),
                                 readAppCommands(dir + "/student/appcommands.log")};
    std::printf("\n%-8s %-28s %-5s %s\n", "client", "app command (c/a)", "sent", "received by the other side");
    bool cmdOk = cmds[0].read && cmds[1].read;
    for (int i = 0; i < 2; ++i) {
      const int other = 1 - i;
      json sentJson = json::object(), receivedJson = json::object();
      std::map<std::string, int> kinds = cmds[i].sent;
      for (const auto& [kind, n] : cmds[other].received) kinds.emplace(kind, 0);
      bool first = true;
      for (const auto& [kind, sent] : kinds) {
        const auto r = cmds[other].received.find(kind);
        const int received = r == cmds[other].received.end() ? 0 : r->second;
        sentJson[kind] = sent;
        const bool driven = kind == "im/speak" || kind.compare(0, 12, "privateChat/") == 0 || kind == "cd/st" ||
                            kind == "mq/st" || kind == "mq/sd";
        const bool kindOk = received <= sent && (!driven || received == sent);
        std::printf("%-8s %-28s %-5d %d%s\n", first ? roles[i] : "", kind.c_str(), sent, received,
                    kindOk ? "" : " (check failed)");
        first = false;
        cmdOk = cmdOk && kindOk;
      }
      for (const auto& [kind, n] : cmds[i].received) receivedJson[kind] = n;
      if (kinds.empty()) std::printf("%-8s (none)\n", roles[i]);
      std::printf("%-8s dropped as forged: %d; registry torn down at shutdown: %s\n", "", cmds[i].dropped,
                  cmds[i].registryDown ? "yes" : "no");
      cmdOk = cmdOk && cmds[i].dropped == 0 && cmds[i].registryDown;
      summary["clients"][roles[i]]["appCommands"] = {{"sent", sentJson},
                                                     {"received", receivedJson},
                                                     {"droppedForged", cmds[i].dropped},
                                                     {"registryTornDown", cmds[i].registryDown}};
    }
    // The count above holds the commands whose named sender was not the
    // one the signal came from; that sender is what the relays vouch for
    // (they forward only from the endpoint a uid registered from), and what
    // they refused is theirs to count: none from honest clients.
    const json refusedByRelays = relay.is_object() ? relay.value("refusedByRelays", json()) : json();
    const bool refusedRead = refusedByRelays.is_object() && refusedByRelays.value("signal", json()).is_number();
    const int64_t refusedSignals = refusedRead ? refusedByRelays["signal"].get<int64_t>() : -1;
    const int64_t refusedMedia = refusedRead ? refusedByRelays.value("media", int64_t{-1}) : -1;
    std::printf("%-8s refused by the relays (not from the sender's registered endpoint): signal %lld, media %lld\n",
                "", static_cast<long long>(refusedSignals), static_cast<long long>(refusedMedia));
    summary["refusedByRelays"] = refusedByRelays;
    cmdOk = cmdOk && refusedSignals == 0;
    if (!cmdOk) std::printf("  app commands: check failed\n");
    ok = ok && cmdOk;
  }

  // ---- Join states and who each side sees ----
  // Each side went through the join states 1 (started), 2 (class data),
  // 3 (devices), 4 (call), 5 (members), 0 (done) with result 0, has its
  // own role (teacher 1, student 2: the student is the second client) and
  // sees the other with its role.
  std::printf("\njoin states and members seen:\n");
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    const json& s = status[i];
    const json states = s.is_object() ? s.value("joinStates", json::array()) : json::array();
    const json seen = s.is_object() ? s.value("membersSeen", json::object()) : json::object();
    std::string stateText;
    size_t want = 0;
    const int order[] = {1, 2, 3, 4, 5, 0};
    for (const json& st : states) {
      const int v = st.is_number_integer() ? st.get<int>() : -1;
      stateText += (stateText.empty() ? "" : " ") + std::to_string(v);
      if (want < std::size(order) && v == order[want]) ++want;
    }
    std::string seenText;
    for (const auto& [uid, m] : seen.items()) {
      const int role = m.value("role", -1);
      seenText += (seenText.empty() ? "" : ", ") + uid + " \"" + m.value("name", std::string()) + "\" " +
                  (role == 1 ? "teacher" : role == 2 ? "student" : role == 3 ? "assistant" : "role " + std::to_string(role)) +
                  (uid == uids[i] ? " (itself)" : "");
    }
    const int role = s.is_object() ? s.value("role", -1) : -1;
    const int joinResult = s.is_object() ? s.value("joinResult", -1) : -1;
    const bool statesOk = want == std::size(order) && !states.empty() && states.back() == 0 && joinResult == 0;
    const bool rolesOk = role == i + 1 && seen.contains(uids[i]) && seen[uids[i]].value("role", -1) == i + 1 &&
                         seen.contains(uids[other]) && seen[uids[other]].value("role", -1) == other + 1;
    std::printf("  %s (role %d): states %s, result %d; sees %s\n", roles[i], role,
                stateText.empty() ? "none" : stateText.c_str(), joinResult,
                seenText.empty() ? "nobody" : seenText.c_str());
    summary["clients"][roles[i]]["joinStates"] = states;
    summary["clients"][roles[i]]["membersSeen"] = seen;
    if (!statesOk) std::printf("  %s: join states not 1, 2, 3, 4, 5, 0 with result 0\n", roles[i]);
    if (!rolesOk) std::printf("  %s: own role or the other side's not as expected\n", roles[i]);
    ok = ok && statesOk && rolesOk;
  }
  // ---- end of join states ----

  // ---- Class orders and in-class operations ----
  // The student raised its hand and lowered it: the teacher's list shows
  // it. The teacher's operations and the server's own orders as the
  // student's item saw them (its library's microphone mute with each
  // microphone change), and as the teacher saw the student; the student's
  // tone stops at the teacher while its microphone is off and comes back.
  {
    const json& ts = status[0];
    const json& ss = status[1];
    const json tChanges = ts.is_object() ? ts.value("memberChanges", json::array()) : json::array();
    const json sChanges = ss.is_object() ? ss.value("memberChanges", json::array()) : json::array();
    const std::string& student = uids[1];
    const json orders = relay.is_object() ? relay.value("orders", json::array()) : json::array();
    const int64_t t0 = !orders.empty() ? orders[0].value("atMs", int64_t{0}) : 0;
    auto rel = [t0](int64_t at) {
      char b[32];
      std::snprintf(b, sizeof b, "%+.1f s", (at - t0) / 1000.0);
      return std::string(b);
    };
    // The student raises its hand once in class (the join approval step).
    const bool handUp = wasEver(tChanges, student, "hand", true);
    const bool handDown = handUp && lastOf(tChanges, student, "hand", true) == false;
    std::printf("\nclass orders (times from the first order):\n  the student's hand at the teacher: %s\n",
                handUp ? (handDown ? "raised, then lowered" : "raised") : "never raised");
    std::string orderLines;
    for (const json& o : orders) {
      const int event = o.value("event", 0);
      const char* what = event == 1 ? "microphone" : event == 5 ? "cup" : event == 6 ? "stage" : event == 7 ? "drawing right" : event == 4 ? "class end" : "other";
      std::printf("  %s %-7s event %d (%s) to %s: %s\n", rel(o.value("atMs", int64_t{0})).c_str(),
                  o.value("by", std::string()).c_str(), event, what, o.value("to", json::array()).dump().c_str(),
                  o.value("info", json::object()).dump().c_str());
    }
    std::printf("  the student's own item as the student saw it:\n");
    bool muteFollows = true;
    for (const json& c : sChanges) {
      if (c.value("uid", std::string()) != student || !c.value("self", false)) continue;
      const int mic = c.value("mic", -1), muted = c.value("libraryMuted", -1);
      // From the first order on, the library's mute follows the microphone.
      if (c.value("atMs", int64_t{0}) >= t0 && ((mic == 0 && muted != 1) || (mic == 1 && muted != 0)))
        muteFollows = false;
      std::printf("    %s microphone %d (library %s), %s, drawing %s, cups %d\n", rel(c.value("atMs", int64_t{0})).c_str(),
                  mic, muted == 1 ? "muted" : muted == 0 ? "open" : "?", c.value("stage", false) ? "on stage" : "in seat",
                  c.value("paint", false) ? "yes" : "no", c.value("cups", 0));
    }
    const auto offAtStudent = micOffStretches(sChanges, student);
    const auto offAtTeacher = micOffStretches(tChanges, student);
    const bool studentSaw = offAtStudent.size() >= 2 && muteFollows && lastOf(sChanges, student, "stage", false) == true &&
                            lastOf(sChanges, student, "paint", false) == true && lastOf(sChanges, student, "cups", 0).get<int>() >= 1 &&
                            lastOf(sChanges, student, "mic", -1) == 1;
    const bool teacherSaw = offAtTeacher.size() >= 2 && lastOf(tChanges, student, "stage", false) == true &&
                            lastOf(tChanges, student, "paint", false) == true && lastOf(tChanges, student, "cups", 0).get<int>() >= 1;
    std::printf("  the teacher saw the student: microphone off %zu time(s), %s, drawing %s, cups %d\n", offAtTeacher.size(),
                lastOf(tChanges, student, "stage", false) == true ? "on stage" : "in seat",
                lastOf(tChanges, student, "paint", false) == true ? "yes" : "no", lastOf(tChanges, student, "cups", 0).get<int>());
    // The student's tone at the teacher while its microphone was off: from
    // 1.5 s after the student's library muted (what was on its way has
    // played) to 0.3 s before it opened again, the teacher's speakers play
    // the tone in at most a fifth of the 100 ms blocks. The gaps of at least
    // 1 s are listed too (a loaded machine's playout also pauses now and
    // then, so they are not all the student's doing).
    const int64_t heardAt = heardStartMs(dir, "teacher");
    const std::vector<bool> blocks = toneBlocks(readPcm(dir + "/teacher/heard.raw"), tone[1]);
    json gapList = json::array();
    for (const auto& g : toneGaps(blocks, 10)) {
      const int64_t from = heardAt + static_cast<int64_t>(g.first * 1000), to = heardAt + static_cast<int64_t>(g.second * 1000);
      gapList.push_back({{"fromMs", from}, {"toMs", to}});
      std::printf("  the student's tone not heard at the teacher: %s to %s (%.1f s)\n", rel(from).c_str(), rel(to).c_str(),
                  g.second - g.first);
    }
    auto blockAt = [&](int64_t ms) { return ms < heardAt ? -1 : static_cast<int64_t>((ms - heardAt) / 100); };
    bool gapsOk = heardAt > 0 && offAtStudent.size() >= 2;
    int judgedStretches = 0;
    json offList = json::array();
    for (const auto& off : offAtStudent) {
      // The path's delay is not known and a loaded machine stretches it
      // (3-5 s seen under the sanitizers, the playout catching up in
      // bursts): the stretch is looked for up to 6 s late, the first delay
      // at which it is silent taken. A tone that never stops still fails.
      int judged = 0, toned = 0;
      int64_t lateMs = 0;
      for (int64_t late = 0; late <= 6000; late += 100) {
        const int64_t b0 = blockAt(off.first + 1500 + late), b1 = off.second ? blockAt(off.second - 300 + late) : -1;
        int j = 0, t = 0;
        for (int64_t b = std::max<int64_t>(b0, 0); b0 >= 0 && b < b1 && b < static_cast<int64_t>(blocks.size()); ++b) {
          ++j;
          t += blocks[b] ? 1 : 0;
        }
        if (late == 0 || (j >= 5 && t * 5 <= j)) {
          judged = j;
          toned = t;
          lateMs = late;
        }
        if (j >= 5 && t * 5 <= j) break;
      }
      // When the tone came back after the microphone opened.
      double backAfter = -1;
      for (int64_t b = std::max<int64_t>(blockAt(off.second), 0); off.second && b < static_cast<int64_t>(blocks.size()); ++b)
        if (blocks[b]) {
          backAfter = (heardAt + b * 100 - off.second) / 1000.0;
          break;
        }
      // A stretch too short to judge (orders handled back to back on a busy
      // machine) counts neither way; at least one must be judged.
      const bool tooShort = judged < 5;
      const bool silent = tooShort || toned * 5 <= judged;
      judgedStretches += tooShort ? 0 : 1;
      char back[64];
      if (backAfter >= 0)
        std::snprintf(back, sizeof back, "back %.1f s after it opened", backAfter);
      else
        std::snprintf(back, sizeof back, "not heard again before the end");
      std::printf("  the student's microphone off %s to %s: its tone at the teacher in %d of %d blocks %.1f s later (%s), %s\n",
                  rel(off.first).c_str(), off.second ? rel(off.second).c_str() : "the end", toned, judged, lateMs / 1000.0,
                  tooShort ? "too short to judge" : silent ? "stopped" : "NOT stopped", back);
      offList.push_back({{"offMs", off.first}, {"onMs", off.second}, {"blocksJudged", judged}, {"blocksWithTone", toned},
                         {"lateMs", lateMs}, {"toneBackAfterS", backAfter}});
      gapsOk = gapsOk && silent;
    }
    gapsOk = gapsOk && judgedStretches >= 1;
    bool serverOrdersOk = false;
    for (const json& o : orders) serverOrdersOk = serverOrdersOk || (o.value("by", std::string()) == "server" && o.value("event", 0) == 1);
    summary["classOrders"] = {{"orders", orders}, {"handRaised", handUp}, {"handLowered", handDown}, {"studentSaw", studentSaw},
                              {"teacherSaw", teacherSaw}, {"toneGapsAtTeacher", gapList}, {"micOffAtStudent", offList},
                              {"toneStoppedWhileOff", gapsOk}};
    if (!handUp) std::printf("  class orders: the student's raised hand did not reach the teacher\n");
    if (!studentSaw) std::printf("  class orders: the student did not see every change (or its library did not follow)\n");
    if (!teacherSaw) std::printf("  class orders: the teacher did not see every change of the student\n");
    if (!serverOrdersOk) std::printf("  class orders: the server's own orders were not sent\n");
    if (!gapsOk) std::printf("  class orders: the student's tone did not stop at the teacher while its microphone was off\n");
    ok = ok && handUp && studentSaw && teacherSaw && serverOrdersOk && gapsOk;
  }
  // ---- end of class orders ----

  // ---- Screen share ----
  // Before the close the teacher shared its screen: the stand-in granted
  // the authority ("classroom/shareScreen" 1) and had it given back (0),
  // forwarded the teacher's invitation of the "809" participant, which was
  // in the call until the share stopped; the teacher saw the share member
  // and its share window drawn (the right 30 % of its screen, the rest
  // showing what it shares), stopped the share and saw the member leave.
  // The student saw the same "809" member, its share window showed frames,
  // and its picture (share_student.png) shows the teacher's screen
  // (share_teacher_screen.png) in the share view: not black, the same
  // colours at the same places; the member left the student's class before
  // it closed.
  {
    const json ts = status[0].is_object() ? status[0].value("share", json::object()) : json::object();
    const json ss = status[1].is_object() ? status[1].value("share", json::object()) : json::object();
    const json sr = relay.is_object() ? relay.value("share", json::object()) : json::object();
    const std::string participant = std::to_string(sr.value("participantUid", int64_t{0}));
    const int64_t t0 = ts.value("askedAtMs", int64_t{0});
    auto at = [t0](const json& o, const char* key) {
      if (!o.contains(key) || !o[key].is_number_integer()) return std::string("never");
      char b[32];
      std::snprintf(b, sizeof b, "%+.1f s", (o[key].get<int64_t>() - t0) / 1000.0);
      return std::string(b);
    };
    bool granted = false, givenBack = false;
    json grantReq = json::object(), releaseReq = json::object();
    for (const json& r : sr.value("requests", json::array())) {
      if (std::to_string(r.value("member", int64_t{0})) != uids[0]) continue;
      if (r.value("control", -1) == 1 && r.value("success", false) && !granted) {
        granted = true;
        grantReq = r;
      }
      if (r.value("control", -1) == 0 && granted) {
        givenBack = true;
        releaseReq = r;
      }
    }
    bool invited = false;
    for (const json& v : sr.value("invites", json::array()))
      invited = invited || (std::to_string(v.value("by", int64_t{0})) == uids[0] &&
                            std::to_string(v.value("to", int64_t{0})) == participant && v.value("forwarded", false));
    const json inCall = sr.value("inCall", json::array());
    const json stay = inCall.empty() ? json::object() : inCall[0];
    const bool wasInCall = inCall.size() == 1 && stay.contains("joinedAtMs") && stay.contains("leftAtMs");
    const bool is809 = participant.rfind("809", 0) == 0;
    const std::string teacherPng = ts.value("screenPng", std::string());
    const std::string studentPng = ss.value("png", std::string());
    const ShareLook look = lookAtShare(studentPng, ss.value("view", json::object()), teacherPng);
#ifdef TWO_CLIENTS_WITH_QT
    // Not black, the teacher's screen not black either (while it shares,
    // its screen is mostly the dark desktop and the sharer's bar: one point
    // in forty lit is enough), and three in four of its lit and of its dark
    // places the same in the student's view.
    const bool lookOk = look.read && look.lit * 40 >= look.points && look.teacherLit * 40 >= look.points &&
                        look.matchingLit * 4 >= look.teacherLit * 3 &&
                        look.matchingDark * 4 >= (look.points - look.teacherLit) * 3;
#else
    const bool lookOk = true;
#endif
    // The sharer's own share window: the right 30 % of its screen's area.
    const json win = ts.value("window", json::object()), area = ts.value("screenArea", json::object());
    const int areaX = area.value("x", 0), areaW = area.value("width", 0);
    const int rightX = areaX + static_cast<int>(areaW * 0.7);
    const bool windowRight = areaW > 0 && std::abs(win.value("x", -1) - rightX) <= 1 &&
                             std::abs(win.value("x", 0) + win.value("width", 0) - (areaX + areaW)) <= 1 &&
                             win.value("height", 0) == area.value("height", -1);
    const bool teacherOk = granted && givenBack && invited && wasInCall && is809 && !ts.contains("denied") && windowRight &&
                           ts.contains("startedAtMs") && ts.value("memberUid", std::string()) == participant &&
                           ts.contains("windowShownAtMs") && ts.value("studentSaw", false) && ts.contains("stoppedAtMs") &&
                           ts.value("ended", false) && ts.contains("memberLeftAtMs") && !teacherPng.empty();
    const bool studentOk = ss.value("memberUid", std::string()) == participant && is809 && ss.contains("windowShownAtMs") &&
                           ss.value("framesAtPng", 0) >= ss.value("framesAtTeacherShown", 0) + 30 && !studentPng.empty() &&
                           lookOk && ss.contains("memberLeftAtMs") &&
                           ss.value("memberLeftAtMs", int64_t{0}) >= ts.value("stopAskedAtMs", int64_t{0});
    std::printf("\nscreen share (times from the teacher's request):\n");
    std::printf("  stand-in: authority %s at %s, given back %s; invitation of %s by the teacher %s; %s in the call %s to %s\n",
                granted ? "granted" : "NOT granted", at(grantReq, "atMs").c_str(), givenBack ? at(releaseReq, "atMs").c_str() : "never",
                participant.c_str(), invited ? "forwarded" : "NOT forwarded", participant.c_str(), at(stay, "joinedAtMs").c_str(),
                at(stay, "leftAtMs").c_str());
    std::printf("  teacher: share %s %s, member %s seen %s, its share window drawn %s (%s of screen area %s%s), "
                "the student's picture %s, stopped %s, member left %s; screen %s\n",
                ts.contains("denied") ? ("denied " + ts["denied"].dump()).c_str() : "started", at(ts, "startedAtMs").c_str(),
                ts.value("memberUid", std::string("none")).c_str(), at(ts, "memberSeenAtMs").c_str(),
                at(ts, "windowShownAtMs").c_str(), win.dump().c_str(), area.dump().c_str(),
                windowRight ? ", its right 30 %" : ", NOT its right 30 %", ts.value("studentSaw", false) ? "kept" : "NOT kept",
                at(ts, "stoppedAtMs").c_str(), at(ts, "memberLeftAtMs").c_str(),
                teacherPng.empty() ? "not kept" : teacherPng.c_str());
    std::printf("  student: member %s seen %s, share window %s, %d frames shown by the picture (%d when the teacher's "
                "window was drawn), %d dropped; member left %s\n",
                ss.value("memberUid", std::string("none")).c_str(), at(ss, "memberSeenAtMs").c_str(),
                at(ss, "windowShownAtMs").c_str(), ss.value("framesAtPng", 0), ss.value("framesAtTeacherShown", -1),
                ss.value("tokensDropped", 0), at(ss, "memberLeftAtMs").c_str());
    std::printf("  student: %s: share view %s, %d of %d points lit; as the teacher's screen: %d of its %d lit, "
                "%d of its %d dark points%s\n",
                studentPng.empty() ? "no picture" : studentPng.c_str(), ss.value("view", json::object()).dump().c_str(),
                look.lit, look.points, look.matchingLit, look.teacherLit, look.matchingDark, look.points - look.teacherLit,
                look.read ? "" : " (pictures not read)");
    if (!teacherOk) std::printf("  screen share: the teacher's side failed\n");
    if (!studentOk) std::printf("  screen share: the student's side failed\n");
    summary["share"] = {{"standin", sr},
                        {"teacher", ts},
                        {"student", ss},
                        {"look", {{"points", look.points}, {"lit", look.lit}, {"teacherLit", look.teacherLit},
                                  {"matchingLit", look.matchingLit}, {"matchingDark", look.matchingDark}}},
                        {"ok", teacherOk && studentOk}};
    ok = ok && teacherOk && studentOk;
  }
  // ---- end of screen share ----

  // ---- Recording ----
  // When the run asked for it (the teacher's status holds "recording"), the
  // teacher recorded the class at its windows: started by the record button
  // and reported to the server (control 1), stopped by it (control 0) after
  // the file had grown for a few seconds; the class window named the saved
  // file; ffprobe reads it with an H.264 video and an AAC audio stream, each
  // at least as long as the recording ran between the file's first bytes and
  // the stop click, at most as from the start click (each within a quarter
  // and a second); the upload server merged
  // it, the merged bytes being the file's; the settings' uploads list showed
  // it uploaded.
  if (status[0].is_object() && status[0].contains("recording")) {
    const json tr = status[0]["recording"];
    const json sr = relay.is_object() ? relay.value("recording", json::object()) : json::object();
    const std::string path = tr.value("path", std::string());
    const std::string file = path.substr(path.find_last_of('/') + 1);
    int64_t startAt = -1, stopAt = -1;
    for (const json& r : sr.value("states", json::array())) {
      if (std::to_string(r.value("member", int64_t{0})) != uids[0]) continue;
      if (r.value("control", -1) == 1 && startAt < 0) startAt = r.value("atMs", int64_t{0});
      if (r.value("control", -1) == 0 && startAt >= 0) stopAt = r.value("atMs", int64_t{0});
    }
    json upload = json::object();
    for (const json& t : sr.value("uploads", json::array()))
      if (!path.empty() && t.value("path", std::string()) == path) upload = t;
    // The file opens at the first key frame after the start click, and its
    // first bytes show only once the muxer flushes its first buffer, which a
    // loaded machine can hold back for seconds: the file lasts at least from
    // its first bytes to the stop click, at most from the start click.
    const double ran = (tr.value("stopClickedAtMs", int64_t{0}) - tr.value("fileStartedAtMs", int64_t{0})) / 1000.0;
    const double ranAtMost =
        (tr.value("stopClickedAtMs", int64_t{0}) - tr.value("startClickedAtMs", int64_t{0})) / 1000.0;
    const hxtest::MediaProbe probe = path.empty() ? hxtest::MediaProbe() : hxtest::MediaProbe::run(path);
    const hxtest::MediaProbe::Stream* v = probe.ok ? probe.stream("video") : nullptr;
    const hxtest::MediaProbe::Stream* a = probe.ok ? probe.stream("audio") : nullptr;
    auto lastsAsRan = [ran, ranAtMost](const hxtest::MediaProbe::Stream* s) {
      return s && ran > 0 && s->durationSec >= ran * 0.75 - 1.0 && s->durationSec <= std::max(ran, ranAtMost) * 1.25 + 1.0;
    };
    const bool fileOk = v && a && v->codec == "h264" && a->codec == "aac" && lastsAsRan(v) && lastsAsRan(a);
    const bool windowOk = !tr.contains("failedAt") && !path.empty() && tr.value("savedPath", std::string()) == path &&
                          tr.value("savedText", std::string()).find(file) != std::string::npos &&
                          tr.value("uploadShownDone", false);
    const bool serverOk = startAt >= 0 && stopAt >= startAt && upload.value("merged", false) &&
                          upload.value("sameAsFile", false);
    std::printf("\nrecording (the teacher's, at its windows):\n");
    std::printf("  windows: %s; recorded %.1f s between the file's first bytes and the stop click (%.1f s from the "
                "start click); saved notice \"%s\"; uploads list %s\n",
                tr.contains("failedAt") ? ("stopped at " + tr.value("failedAt", std::string())).c_str() : "every control pressed",
                ran, ranAtMost, tr.value("savedText", std::string()).c_str(),
                tr.value("uploadStates", json::array()).dump().c_str());
    std::printf("  file %s: %s", path.empty() ? "(none)" : path.c_str(), probe.ok ? "" : ("not read: " + probe.error).c_str());
    if (v) std::printf("video %s %.2f s", v->codec.c_str(), v->durationSec);
    if (a) std::printf(", audio %s %.2f s", a->codec.c_str(), a->durationSec);
    std::printf("%s\n", fileOk ? "" : " (NOT as recorded)");
    std::printf("  stand-in: record state %s, %s; upload %s, %d pieces, merged %s, %s the file\n",
                startAt >= 0 ? "on" : "NOT on", stopAt >= 0 ? "off" : "NOT off",
                upload.value("id", std::string("not registered")).c_str(), upload.value("pieces", 0),
                upload.value("merged", false) ? "yes" : "NO", upload.value("sameAsFile", false) ? "same as" : "NOT");
    summary["recording"] = {{"teacher", tr},
                            {"standin", sr},
                            {"recordedSeconds", ran},
                            {"video", v ? json{{"codec", v->codec}, {"seconds", v->durationSec}} : json()},
                            {"audio", a ? json{{"codec", a->codec}, {"seconds", a->durationSec}} : json()},
                            {"ok", fileOk && windowOk && serverOk}};
    if (!(fileOk && windowOk && serverOk)) std::printf("  recording: failed\n");
    ok = ok && fileOk && windowOk && serverOk;
  }
  // ---- end of recording ----

  // ---- Steps at the windows ----
  // Each side's "steps" (done at its windows, in order, each with the
  // picture of its window after it), printed in the order they happened with
  // their pictures. <run-dir>/steps.expected lists the steps the run must do
  // ("<role> <step>" a line, written by two_clients.sh): one missing on its
  // side, or without its picture, fails the run.
  {
    struct Row {
      int64_t wallMs;
      int side;
      json step;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 2; ++i)
      for (const json& st : status[i].is_object() ? status[i].value("steps", json::array()) : json::array())
        if (st.is_object()) rows.push_back({st.value("wallMs", int64_t{0}), i, st});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.wallMs < y.wallMs; });
    std::printf("\nsteps at the windows (seconds from the first):\n");
    for (const Row& r : rows) {
      const std::string png = r.step.value("png", std::string());
      std::printf("  %+7.1f s  %-8s %-22s %s\n", (r.wallMs - rows.front().wallMs) / 1000.0, roles[r.side],
                  r.step.value("step", std::string()).c_str(), png.empty() ? "(no picture)" : png.c_str());
    }
    if (rows.empty()) std::printf("  (none)\n");
    // The same in <run-dir>/steps.tsv for the gallery: a line a step (its
    // name, the teacher's picture, the student's; "-" for none), a step of
    // one name done on both sides on one line.
    {
      std::vector<std::array<std::string, 3>> lines;
      for (const Row& r : rows) {
        const std::string name = r.step.value("step", std::string()), png = r.step.value("png", std::string());
        auto pair = std::find_if(lines.begin(), lines.end(), [&](const std::array<std::string, 3>& l) {
          return l[0] == name && l[1 + r.side].empty() && !l[2 - r.side].empty();
        });
        if (pair != lines.end()) (*pair)[1 + r.side] = png.empty() ? "-" : png;
        else {
          std::array<std::string, 3> l{name, "", ""};
          l[1 + r.side] = png.empty() ? "-" : png;
          lines.push_back(l);
        }
      }
      std::ofstream tsv(dir + "/steps.tsv");
      auto cell = [](const std::string& png) { return png.empty() ? std::string("-") : png; };
      for (const auto& l : lines) tsv << l[0] << '\t' << cell(l[1]) << '\t' << cell(l[2]) << '\n';
    }
    bool stepsOk = true;
    json expected = json::array(), missing = json::array();
    std::ifstream list(dir + "/steps.expected");
    for (std::string line; std::getline(list, line);) {
      const size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      const std::string role = line.substr(0, sp), name = line.substr(sp + 1);
      const int side = role == roles[0] ? 0 : role == roles[1] ? 1 : -1;
      expected.push_back({{"role", role}, {"step", name}});
      bool done = false;
      for (const Row& r : rows)
        if (r.side == side && r.step.value("step", std::string()) == name) {
          const std::string png = r.step.value("png", std::string());
          done = !png.empty() && std::ifstream(png).good();
        }
      if (done) continue;
      std::printf("  %s: step \"%s\" not done, or without its picture\n", role.c_str(), name.c_str());
      missing.push_back({{"role", role}, {"step", name}});
      stepsOk = false;
    }
    for (int i = 0; i < 2; ++i)
      summary["clients"][roles[i]]["steps"] = status[i].is_object() ? status[i].value("steps", json::array()) : json::array();
    summary["steps"] = {{"expected", expected}, {"missing", missing}, {"ok", stepsOk}};
    ok = ok && stepsOk;
  }
  // ---- end of steps ----

  // ---- Closing the class ----
  // The teacher closes the class for everybody (closeClass(true)): the
  // clock stops, the share stops, the call is hung up and the end sent,
  // the picture monitor stops and the class window closes; the stand-in's
  // class is ended (the program may quit before the end's answer). The student's class ends passively on the server's end
  // order (event 4, reason 3), without a leave of its own.
  {
    std::printf("\nclose steps:\n");
    bool closeOk = relay.is_object() && relay.value("ended", false);
    for (int i = 0; i < 2; ++i) {
      const json steps = status[i].is_object() ? status[i].value("closeSteps", json::array()) : json::array();
      const int64_t start = !steps.empty() ? steps[0].value("atMs", int64_t{0}) : 0;
      std::printf("  %s:\n", roles[i]);
      for (const json& st : steps)
        std::printf("    %+6.2f s  %s\n", (st.value("atMs", int64_t{0}) - start) / 1000.0, st.value("step", std::string()).c_str());
      if (steps.empty()) std::printf("    (none)\n");
      summary["clients"][roles[i]]["closeSteps"] = steps;
      bool inOrder = true;
      if (i == 0) {
        const int order[] = {stepIndex(steps, "close the class for everybody"), stepIndex(steps, "clock stopped"),
                             stepIndex(steps, "screen share stopped"), stepIndex(steps, "course will end"),
                             stepIndex(steps, "picture monitor stopped"), stepIndex(steps, "class window closed")};
        for (size_t k = 0; k < std::size(order); ++k) inOrder = inOrder && order[k] >= 0 && (k == 0 || order[k] > order[k - 1]);
      } else {
        inOrder = stepIndex(steps, "class end order received (event 4)") >= 0 &&
                  stepIndex(steps, "class window closed, home opened, reason 3") > stepIndex(steps, "class end order received") &&
                  stepIndex(steps, "course will end") < 0;
      }
      if (!inOrder) std::printf("  %s: close steps not as expected\n", roles[i]);
      closeOk = closeOk && inOrder;
    }
    std::printf("  the stand-in's class: %s\n", relay.is_object() && relay.value("ended", false) ? "ended" : "NOT ended");
    summary["closeInOrder"] = closeOk;
    ok = ok && closeOk;
  }
  // ---- end of closing ----
  summary["ok"] = ok;
  if (relay.is_object()) summary["relay"] = relay;
  std::ofstream(dir + "/summary.json") << summary.dump(2);
  std::printf("two-client run: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
