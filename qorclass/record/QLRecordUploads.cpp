#include "qorclass/record/QLRecordUploads.h"

#include <QFileInfo>

int QLRecordUploads::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant QLRecordUploads::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return QVariant();
  const Row& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case PathRole:
      return r.path;
    case NameRole:
    case Qt::DisplayRole:
      return QFileInfo(r.path).fileName();
    case StateRole:
      return static_cast<int>(r.state);
    case SentRole:
      return r.sent;
    case PiecesRole:
      return r.pieces;
    default:
      return QVariant();
  }
}

QHash<int, QByteArray> QLRecordUploads::roleNames() const {
  return {{PathRole, "path"}, {NameRole, "name"}, {StateRole, "state"}, {SentRole, "sent"}, {PiecesRole, "pieces"}};
}

int QLRecordUploads::rowOf(const QString& path) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == path) return static_cast<int>(i);
  return -1;
}

void QLRecordUploads::changed(int row) { emit dataChanged(index(row), index(row)); }

void QLRecordUploads::track(const QString& path, qint64 pieces) {
  const int row = rowOf(path);
  if (row < 0) {
    beginInsertRows(QModelIndex(), count(), count());
    rows_.push_back({path, Waiting, 0, pieces});
    endInsertRows();
    emit countChanged();
    return;
  }
  Row& r = rows_[static_cast<size_t>(row)];
  r.state = Waiting;
  r.sent = 0;
  if (pieces > 0) r.pieces = pieces;
  changed(row);
}

void QLRecordUploads::setState(const QString& path, State state) {
  const int row = rowOf(path);
  if (row < 0 || rows_[static_cast<size_t>(row)].state == state) return;
  Row& r = rows_[static_cast<size_t>(row)];
  r.state = state;
  if (state == Done) r.sent = r.pieces;
  changed(row);
}

void QLRecordUploads::setSent(const QString& path, qint64 sent, qint64 pieces) {
  const int row = rowOf(path);
  if (row < 0) return;
  Row& r = rows_[static_cast<size_t>(row)];
  r.state = Uploading;
  r.sent = sent;
  if (pieces > 0) r.pieces = pieces;
  changed(row);
}

int QLRecordUploads::stateOf(const QString& path) const {
  const int row = rowOf(path);
  return row < 0 ? -1 : static_cast<int>(rows_[static_cast<size_t>(row)].state);
}
