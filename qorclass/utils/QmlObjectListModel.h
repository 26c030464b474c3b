#pragma once
// Hands a list of QObjects to QML views: role "object" is the item, role
// "text" its object name. The model never owns the items. Its dirty flag is
// raised by every change of the list and by items that report themselves
// dirty through a dirtyChanged(bool) signal.
#include <QAbstractListModel>
#include <QList>

class QmlObjectListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool dirty READ dirty WRITE setDirty NOTIFY dirtyChanged)

 public:
  enum Roles { ObjectRole = Qt::UserRole, TextRole };

  explicit QmlObjectListModel(QObject* parent = nullptr);
  ~QmlObjectListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool insertRows(int position, int rows, const QModelIndex& index = QModelIndex()) override;
  bool removeRows(int position, int rows, const QModelIndex& index = QModelIndex()) override;
  QHash<int, QByteArray> roleNames() const override;

  void append(QObject* object);
  // An index outside 0 .. count is refused (logged, nothing inserted).
  void insert(int index, QObject* object);
  // Null for an index outside the list.
  QObject* remove(int index);
  void clear();
  int count() const { return objectList_.count(); }
  // -1 when the object is not in the list.
  int indexOf(QObject* object) const { return objectList_.indexOf(object); }
  bool contains(QObject* object) const { return objectList_.contains(object); }
  // Replaces the whole list (items are neither tracked nor untracked);
  // returns the previous one.
  QList<QObject*> resetObjectList(const QList<QObject*>& list);
  // Null for an index outside the list.
  Q_INVOKABLE QObject* get(int index) const;

  bool dirty() const { return dirty_; }
  void setDirty(bool dirty);

 signals:
  void countChanged(int count);
  void dirtyChanged(bool dirtyChanged);

 private slots:
  void _childDirtyChanged(bool dirty);

 private:
  void track(QObject* object);
  void untrack(QObject* object);
  void raiseDirty();

  QList<QObject*> objectList_;  // borrowed
  bool dirty_ = false;
};
