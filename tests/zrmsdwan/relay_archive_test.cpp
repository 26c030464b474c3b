#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmsdwan/ZRMRelayArchive.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;
using List = std::vector<std::string>;

const char kSessionFile[] = "SessionRelayArchive.txt";
const char kUdpFile[] = "UdpRelayArchive.txt";

// Plain archive content built by hand: int32 count, then (int32 len, text)*.
struct Plain {
  Bytes b;
  Plain& i32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Plain& text(const std::string& s) {
    i32(static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

class RelayArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = hxtest::makeTempDir("relayarchive") + "/"; }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void writeRaw(const char* name, const Bytes& bytes) {
    std::ofstream out(dir + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void writePlain(const char* name, const Bytes& plain) {
    const auto s = obfuscateData(shared_const_buffer(plain));
    writeRaw(name, Bytes(s.begin(), s.end()));
  }
  Bytes readPlain(const char* name) {
    const std::string raw = hxtest::readFile(dir + name);
    const auto p = deobfuscateData(shared_const_buffer(std::string_view(raw)));
    return Bytes(p.begin(), p.end());
  }

  std::string dir;
};

TEST_F(RelayArchiveTest, RoundTripAppendsToWhatTheListHeld) {
  ZRMRelayArchive archive(dir);
  const List session = {"10.0.0.1:7000", "10.0.0.2:7001"};
  const List udp = {"10.1.0.1:8000", "10.1.0.2:8001", "10.1.0.3:8002"};
  archive.archiveSessionRelays(session);
  archive.archiveUdpRelays(udp);

  // On disk: scrambled form of exactly the hand-built plain content.
  EXPECT_EQ(readPlain(kSessionFile), Plain().i32(2).text(session[0]).text(session[1]).b);

  List gotSession = {"kept"};
  List gotUdp;
  archive.unArchiveSessionRelays(gotSession);
  archive.unArchiveUdpRelays(gotUdp);
  EXPECT_EQ(gotSession, (List{"kept", session[0], session[1]}));
  EXPECT_EQ(gotUdp, udp);

  // Replaced whole, private to the user, no temporary file left behind.
  struct stat st {};
  ASSERT_EQ(::stat((dir + kSessionFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(RelayArchiveTest, EmptyListLeavesTheFileAlone) {
  ZRMRelayArchive archive(dir);
  archive.archiveUdpRelays({"1.1.1.1:1"});
  const std::string before = hxtest::readFile(dir + kUdpFile);
  archive.archiveUdpRelays({});
  archive.archiveUdpRelays({"", ""});
  EXPECT_EQ(hxtest::readFile(dir + kUdpFile), before);
}

TEST_F(RelayArchiveTest, EmptyMiddleEntryIsNotReadBackAsAPhantom) {
  hxtest::LogCapture logs;
  ZRMRelayArchive archive(dir);
  archive.archiveSessionRelays({"1.1.1.1:1", "", "3.3.3.3:3"});
  EXPECT_TRUE(logs.contains("[achiveSessionRelays] length error:0, session:"));
  EXPECT_TRUE(logs.contains("[achiveSessionRelays] origin data:1.1.1.1:1;;3.3.3.3:3;"));
  // The count equals the records written.
  EXPECT_EQ(readPlain(kSessionFile), Plain().i32(2).text("1.1.1.1:1").text("3.3.3.3:3").b);
  List got;
  archive.unArchiveSessionRelays(got);
  EXPECT_EQ(got, (List{"1.1.1.1:1", "3.3.3.3:3"}));

  // A file from an older writer (count 3, two records) still reads as before:
  // the missing third record reads as length 0.
  writePlain(kSessionFile, Plain().i32(3).text("1.1.1.1:1").text("3.3.3.3:3").b);
  got.clear();
  archive.unArchiveSessionRelays(got);
  EXPECT_EQ(got, (List{"1.1.1.1:1", "3.3.3.3:3", ""}));
}

TEST_F(RelayArchiveTest, DamagedFiles) {
  const std::string bad = "1.1.1.1:\x80";
  auto five = [](Plain p) {
    for (int i = 0; i < 5; ++i) p.text("9.9.9." + std::to_string(i) + ":9");
    return p;
  };
  struct Case {
    const char* label;
    bool udp;
    Bytes plain;
    List expect;  // starting from {"old"}
    const char* line;
  };
  const std::vector<Case> cases = {
      {"count 0: nothing, no error", false, Plain().i32(0).b, {"old"}, nullptr},
      {"count larger than the file", false, Plain().i32(1000).text("1.1.1.1:1").b, {"old"},
       "[unArchiveSessionRelays] impossible key len in account unarchive:1000, file len:"},
      {"negative count", true, Plain().i32(-1).b, {"old"}, "[unArchiveUdpRelays] wrong key len:-1"},
      {"length larger than the file: earlier entries stay", false,
       Plain().i32(2).text("1.1.1.1:1").i32(0x7fffffff).b, {"old", "1.1.1.1:1"},
       "impossible key len in account unarchive:2147483647"},
      {"negative length", false, Plain().i32(1).i32(-5).b, {"old"}, "[unArchiveSessionRelays] wrong key len:-5"},
      {"text stops at a zero byte", false, Plain().i32(1).text(std::string("1.1.1.1:1\0zz", 12)).b,
       {"old", "1.1.1.1:1"}, nullptr},
      {"session: non-ASCII at index 1 empties the list", false, Plain().i32(3).text("1.1.1.1:1").text(bad).text("x").b,
       {}, "session relay 1 is wrong"},
      {"session: non-ASCII at index 3 keeps the first three", false,
       Plain().i32(4).text("a").text("b").text("c").text(bad).b, {"old", "a", "b", "c"}, "session relay 3 is wrong"},
      {"udp: non-ASCII at index 4 empties the list", true,
       Plain().i32(6).text("a").text("b").text("c").text("d").text(bad).text("f").b, {}, "udp relay 4 is wrong"},
      {"udp: non-ASCII at index 5 keeps five", true, five(Plain().i32(6)).text(bad).b,
       {"old", "9.9.9.0:9", "9.9.9.1:9", "9.9.9.2:9", "9.9.9.3:9", "9.9.9.4:9"}, "udp relay 5 is wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hxtest::LogCapture logs;
    const char* name = c.udp ? kUdpFile : kSessionFile;
    writePlain(name, c.plain);
    ZRMRelayArchive archive(dir);
    List got = {"old"};
    if (c.udp) {
      archive.unArchiveUdpRelays(got);
    } else {
      archive.unArchiveSessionRelays(got);
    }
    EXPECT_EQ(got, c.expect);
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line));
    } else {
      for (const auto& r : logs.records()) EXPECT_LT(r.priority, 3) << r.text;
    }
  }
}

TEST_F(RelayArchiveTest, MissingAndZeroByteFiles) {
  hxtest::LogCapture logs;
  ZRMRelayArchive archive(dir);
  List got = {"old"};
  archive.unArchiveSessionRelays(got);
  EXPECT_EQ(got, List{"old"});
  EXPECT_EQ(logs.records().size(), 0u) << "a missing file is not logged";

  writeRaw(kSessionFile, {});
  archive.unArchiveSessionRelays(got);
  EXPECT_EQ(got, List{"old"});
  EXPECT_TRUE(logs.contains("[unArchiveSessionRelays] file len is zero!"));

  // Seed bytes only: plain content of 0 bytes, count reads as 0.
  writeRaw(kUdpFile, {0x12, 0x34});
  archive.unArchiveUdpRelays(got);
  EXPECT_EQ(got, List{"old"});
}

TEST_F(RelayArchiveTest, WriterAndReaderAtOnceSeeWholeLists) {
  const List a = {"10.0.0.1:1", "10.0.0.2:2"};
  const List b = {"10.9.9.9:9", "10.8.8.8:8", "10.7.7.7:7"};
  ZRMRelayArchive archive(dir);
  archive.archiveSessionRelays(a);
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) archive.archiveSessionRelays(i % 2 ? a : b);
  });
  std::thread reader([&] {
    // A second archive object on the same directory, as a second transport has.
    ZRMRelayArchive other(dir);
    for (int i = 0; i < 200; ++i) {
      List got;
      other.unArchiveSessionRelays(got);
      if (got != a && got != b) torn = true;
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
