#include "qorbasekits/utils/QLJsonText.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

// Walks the text without building it: one set of keys per open object.
class RepeatedKeyFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool found = false;
  std::string repeated;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open_.back().insert(k).second) {
      found = true;
      repeated = k;
      return false;  // stops the walk
    }
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> open_;
};

}  // namespace

namespace {
// Walks text; false when the walk stopped before the end (a repeated key,
// or text the strict reader refuses).
bool walk(const QByteArray& text, RepeatedKeyFinder& finder) {
  const auto* begin = reinterpret_cast<const uint8_t*>(text.constData());
  return nlohmann::json::sax_parse(begin, begin + text.size(), &finder);
}
}  // namespace

bool qljson::hasRepeatedKey(const QByteArray& text, QString* key) {
  RepeatedKeyFinder finder;
  walk(text, finder);
  if (finder.found && key) *key = QString::fromStdString(finder.repeated);
  return finder.found;
}

QJsonDocument qljson::parseDocument(const QByteArray& text, QJsonParseError* error) {
  // Text the strict reader stops on is refused too: Qt reads some of it
  // (raw control characters, lone surrogate escapes) and may then find keys
  // the walk never reached, or keys that become equal once read.
  RepeatedKeyFinder finder;
  if (!walk(text, finder)) {
    if (error) {
      error->error = QJsonParseError::IllegalValue;
      error->offset = 0;
    }
    return QJsonDocument();
  }
  return QJsonDocument::fromJson(text, error);
}
