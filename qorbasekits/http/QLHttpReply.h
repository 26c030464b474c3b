#pragma once
// Outcome of a finished request and the event that carries it back to the
// thread owning the client thread object, where its callbacks run.
#include <QByteArray>
#include <QEvent>
#include <memory>
#include <nlohmann/json.hpp>

#include "qorbasekits/http/QLHttpRequest.h"

class QLHttpReply {
 public:
  explicit QLHttpReply(std::shared_ptr<QLHttpRequest> req);

  // Stores the result and, when the request wants JSON, parses it: a failed
  // request or a body that is not one JSON value gives an empty object.
  void setRawData(int statusCode, const QByteArray& rawData, int libCode);
  // json, raw, then download callbacks, each when set.
  void runCallbacks();

  const std::shared_ptr<QLHttpRequest>& request() const { return m_request; }
  int statusCode() const { return m_statusCode; }
  int libCode() const { return m_libCode; }
  const QByteArray& rawData() const { return m_rawData; }
  std::shared_ptr<nlohmann::json> json() const { return m_json; }

 private:
  std::shared_ptr<QLHttpRequest> m_request;
  QByteArray m_rawData;
  int m_statusCode = -1;
  int m_libCode = -1;
  std::shared_ptr<nlohmann::json> m_json;
};

class QLHttpReplyEvent : public QEvent {
 public:
  static const QEvent::Type kType;
  explicit QLHttpReplyEvent(std::shared_ptr<QLHttpReply> reply) : QEvent(kType), m_reply(std::move(reply)) {}
  ~QLHttpReplyEvent() override;
  const std::shared_ptr<QLHttpReply>& reply() const { return m_reply; }

 private:
  std::shared_ptr<QLHttpReply> m_reply;
};
