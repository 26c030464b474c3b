#pragma once
// Keeps the transport's two relay lists across runs, one scrambled file per
// list in the SDK data directory ("SessionRelayArchive.txt",
// "UdpRelayArchive.txt").
//
// Plain content (integers little-endian), scrambled with obfuscateData:
//
//   +-------------+----------------+-----------+----------------+-----
//   | count int32 | len0 int32 > 0 | len0 text | len1 int32 > 0 | ...
//   +-------------+----------------+-----------+----------------+-----
//
// Files are replaced whole (temporary file, then rename; mode 0600). One
// process-wide lock serialises every read and write of both files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMRelayArchive {
 public:
  ZRMRelayArchive() = default;
  explicit ZRMRelayArchive(std::string dir) : directory(std::move(dir)) {}

  // An empty list (or one without any non-empty text) leaves the file alone.
  void archiveSessionRelays(const std::vector<std::string>& relays);
  void archiveUdpRelays(const std::vector<std::string>& relays);
  // Append the file's valid entries to relays. A non-ASCII entry among the
  // first three (UDP: five) empties relays; a later one ends the read.
  void unArchiveSessionRelays(std::vector<std::string>& relays);
  void unArchiveUdpRelays(std::vector<std::string>& relays);

  // Every byte below 0x80 (an empty text passes).
  static bool isAsciiRelay(const std::string& relay);

  // The reading steps on a file's bytes as they were on disk; path only names
  // the file in log lines. Used by the readers above and by the fuzz target.
  static void unArchiveBytes(bool udp, const std::string& path, const uint8_t* fileBytes, size_t fileLen,
                             std::vector<std::string>& relays);

  // Prefix of both file paths; the file name is appended directly, so it
  // ends with "/".
  std::string directory;

 private:
  struct ListKind;
  static const ListKind kSessionKind;
  static const ListKind kUdpKind;
  void archive(const ListKind& kind, const std::vector<std::string>& relays);
  void unArchive(const ListKind& kind, std::vector<std::string>& relays);
  static void unArchiveBytes(const ListKind& kind, const std::string& path, const uint8_t* fileBytes, size_t fileLen,
                             std::vector<std::string>& relays);
};
