#include <gtest/gtest.h>

#include "zrmsdwan/utils/fn_log.h"

TEST(FuncName, ReducesPrettyFunctionToClassAndMethod) {
  struct Row {
    const char* pretty;
    const char* expected;
  } rows[] = {
      {"void ZRMUdpSocket::sendUmsg(std::shared_ptr<ZRMUdpMessage>)", "ZRMUdpSocket::sendUmsg"},
      {"static std::shared_ptr<ZRMUdpMessage> zrm::net::ZRMUdpMessage::umsgWithData(const shared_const_buffer&)",
       "ZRMUdpMessage::umsgWithData"},
      {"ZRMUdpSocket::start()::<lambda(const boost::system::error_code&)>", "ZRMUdpSocket::start"},
      {"int ZRMDispatch::run() const", "ZRMDispatch::run"},
      {"std::map<int, int> Foo<int>::bar(int) [with T = int]", "Foo::bar"},
      {"int main(int, char**)", "main"},
      {"void hx::{anonymous}::Probe::speak()", "Probe::speak"},
      {"bool Foo::operator()(int) const", "Foo::operator()"},
      // clang's spellings
      {"void (anonymous namespace)::Probe::speak()", "Probe::speak"},
      {"void hx::(anonymous namespace)::helper(int)", "{anonymous}::helper"},
      {"auto ZRMUdpSocket::start()::(lambda at a.cpp:3:5)::operator()(const int &) const", "ZRMUdpSocket::start"},
      {"auto ZRMUdpSocket::start()::(anonymous class)::operator()() const", "ZRMUdpSocket::start"},
  };
  for (const auto& r : rows) {
    hxlog::FuncName n(r.pretty);
    EXPECT_STREQ(n.text, r.expected) << r.pretty;
    EXPECT_EQ(n.len, static_cast<int>(strlen(r.expected)));
  }
}

#include "support/log_capture.h"

namespace {
struct Probe {
  void speak() { HXLOGW("probe %d", 7); }
};
}  // namespace

TEST(FuncName, MacroCarriesCallerNameToTheSink) {
  hxtest::LogCapture cap;
  Probe{}.speak();
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].priority, 3);
  EXPECT_EQ(recs[0].func, "Probe::speak");
  EXPECT_EQ(recs[0].text, "probe 7");
}
