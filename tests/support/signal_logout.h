#pragma once
// Logs a signal manager out and waits until its signal socket's thread has
// stopped. Until then the socket thread may still be handing a signal or a
// kick to the manager's handlers and callbacks, which usually live on the
// test's stack.
#include <memory>

#include "support/wait.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"

namespace hxtest {

// True when the socket had stopped in time (or there was none).
inline bool logoutAndWait(ZRMSignalManagerImpl& manager, int timeoutMs = 20000) {
  std::shared_ptr<ClientVirtualUdpSocket> socket;
  if (auto channel = manager.udpSignal()) socket = channel->socket();
  manager.onLogout();
  if (!socket) return true;
  // The channel closes its socket when it goes; close it here as well in
  // case something else still holds the channel.
  if (socket->isOpen()) socket->close();
  auto context = socket->ioContext();
  return waitUntil([&] { return context->stopped(); }, timeoutMs);
}

}  // namespace hxtest
