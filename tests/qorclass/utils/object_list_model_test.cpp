// The list model QML views read QObject lists through, watched by Qt's
// model tester.
#include "qorclass/utils/QmlObjectListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

// An item that reports itself dirty.
class DirtyItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dirty READ dirty WRITE setDirty NOTIFY dirtyChanged)
 public:
  explicit DirtyItem(const QString& name) { setObjectName(name); }
  bool dirty() const { return dirty_; }
  void setDirty(bool d) {
    dirty_ = d;
    emit dirtyChanged(d);
  }
 signals:
  void dirtyChanged(bool dirty);

 private:
  bool dirty_ = true;
};

class ObjectListModel : public ::testing::Test {
 protected:
  ObjectListModel() : tester_(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal) {}
  QmlObjectListModel model_;
  QAbstractItemModelTester tester_;
};

TEST_F(ObjectListModel, AppendRaisesDirtyOnceAndCountsEveryTime) {
  QSignalSpy count(&model_, &QmlObjectListModel::countChanged);
  QSignalSpy dirty(&model_, &QmlObjectListModel::dirtyChanged);
  QObject a, b;
  a.setObjectName("a");
  model_.append(&a);
  model_.append(&b);
  ASSERT_EQ(count.size(), 2);
  EXPECT_EQ(count.at(0).at(0).toInt(), 1);
  EXPECT_EQ(count.at(1).at(0).toInt(), 2);
  ASSERT_EQ(dirty.size(), 1);
  EXPECT_TRUE(dirty.at(0).at(0).toBool());
  EXPECT_EQ(model_.data(model_.index(0), QmlObjectListModel::ObjectRole).value<QObject*>(), &a);
  EXPECT_EQ(model_.data(model_.index(0), QmlObjectListModel::TextRole).toString(), "a");
  EXPECT_FALSE(model_.data(model_.index(0), Qt::DisplayRole).isValid());
  EXPECT_EQ(model_.roleNames().value(QmlObjectListModel::ObjectRole), "object");
  EXPECT_EQ(model_.roleNames().value(QmlObjectListModel::TextRole), "text");
  // QML never takes the items.
  EXPECT_EQ(QQmlEngine::objectOwnership(&a), QQmlEngine::CppOwnership);
  model_.clear();
}

TEST_F(ObjectListModel, OutOfRangeNeverTouchesTheList) {
  QObject a, b;
  model_.append(&a);
  QSignalSpy count(&model_, &QmlObjectListModel::countChanged);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"remove(-1)", [&] { EXPECT_EQ(model_.remove(-1), nullptr); }},
      {"remove(count)", [&] { EXPECT_EQ(model_.remove(model_.count()), nullptr); }},
      {"get(-1)", [&] { EXPECT_EQ(model_.get(-1), nullptr); }},
      {"get(count)", [&] { EXPECT_EQ(model_.get(1), nullptr); }},
      {"insert(-1)", [&] { model_.insert(-1, &b); }},
      {"insert(count + 1)", [&] { model_.insert(2, &b); }},
      {"removeRows past the end", [&] { EXPECT_FALSE(model_.removeRows(5, 1)); }},
      {"setData past the end", [&] { EXPECT_FALSE(model_.setData(model_.index(3), QVariant::fromValue(&b), QmlObjectListModel::ObjectRole)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(model_.count(), 1);
    EXPECT_EQ(model_.get(0), &a);
  }
  EXPECT_EQ(count.size(), 0);
  // Rows running past the end are cut at the end.
  model_.append(&b);
  EXPECT_TRUE(model_.removeRows(1, 5));
  EXPECT_EQ(model_.count(), 1);
  model_.clear();
}

TEST_F(ObjectListModel, DirtyFollowsTheItems) {
  DirtyItem tracked("t");
  QObject plain;
  plain.setProperty("other", 1);
  model_.append(&tracked);
  model_.append(&plain);
  QSignalSpy dirty(&model_, &QmlObjectListModel::dirtyChanged);
  // Clearing the model's flag clears the items' flag too.
  model_.setDirty(false);
  EXPECT_FALSE(tracked.dirty());
  EXPECT_FALSE(plain.property("dirty").isValid());
  ASSERT_EQ(dirty.size(), 2);  // the item's own report, then the model's
  EXPECT_FALSE(model_.dirty());
  dirty.clear();
  // An item that reports dirty raises the model.
  tracked.setDirty(true);
  EXPECT_TRUE(model_.dirty());
  // An item reporting false while the model is dirty raises it again.
  tracked.setDirty(false);
  ASSERT_EQ(dirty.size(), 2);
  EXPECT_TRUE(dirty.at(1).at(0).toBool());
  // Removed items are no longer followed.
  model_.setDirty(false);
  EXPECT_EQ(model_.remove(0), &tracked);
  model_.setDirty(false);
  dirty.clear();
  tracked.setDirty(true);
  EXPECT_EQ(dirty.size(), 0);
  model_.clear();
}

TEST_F(ObjectListModel, ResetDoesNotTrackAndSetDataStoresObjectsOnly) {
  DirtyItem item("i");
  QObject other;
  const QList<QObject*> previous = model_.resetObjectList({&item});
  EXPECT_TRUE(previous.isEmpty());
  EXPECT_FALSE(model_.dirty());
  QSignalSpy dirty(&model_, &QmlObjectListModel::dirtyChanged);
  item.setDirty(true);
  EXPECT_EQ(dirty.size(), 0);
  // setData: an object is stored, anything else stores null.
  EXPECT_TRUE(model_.setData(model_.index(0), QVariant::fromValue(&other), QmlObjectListModel::ObjectRole));
  EXPECT_EQ(model_.get(0), &other);
  EXPECT_TRUE(model_.setData(model_.index(0), QVariant(42), QmlObjectListModel::ObjectRole));
  EXPECT_EQ(model_.get(0), nullptr);
  EXPECT_EQ(model_.data(model_.index(0), QmlObjectListModel::TextRole).toString(), "");
  EXPECT_FALSE(model_.setData(model_.index(0), QVariant::fromValue(&other), QmlObjectListModel::TextRole));
  EXPECT_EQ(model_.resetObjectList({}), QList<QObject*>{nullptr});
  EXPECT_EQ(model_.count(), 0);
}

}  // namespace

#include "object_list_model_test.moc"
