#pragma once
// Companion object of the embedded web views: one text the page side and
// the QML side share. Published on a page's web channel as "webEngineView",
// it also carries the page's messages to the native side.
#include <QObject>
#include <QString>

class QLCWebEngineView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

 public:
  explicit QLCWebEngineView(QObject* parent = nullptr) : QObject(parent) {}
  QString text() const { return text_; }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit textChanged();
  }
  // Called by the page's script.
  Q_INVOKABLE void startNativeWithInfo(const QString& json) { emit nativeInfoReceived(json); }

 signals:
  void textChanged();
  void nativeInfoReceived(QString json);

 private:
  QString text_;
};
