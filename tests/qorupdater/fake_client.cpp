// Stand-in for the client program in the updater's tests. Options:
//   --listen=<name>   listen on $XDG_RUNTIME_DIR/<name> (a local socket)
//   --after-ms=<n>    wait this long before listening
//   --ignore-term     ignore SIGTERM
//   --life-ms=<n>     end after this long (default 30000)
// Started without options (as the updater starts the client), it takes them
// from the environment: UPDATER_FAKE_CLIENT_LISTEN, UPDATER_FAKE_CLIENT_LIFE_MS,
// and UPDATER_FAKE_CLIENT_SETTINGS, a settings file into which it writes
// UPDATER_FAKE_CLIENT_VERSION as "currentVersion", as the client does.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string name;
  int afterMs = 0;
  int lifeMs = 30000;
  if (const char* v = std::getenv("UPDATER_FAKE_CLIENT_LISTEN")) name = v;
  if (const char* v = std::getenv("UPDATER_FAKE_CLIENT_LIFE_MS")) lifeMs = std::atoi(v);
  const char* settings = std::getenv("UPDATER_FAKE_CLIENT_SETTINGS");
  const char* version = std::getenv("UPDATER_FAKE_CLIENT_VERSION");
  if (settings && version) {
    if (FILE* f = std::fopen(settings, "w")) {
      std::fprintf(f, "[General]\ncurrentVersion=%s\n", version);
      std::fclose(f);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--listen=", 0) == 0) name = a.substr(9);
    else if (a.rfind("--after-ms=", 0) == 0) afterMs = std::atoi(a.c_str() + 11);
    else if (a.rfind("--life-ms=", 0) == 0) lifeMs = std::atoi(a.c_str() + 10);
    else if (a == "--ignore-term") signal(SIGTERM, SIG_IGN);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifeMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  int fd = -1;
  if (!name.empty()) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return 2;
  }
  // Set up: the test may act on this process from now on.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (fd >= 0) close(fd);
  return 0;
}
