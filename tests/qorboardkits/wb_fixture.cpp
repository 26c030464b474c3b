#include "wb_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/log4z/log4z.h"
#include "support/test_paths.h"

namespace wbtest {

LogSink::LogSink() {
  const std::string dir = hxtest::makeTempDir("wblog");
  auto* m = ILog4zManager::getInstance();
  m->stop();
  m->setLoggerPath(0, dir);
  m->setLoggerName(0, "wb");
  m->setLoggerLevel(0, LOG_LEVEL_DEBUG);
  m->setLoggerDisplay(0, false);
  m->start();
  path_ = dir + "/wb.log";
}

LogSink::~LogSink() { ILog4zManager::getInstance()->stop(); }

std::vector<std::string> LogSink::lines() {
  ILog4zManager::getInstance()->flush();
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> out;
  std::istringstream rest(all.size() > offset_ ? all.substr(offset_) : std::string());
  std::string line;
  while (std::getline(rest, line)) out.push_back(line);
  return out;
}

size_t LogSink::count(const std::string& piece) {
  size_t n = 0;
  for (const auto& l : lines()) n += l.find(piece) != std::string::npos;
  return n;
}

void LogSink::clear() {
  ILog4zManager::getInstance()->flush();
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  offset_ = in ? static_cast<size_t>(in.tellg()) : 0;
}

bool TestBoard::sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) {
  {
    std::lock_guard<std::mutex> g(mu_);
    sent_.push_back({command, true, uid});
  }
  return sendThrough ? ZRMWhiteboard::sendCmdReimpl(command, uid) : true;
}

bool TestBoard::sendCmdReimpl(ZRMWhiteboardCommandPtr command) {
  {
    std::lock_guard<std::mutex> g(mu_);
    sent_.push_back({command, false, 0});
  }
  return sendThrough ? ZRMWhiteboard::sendCmdReimpl(command) : true;
}

void TestBoard::postProcess(WbLocalMsgPtr message) {
  std::lock_guard<std::mutex> g(mu_);
  messages_.push_back(message);
}

std::vector<WbLocalMsgPtr> TestBoard::messages() {
  std::lock_guard<std::mutex> g(mu_);
  return messages_;
}

std::vector<TestBoard::Sent> TestBoard::sent() {
  std::lock_guard<std::mutex> g(mu_);
  return sent_;
}

void TestBoard::clearRecords() {
  std::lock_guard<std::mutex> g(mu_);
  messages_.clear();
  sent_.clear();
}

ZRMWhiteboardCommandPtr command(int32_t c, int64_t from, int32_t eid, int32_t et, int32_t eoe, nlohmann::json body) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = c;
  cmd->uid = from;
  cmd->eid = eid;
  cmd->et = et;
  cmd->eoe = eoe;
  cmd->body = std::move(body);
  return cmd;
}

std::vector<uint8_t> wirePoints(const std::vector<std::pair<double, double>>& pts) {
  std::vector<uint8_t> out;
  const auto put = [&](double v) {
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v * 100000.0));
    out.push_back(static_cast<uint8_t>(u >> 24));
    out.push_back(static_cast<uint8_t>(u >> 16));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  };
  for (const auto& [x, y] : pts) {
    put(x);
    put(y);
  }
  return out;
}

std::vector<std::pair<float, float>> points(const ZRMWhiteboardElement::Bytes& floats) {
  std::vector<std::pair<float, float>> out;
  for (size_t i = 0; i + 8 <= floats.size(); i += 8) {
    float x, y;
    std::memcpy(&x, floats.data() + i, 4);
    std::memcpy(&y, floats.data() + i + 4, 4);
    out.emplace_back(x, y);
  }
  return out;
}

std::string jsonOf(const ZRMWhiteboardElement::Bytes& wire) {
  if (wire.size() < 2) return {};
  const size_t len = (size_t(wire[0]) << 8) | wire[1];
  return std::string(wire.begin() + 2, wire.begin() + 2 + std::min(len, wire.size() - 2));
}

std::vector<std::pair<int32_t, int64_t>> ids(const ZRMWhiteboardElementList& list) {
  std::vector<std::pair<int32_t, int64_t>> out;
  for (const auto& e : list) {
    auto l = e->lock();
    out.emplace_back(e->eid, e->uid);
  }
  return out;
}

}  // namespace wbtest
