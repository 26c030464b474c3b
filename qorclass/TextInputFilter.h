#pragma once
// Caps how much text one paste puts into a text input ("TextInputFilter"
// 1.0). Declared inside the input with `target` set to its editing item:
// before the target handles the paste key, a clipboard text longer than
// `pasteLengthLimit` characters is cut down to that many. -1 means no limit.
#include <QQuickItem>

class TextInputFilter : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(int pasteLengthLimit READ pasteLengthLimit WRITE setPasteLengthLimit NOTIFY pasteLengthLimitChanged)

 public:
  explicit TextInputFilter(QQuickItem* parent = nullptr);
  ~TextInputFilter() override;

  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* item);
  int pasteLengthLimit() const { return pasteLengthLimit_; }
  void setPasteLengthLimit(int n);

 signals:
  void targetChanged(QQuickItem* target);
  void pasteLengthLimitChanged(int length);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onTargetDestroyed(QObject* obj);

 private:
  void detach(QObject* item);

  QQuickItem* target_ = nullptr;
  int pasteLengthLimit_ = -1;
};
