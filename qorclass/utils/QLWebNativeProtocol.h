#pragma once
// App commands between the members of a class: a JSON payload wrapped with a
// description of its sender ("remote", what peers receive) or of this client
// ("local", what this client's own pages receive), sent as one custom data
// frame of the call. Stateless apart from the sources the client installs.
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZRMCallManagerProtocol;

// One class member as the local envelope lists it.
struct QLWebNativeMember {
  std::string name;
  std::string uid;  // decimal text, as the member item holds it
  bool onStage = false;
  int role = 0;
};

// What the envelope says about this client, read as one copy: the source
// takes its own locks, so the copy may be made on any thread.
struct QLWebNativeContext {
  int64_t sessionId = -1;  // -1: no session
  std::string lessonId;
  int role = -1;           // -1: no current user item
  std::vector<QLWebNativeMember> students;
  int64_t uid = 0;
  std::string nickname;
  int languageType = -1;   // 1: English, everything else Chinese
  std::string net;         // application server base
};

class QLWebNativeProtocol {
 public:
  // Fills the context; false when the client has no class controller yet.
  using ContextSource = std::function<bool(QLWebNativeContext&)>;
  using CallManagerSource = std::function<std::shared_ptr<ZRMCallManagerProtocol>()>;
  using ServerOffsetSource = std::function<uint64_t()>;

  // The central controller installs the context; nullptr removes it.
  static void setContextSource(ContextSource source);
  // Where frames go; nullptr: the call manager of the client's facade.
  static void setCallManagerSource(CallManagerSource source);
  // The media library's server clock offset; nullptr: the library's own.
  static void setServerOffsetSource(ServerOffsetSource source);
  // Platform names peers read; deployment settings ("windows", "pc").
  static void setPlatformNames(const std::string& os, const std::string& device);
  // The sources as installed (empty when none).
  static ContextSource contextSource();
  static CallManagerSource callManagerSource();

  // The call manager frames go to (empty when there is none). Any thread.
  static std::shared_ptr<ZRMCallManagerProtocol> callManager();

  // The payload with "remote" (remote) or "local" added; "" on any error.
  static std::string packProtocol(const QString& json, const bool& remote, const QMap<QString, QString>& extra);
  // Remote form to the whole class.
  static void sendProtocol(const QString& json);
  // Remote form to one member; may block up to the call's unicast pacing.
  static void sendProtocolByUid(const QString& json, const qint64& uid);
};
