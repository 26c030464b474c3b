#pragma once
// Companion object of the embedded web views: one text the page side and
// the QML side share.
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

 signals:
  void textChanged();

 private:
  QString text_;
};
