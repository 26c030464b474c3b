#pragma once
// The recordings the upload controller has in hand, one row per file, for
// the uploads list: waiting, uploading (pieces sent of all), done, or failed
// (given up after its tries; it may be tried again).
//
// GUI thread.
#include <QAbstractListModel>
#include <QString>
#include <vector>

class QLRecordUploads : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum State { Waiting = 0, Uploading = 1, Done = 2, Failed = 3 };
  Q_ENUM(State)
  enum Role { PathRole = Qt::UserRole + 1, NameRole, StateRole, SentRole, PiecesRole };

  explicit QLRecordUploads(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }

  // A file to upload: a new row, or its row waiting again from the start.
  // pieces 0: not known yet (before it is registered).
  void track(const QString& path, qint64 pieces);
  void setState(const QString& path, State state);
  // Pieces of the file sent so far; uploading from then on.
  void setSent(const QString& path, qint64 sent, qint64 pieces);
  // -1 when the file has no row.
  int stateOf(const QString& path) const;

 signals:
  void countChanged();

 private:
  struct Row {
    QString path;
    State state = Waiting;
    qint64 sent = 0;
    qint64 pieces = 0;
  };
  int rowOf(const QString& path) const;
  void changed(int row);

  std::vector<Row> rows_;
};
