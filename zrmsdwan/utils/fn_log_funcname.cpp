#include <cstring>
#include <string>
#include <string_view>

#include "zrmsdwan/utils/fn_log.h"

// Reduces a __PRETTY_FUNCTION__ text such as
//   "void zrm::ZRMUdpSocket::sendUmsg(std::shared_ptr<X>) const"
//   "ZRMUdpSocket::start()::<lambda(const boost::system::error_code&)>"
// to "ZRMUdpSocket::sendUmsg" / "ZRMUdpSocket::start". clang's spellings
// ("(anonymous namespace)::", "::(lambda at f.cpp:1:2)::operator()") reduce
// the same way as g++'s.
hxlog::FuncName::FuncName(const char* pretty) : text{}, len(0) {
  // clang names an anonymous namespace "(anonymous namespace)": spell it as
  // g++ does, so that its parenthesis is not taken for the parameter list.
  static constexpr std::string_view kClangAnon = "(anonymous namespace)";
  std::string norm(pretty);
  for (size_t at = norm.find(kClangAnon); at != std::string::npos; at = norm.find(kClangAnon, at)) {
    norm.replace(at, kClangAnon.size(), "{anonymous}");
  }
  std::string_view s(norm);
  // Cut lambda suffixes: everything from the first "::<" (g++) or "::(" (clang).
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == ':' && s[i + 1] == ':' && (s[i + 2] == '<' || s[i + 2] == '(')) {
      s = s.substr(0, i);
      break;
    }
  }
  // Cut the parameter list: the first '(' at template depth 0 that is not
  // part of "operator()".
  int depth = 0;
  size_t paren = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth <= 0) {
      if (i >= 8 && s.substr(i - 8, 8) == "operator" && i + 1 < s.size() && s[i + 1] == ')') {
        i += 1;
        continue;
      }
      paren = i;
      break;
    }
  }
  if (paren != std::string_view::npos) s = s.substr(0, paren);
  // Drop template arguments and the return type: keep the qualified name that
  // follows the last space at depth 0.
  std::string plain;
  plain.reserve(s.size());
  depth = 0;
  for (char c : s) {
    if (c == '<') { ++depth; continue; }
    if (c == '>') { --depth; continue; }
    if (depth > 0) continue;
    if (c == ' ') { plain.clear(); continue; }
    plain.push_back(c);
  }
  while (!plain.empty() && (plain[0] == '*' || plain[0] == '&')) plain.erase(0, 1);
  // Keep the last two components: "Class::method" (or just "function").
  size_t last = plain.rfind("::");
  if (last != std::string::npos && last > 0) {
    size_t prev = plain.rfind("::", last - 1);
    if (prev != std::string::npos) plain = plain.substr(prev + 2);
  }
  len = static_cast<int>(std::min(plain.size(), sizeof(text) - 1));
  std::memcpy(text, plain.data(), static_cast<size_t>(len));
  text[len] = '\0';
}
