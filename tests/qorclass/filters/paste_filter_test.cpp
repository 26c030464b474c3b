// The paste cap on real text inputs (QML TextInput on the private X server,
// the X clipboard): what a paste key puts into the field and what the
// clipboard holds afterwards, and how the filter follows its target.
#include "qorclass/TextInputFilter.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <memory>

#include "support/qt/qt_wait.h"

namespace {

const char* kQml = R"(
import QtQuick 2.12
import TextInputFilter 1.0
Item {
  width: 400; height: 100
  TextInput {
    id: field
    objectName: "field"
    width: 400; height: 40
    maximumLength: 100000
    TextInputFilter { objectName: "filter"; target: field }
  }
  TextInput {
    objectName: "other"
    y: 50; width: 400; height: 40
    maximumLength: 100000
  }
}
)";

class PasteFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = false;
    if (!registered) {
      qmlRegisterType<TextInputFilter>("TextInputFilter", 1, 0, "TextInputFilter");
      registered = true;
    }
    QQmlComponent component(&engine_);
    component.setData(kQml, QUrl());
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root_) << component.errorString().toStdString();
    window_.resize(400, 100);
    root_->setParentItem(window_.contentItem());
    window_.show();
    field_ = root_->findChild<QQuickItem*>("field");
    other_ = root_->findChild<QQuickItem*>("other");
    filter_ = root_->findChild<TextInputFilter*>("filter");
    ASSERT_TRUE(field_ && other_ && filter_);
    ASSERT_EQ(filter_->target(), field_);
  }

  void TearDown() override {
    root_.reset();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  }

  // The clipboard holds `n` characters as text, plus an HTML form that only
  // survives while the filter leaves the clipboard alone.
  static QString fillClipboard(int n) {
    QString text;
    for (int i = 0; i < n; ++i) text.append(QChar('a' + i % 26));
    auto* data = new QMimeData;
    data->setText(text);
    data->setHtml(QStringLiteral("<b>kept</b>"));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    return text;
  }

  static void pasteKey(QQuickItem* item) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(item, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(item, &release);
  }

  static QString text(QQuickItem* item) { return item->property("text").toString(); }
  static bool clipboardUntouched() {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return d && d->hasHtml();
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> root_;
  QQuickItem* field_ = nullptr;
  QQuickItem* other_ = nullptr;
  TextInputFilter* filter_ = nullptr;
};

TEST_F(PasteFilterTest, PasteKeyInTargetIsCappedToTheLimit) {
  struct Case {
    const char* name;
    int clipboardChars;
    int limit;
    int pasted;
    bool untouched;
  };
  const Case cases[] = {
      {"longer than the limit", 250, 200, 200, false},
      {"exactly the limit", 200, 200, 200, true},
      {"limit 0 pastes nothing", 250, 0, 0, false},
      // A negative count takes the whole text: same characters, new clipboard.
      {"negative limit keeps the whole text", 250, -5, 250, false},
      {"-1 filters nothing", 250, -1, 250, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_->setProperty("text", QString());
    filter_->setPasteLengthLimit(c.limit);
    const QString full = fillClipboard(c.clipboardChars);
    pasteKey(field_);
    EXPECT_EQ(text(field_), full.left(c.pasted));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), full.left(c.pasted));
    EXPECT_EQ(clipboardUntouched(), c.untouched);
  }
}

TEST_F(PasteFilterTest, OtherItemsAndOtherPastesAreNotFiltered) {
  filter_->setPasteLengthLimit(200);
  const QString full = fillClipboard(250);

  // The paste key sent to another item.
  pasteKey(other_);
  EXPECT_EQ(text(other_), full);
  EXPECT_TRUE(clipboardUntouched());

  // A paste from the context menu calls the input's paste() directly.
  ASSERT_TRUE(QMetaObject::invokeMethod(field_, "paste"));
  EXPECT_EQ(text(field_), full);
  EXPECT_TRUE(clipboardUntouched());

  // Other keys in the target.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QCoreApplication::sendEvent(field_, &press);
  EXPECT_EQ(text(field_), full + "x");
  EXPECT_TRUE(clipboardUntouched());

  // Once the filter follows another item, the first one is free again.
  filter_->setTarget(other_);
  field_->setProperty("text", QString());
  other_->setProperty("text", QString());
  pasteKey(field_);
  EXPECT_EQ(text(field_), full);
  EXPECT_TRUE(clipboardUntouched());
  pasteKey(other_);
  EXPECT_EQ(text(other_), full.left(200));
}

TEST(PasteFilterTargetTest, TargetSignalsAndDestroyedTarget) {
  TextInputFilter filter;
  QSignalSpy targetSpy(&filter, &TextInputFilter::targetChanged);
  QSignalSpy limitSpy(&filter, &TextInputFilter::pasteLengthLimitChanged);
  EXPECT_EQ(filter.target(), nullptr);
  EXPECT_EQ(filter.pasteLengthLimit(), -1);

  auto* item = new QQuickItem;
  filter.setTarget(item);
  filter.setTarget(item);
  ASSERT_EQ(targetSpy.count(), 1);
  EXPECT_EQ(targetSpy.at(0).at(0).value<QQuickItem*>(), item);

  filter.setPasteLengthLimit(200);
  filter.setPasteLengthLimit(200);
  ASSERT_EQ(limitSpy.count(), 1);
  EXPECT_EQ(limitSpy.at(0).at(0).toInt(), 200);

  // A destroyed target reads null, silently.
  delete item;
  EXPECT_EQ(filter.target(), nullptr);
  EXPECT_EQ(targetSpy.count(), 1);

  // Clearing a live target is announced with null.
  QQuickItem other;
  filter.setTarget(&other);
  filter.setTarget(nullptr);
  ASSERT_EQ(targetSpy.count(), 3);
  EXPECT_EQ(targetSpy.at(2).at(0).value<QQuickItem*>(), nullptr);
}

}  // namespace
