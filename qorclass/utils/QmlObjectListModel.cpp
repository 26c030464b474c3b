#include "qorclass/utils/QmlObjectListModel.h"

#include <QMetaObject>
#include <QQmlEngine>

#include "platform/log4z/log4z.h"

namespace {
bool hasDirtySignal(const QObject* o) {
  return o && o->metaObject()->indexOfSignal("dirtyChanged(bool)") >= 0;
}
}  // namespace

QmlObjectListModel::QmlObjectListModel(QObject* parent) : QAbstractListModel(parent) {}

QmlObjectListModel::~QmlObjectListModel() = default;

int QmlObjectListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : objectList_.count();
}

QVariant QmlObjectListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= objectList_.count()) return QVariant();
  QObject* o = objectList_.at(index.row());
  if (role == ObjectRole) return QVariant::fromValue(o);
  if (role == TextRole) return o ? QVariant(o->objectName()) : QVariant(QString());
  return QVariant();
}

bool QmlObjectListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != ObjectRole || index.row() < 0 || index.row() >= objectList_.count()) return false;
  // A value that holds no QObject stores null.
  QObject* o = value.canConvert<QObject*>() ? value.value<QObject*>() : nullptr;
  objectList_[index.row()] = o;
  emit dataChanged(index, index, QVector<int>());
  return true;
}

bool QmlObjectListModel::insertRows(int position, int rows, const QModelIndex& index) {
  Q_UNUSED(index);
  // Rows without an item hold null until setData fills them.
  if (position < 0 || position > objectList_.count() || rows < 1) {
    LOGFMTW("Invalid position position:count %d:%d", position, objectList_.count());
    return false;
  }
  beginInsertRows(QModelIndex(), position, position + rows - 1);
  for (int i = 0; i < rows; ++i) objectList_.insert(position, nullptr);
  endInsertRows();
  emit countChanged(count());
  return true;
}

bool QmlObjectListModel::removeRows(int position, int rows, const QModelIndex& index) {
  Q_UNUSED(index);
  const int n = objectList_.count();
  if (position < 0 || position >= n || rows < 1) {
    LOGFMTW("Invalid position position:count %d:%d", position, n);
    return false;
  }
  if (position + rows > n) {
    LOGFMTW("Invalid rows position:rows:count %d:%d:%d", position, rows, n);
    rows = n - position;
  }
  beginRemoveRows(QModelIndex(), position, position + rows - 1);
  for (int i = 0; i < rows; ++i) objectList_.removeAt(position);
  endRemoveRows();
  emit countChanged(count());
  return true;
}

QHash<int, QByteArray> QmlObjectListModel::roleNames() const {
  return {{ObjectRole, "object"}, {TextRole, "text"}};
}

void QmlObjectListModel::track(QObject* object) {
  if (hasDirtySignal(object)) connect(object, SIGNAL(dirtyChanged(bool)), this, SLOT(_childDirtyChanged(bool)));
}

void QmlObjectListModel::untrack(QObject* object) {
  if (hasDirtySignal(object)) disconnect(object, SIGNAL(dirtyChanged(bool)), this, SLOT(_childDirtyChanged(bool)));
}

void QmlObjectListModel::raiseDirty() {
  if (dirty_) return;
  dirty_ = true;
  emit dirtyChanged(true);
}

void QmlObjectListModel::append(QObject* object) { insert(objectList_.count(), object); }

void QmlObjectListModel::insert(int index, QObject* object) {
  if (index < 0 || index > objectList_.count()) {
    LOGFMTW("Invalid index index:count %d:%d", index, objectList_.count());
    return;
  }
  if (object) QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  track(object);
  // Views learn of the row before it exists and see it after.
  beginInsertRows(QModelIndex(), index, index);
  objectList_.insert(index, object);
  endInsertRows();
  emit countChanged(count());
  raiseDirty();
}

QObject* QmlObjectListModel::remove(int index) {
  if (index < 0 || index >= objectList_.count()) return nullptr;
  QObject* o = objectList_.at(index);
  untrack(o);
  removeRows(index, 1);
  raiseDirty();
  return o;
}

void QmlObjectListModel::clear() {
  while (rowCount() > 0) {
    untrack(objectList_.first());
    removeRows(0, 1);
    raiseDirty();
  }
}

QList<QObject*> QmlObjectListModel::resetObjectList(const QList<QObject*>& list) {
  const QList<QObject*> previous = objectList_;
  beginResetModel();
  objectList_ = list;
  endResetModel();
  emit countChanged(count());
  return previous;
}

QObject* QmlObjectListModel::get(int index) const {
  if (index < 0 || index >= objectList_.count()) return nullptr;
  return objectList_.at(index);
}

void QmlObjectListModel::setDirty(bool dirty) {
  if (dirty_ == dirty) return;
  dirty_ = dirty;
  if (!dirty) {
    for (QObject* o : objectList_) {
      if (o && o->property("dirty").isValid()) o->setProperty("dirty", false);
    }
  }
  emit dirtyChanged(dirty_);
}

void QmlObjectListModel::_childDirtyChanged(bool dirty) {
  dirty_ = dirty || dirty_;
  emit dirtyChanged(dirty_);
}
