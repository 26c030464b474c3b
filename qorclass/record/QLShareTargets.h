#pragma once
// What a screen share can show: the screens and the windows the screen
// grabber lists, each with a small picture of what it shows now. The share
// picker lists them and, while it is open, has the pictures taken again
// every second; the pictures reach QML through the image provider
// "sharetargets" ("image://sharetargets/<screen|window>/<id>/<round>").
//
// GUI thread.
#include <QAbstractListModel>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QTimer>
#include <vector>

class QLShareTargets : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)

 public:
  enum Kind { KindScreen = 0, KindWindow = 1 };
  Q_ENUM(Kind)
  enum Role { KindRole = Qt::UserRole + 1, TargetIdRole, NameRole, ThumbnailRole };
  static constexpr int kRefreshMs = 1000;
  static constexpr int kThumbnailWidth = 320;

  explicit QLShareTargets(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(targets_.size()); }
  bool live() const { return timer_.isActive(); }
  // Live: the list is read again now and the pictures are retaken every
  // second until it is set back.
  void setLive(bool on);

  // Reads the screens and windows again.
  Q_INVOKABLE void refresh();
  // Whether the target is still there to be shared.
  static bool exists(int kind, int id);
  // A picture of the target at most kThumbnailWidth wide; null when it
  // cannot be grabbed.
  static QImage thumbnail(int kind, int id);

 signals:
  void countChanged();
  void liveChanged();

 private:
  struct Target {
    int kind = KindScreen;
    int id = 0;
    QString name;
  };
  std::vector<Target> targets_;
  unsigned round_ = 0;  // in the pictures' addresses: a new round reloads them
  QTimer timer_;
};

// The pictures of QLShareTargets: "<screen|window>/<id>/<round>".
class QLShareThumbProvider : public QQuickImageProvider {
 public:
  QLShareThumbProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
