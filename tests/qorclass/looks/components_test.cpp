// The common components' own behaviour on a real window: the avatar's
// initial (an emoji stays whole, a blank name shows "?"), the badge's count
// (hidden at zero, "99+" above 99), an unavailable icon button that takes
// no click while an available one does, and a dialog whose answer reaches
// its handler before its closing clears the question.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>

#include "support/qt/qt_wait.h"

namespace {

const char* const kQml = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import "common"
Window {
    width: 480
    height: 320
    visible: true
    property int clicks: 0
    property string reply: ""
    property var question: "remove"
    Row {
        QLIconButton { objectName: "usable"; glyph: Theme.icons.mic; onClicked: clicks += 1 }
        QLIconButton { objectName: "unusable"; glyph: Theme.icons.share; available: false; tip: "share"
                       onClicked: clicks += 100 }
        QLAvatar { objectName: "avatar" }
        QLBadge { objectName: "badge" }
    }
    QLDialog {
        objectName: "dialog"
        onAccepted: reply = "yes " + question
        onRejected: reply = "no " + question
        onClosed: question = null
    }
}
)";

QQuickItem* named(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems())
    if (QQuickItem* f = named(c, name)) return f;
  return nullptr;
}

class Components : public ::testing::Test {
 protected:
  void SetUp() override {
    QQmlComponent c(&engine_);
    // As a file beside the client's windows (never written: its folder
    // resolves the import).
    c.setData(QByteArray(kQml), QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/components_case.qml")));
    win_.reset(qobject_cast<QQuickWindow*>(c.create()));
    ASSERT_NE(win_, nullptr) << c.errorString().toStdString();
    ASSERT_TRUE(qortest::waitFor([&] { return win_->isExposed(); }));
  }
  QQuickItem* item(const char* name) { return named(win_->contentItem(), QString::fromLatin1(name)); }
  void click(QQuickItem* it) {
    ASSERT_NE(it, nullptr);
    QTest::mouseClick(win_.get(), Qt::LeftButton, Qt::NoModifier,
                      it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
  }
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> win_;
};

TEST_F(Components, AvatarInitialOfTheName) {
  QQuickItem* avatar = item("avatar");
  ASSERT_NE(avatar, nullptr);
  struct Case {
    const char* name;
    const char* initial;
  };
  const Case cases[] = {{"王老师", "王"}, {"ann", "A"}, {"  li lei", "L"}, {"", "?"}, {"   ", "?"},
                        {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVariant out;
    ASSERT_TRUE(QMetaObject::invokeMethod(avatar, "initial", Q_RETURN_ARG(QVariant, out),
                                          Q_ARG(QVariant, QString::fromUtf8(c.name))));
    EXPECT_EQ(out.toString().toStdString(), c.initial);
  }
  // The same name keeps its colour.
  QVariant a, b;
  QMetaObject::invokeMethod(avatar, "colourOf", Q_RETURN_ARG(QVariant, a), Q_ARG(QVariant, QStringLiteral("Ann")));
  QMetaObject::invokeMethod(avatar, "colourOf", Q_RETURN_ARG(QVariant, b), Q_ARG(QVariant, QStringLiteral("Ann")));
  EXPECT_EQ(a, b);
}

TEST_F(Components, BadgeShowsItsCount) {
  QQuickItem* badge = item("badge");
  ASSERT_NE(badge, nullptr);
  QQuickItem* text = item("badgeText");
  ASSERT_NE(text, nullptr);
  struct Case {
    int count;
    bool shown;
    const char* text;
  };
  const Case cases[] = {{0, false, "0"}, {1, true, "1"}, {99, true, "99"}, {100, true, "99+"}, {-3, false, "-3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    badge->setProperty("count", c.count);
    EXPECT_EQ(badge->isVisible(), c.shown);
    if (c.shown) {
      EXPECT_EQ(text->property("text").toString().toStdString(), c.text);
    }
  }
}

TEST_F(Components, UnavailableButtonTakesNoClick) {
  click(item("unusable"));
  click(item("usable"));
  qortest::drainEvents();
  EXPECT_EQ(win_->property("clicks").toInt(), 1);
}

TEST_F(Components, DialogAnswersBeforeItCloses) {
  QObject* dialog = win_->findChild<QObject*>("dialog");
  ASSERT_NE(dialog, nullptr);
  struct Case {
    bool yes;
    const char* answer;
  };
  for (const Case& c : {Case{true, "yes remove"}, Case{false, "no remove"}}) {
    win_->setProperty("question", QStringLiteral("remove"));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "open"));
    ASSERT_TRUE(qortest::waitFor([&] { return dialog->property("opened").toBool(); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, c.yes)));
    ASSERT_TRUE(qortest::waitFor([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(win_->property("reply").toString().toStdString(), c.answer);
  }
  // Closed without an answer (Escape): a refusal.
  win_->setProperty("question", QStringLiteral("leave"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "open"));
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->property("opened").toBool(); }));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "close"));
  ASSERT_TRUE(qortest::waitFor([&] { return !dialog->property("visible").toBool(); }));
  EXPECT_EQ(win_->property("reply").toString().toStdString(), "no leave");
}

}  // namespace
