#include "qorclass/TextInputFilter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>

TextInputFilter::TextInputFilter(QQuickItem* parent) : QQuickItem(parent) {}

TextInputFilter::~TextInputFilter() { detach(target_); }

void TextInputFilter::detach(QObject* item) {
  if (!item) return;
  item->removeEventFilter(this);
  disconnect(item, &QObject::destroyed, this, &TextInputFilter::onTargetDestroyed);
}

void TextInputFilter::setTarget(QQuickItem* item) {
  if (item == target_) return;
  detach(target_);
  target_ = item;
  if (target_) {
    target_->installEventFilter(this);
    connect(target_, &QObject::destroyed, this, &TextInputFilter::onTargetDestroyed);
  }
  emit targetChanged(target_);
}

void TextInputFilter::setPasteLengthLimit(int n) {
  if (n == pasteLengthLimit_) return;
  pasteLengthLimit_ = n;
  emit pasteLengthLimitChanged(n);
}

void TextInputFilter::onTargetDestroyed(QObject* obj) {
  // The item is being destroyed (only its QObject part is left): forget it,
  // without a signal.
  if (!obj || obj != static_cast<QObject*>(target_)) return;
  detach(obj);
  target_ = nullptr;
}

bool TextInputFilter::eventFilter(QObject* watched, QEvent* event) {
  if (target_ && pasteLengthLimit_ != -1 && watched == target_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.size() > pasteLengthLimit_) {
      auto* data = new QMimeData;
      data->setText(text.left(pasteLengthLimit_));
      clipboard->setMimeData(data, QClipboard::Clipboard);
    }
  }
  // The target always gets the key and pastes what the clipboard now holds.
  return QQuickItem::eventFilter(watched, event);
}
