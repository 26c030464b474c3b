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
      {"bool Foo::operator()(int) const", "Foo::operator()"},
  };
  for (const auto& r : rows) {
    hxlog::FuncName n(r.pretty);
    EXPECT_STREQ(n.text, r.expected) << r.pretty;
    EXPECT_EQ(n.len, static_cast<int>(strlen(r.expected)));
  }
}
