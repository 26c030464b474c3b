// The media relay fixture stands for the production relay: it forwards a
// session's datagrams only from the endpoint that registered their sender,
// so a socket cannot send media or orders in a member's name, nor take over
// the member's traffic by sending once under its uid.
#include <gtest/gtest.h>

#include <string>

#include "support/loopback_relay.h"
#include "support/turn_relay.h"
#include "support/wait.h"

namespace {

constexpr uint64_t kTurnFwdSession = 880071;
constexpr uint64_t kTurnFwdTeacher = 1001, kTurnFwdStudent = 2002, kTurnFwdStranger = 3003;

ZRMUdpMessage turnFwdDatagram(uint8_t type, uint64_t from, const std::string& text) {
  return ZRMUdpMessage(type, from, kTurnFwdSession, 0, shared_const_buffer(text));
}

// Datagrams of type 20 a socket received, by payload.
size_t turnFwdReceived(const hxtest::LoopbackRelay& socket, const std::string& text) {
  size_t n = 0;
  for (const auto& d : socket.received()) {
    if (d.message && d.message->type == 20 && d.message->payload.toString() == text) ++n;
  }
  return n;
}

}  // namespace

TEST(TurnRelayForwarding, OnlyTheRegisteredEndpointSendsUnderItsUid) {
  hxtest::TurnRelay relay(1);
  // Raw sockets: the teacher, the student and a stranger register; another
  // socket never does.
  hxtest::LoopbackRelay teacher(2), student(3), stranger(4), unregistered(5);
  // Each keeps what it receives (no routing of its own).
  for (auto* s : {&teacher, &student, &stranger, &unregistered})
    s->onType(20, [](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received&) { return true; });
  teacher.send(turnFwdDatagram(1, kTurnFwdTeacher, "{}"), relay.relay().endpoint());
  student.send(turnFwdDatagram(1, kTurnFwdStudent, "{}"), relay.relay().endpoint());
  stranger.send(turnFwdDatagram(1, kTurnFwdStranger, "{}"), relay.relay().endpoint());
  ASSERT_TRUE(hxtest::waitUntil([&] { return relay.registrations().size() == 3; }, 5000));

  struct Case {
    const char* name;
    hxtest::LoopbackRelay* socket;
    uint64_t from;
  } cases[] = {
      {"unregistered socket as the teacher", &unregistered, kTurnFwdTeacher},
      {"registered stranger as the teacher", &stranger, kTurnFwdTeacher},
      {"registered stranger as the server", &stranger, ~uint64_t{0}},
      {"teacher's socket as the student", &teacher, kTurnFwdStudent},
  };
  size_t refused = 0, honest = 0;
  for (const auto& c : cases) {
    const std::string forged = std::string("forged: ") + c.name;
    c.socket->send(turnFwdDatagram(20, c.from, forged), relay.relay().endpoint());
    ++refused;
    ASSERT_TRUE(hxtest::waitUntil([&] { return relay.relay().stats().refused >= refused; }, 5000)) << c.name;
    // The teacher still reaches the student and the student the teacher:
    // the forged datagram took neither member's place.
    const std::string fromTeacher = std::string("teacher after ") + c.name;
    const std::string fromStudent = std::string("student after ") + c.name;
    teacher.send(turnFwdDatagram(20, kTurnFwdTeacher, fromTeacher), relay.relay().endpoint());
    student.send(turnFwdDatagram(20, kTurnFwdStudent, fromStudent), relay.relay().endpoint());
    ++honest;
    ASSERT_TRUE(hxtest::waitUntil([&] { return turnFwdReceived(student, fromTeacher) == 1; }, 5000)) << c.name;
    ASSERT_TRUE(hxtest::waitUntil([&] { return turnFwdReceived(teacher, fromStudent) == 1; }, 5000)) << c.name;
    for (auto* s : {&teacher, &student, &stranger, &unregistered})
      EXPECT_EQ(turnFwdReceived(*s, forged), 0u) << c.name;
  }
  EXPECT_EQ(relay.relay().stats().refused, refused);
}
