#include "qorclass/record/QLShareTargets.h"

#include <QStringList>
#include <algorithm>
#include <string>

#include "qorclass/record/QLRecordEnv.h"
#include "screenrecorder/screengrabprotocol.h"

namespace {

const char* kindText(int kind) { return kind == QLShareTargets::KindWindow ? "window" : "screen"; }

}  // namespace

QLShareTargets::QLShareTargets(QObject* parent) : QAbstractListModel(parent) {
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    ++round_;
    if (!targets_.empty()) emit dataChanged(index(0), index(count() - 1), {ThumbnailRole});
  });
}

int QLShareTargets::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant QLShareTargets::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return QVariant();
  const Target& t = targets_[static_cast<size_t>(index.row())];
  switch (role) {
    case KindRole:
      return t.kind;
    case TargetIdRole:
      return t.id;
    case NameRole:
    case Qt::DisplayRole:
      return t.name;
    case ThumbnailRole:
      return QStringLiteral("image://sharetargets/%1/%2/%3").arg(QLatin1String(kindText(t.kind))).arg(t.id).arg(round_);
    default:
      return QVariant();
  }
}

QHash<int, QByteArray> QLShareTargets::roleNames() const {
  return {{KindRole, "kind"}, {TargetIdRole, "targetId"}, {NameRole, "name"}, {ThumbnailRole, "thumbnail"}};
}

void QLShareTargets::setLive(bool on) {
  if (on == live()) return;
  if (on) {
    refresh();
    timer_.start();
  } else {
    timer_.stop();
  }
  emit liveChanged();
}

void QLShareTargets::refresh() {
  std::vector<Target> next;
  std::vector<int> ids;
  std::vector<std::string> names;
  QLRecordEnv::screens(ids, names);
  for (size_t i = 0; i < ids.size(); ++i)
    next.push_back({KindScreen, ids[i], tr("屏幕 %1").arg(i + 1)});
  ids.clear();
  names.clear();
  ScreenGrabProtocol::GetWindows(ids, names);
  for (size_t i = 0; i < ids.size(); ++i) {
    const QString title = i < names.size() ? QString::fromStdString(names[i]).trimmed() : QString();
    // A window without a title cannot be told from the others.
    if (!title.isEmpty()) next.push_back({KindWindow, ids[i], title});
  }
  const int before = count();
  beginResetModel();
  targets_ = std::move(next);
  ++round_;
  endResetModel();
  if (before != count()) emit countChanged();
}

bool QLShareTargets::exists(int kind, int id) {
  if (kind == KindWindow) return ScreenGrabProtocol::WindowExists(id);
  std::vector<int> ids;
  std::vector<std::string> names;
  QLRecordEnv::screens(ids, names);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QImage QLShareTargets::thumbnail(int kind, int id) {
  HXGrabbedImage* grabbed =
      kind == KindWindow ? ScreenGrabProtocol::GrabWindow(id) : ScreenGrabProtocol::GrabScreen(id);
  if (!grabbed) return QImage();
  QImage out;
  if (grabbed->pixels && grabbed->width > 0 && grabbed->height > 0 && grabbed->stride >= 4 * grabbed->width) {
    // BGRA bytes are Qt's 32-bit pixels on a little-endian machine; the
    // copy owns its pixels before the grab is freed.
    const QImage view(grabbed->pixels, grabbed->width, grabbed->height, grabbed->stride, QImage::Format_RGB32);
    out = view.width() > kThumbnailWidth ? view.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation)
                                         : view.copy();
  }
  ScreenGrabProtocol::FreeImage(grabbed);
  return out;
}

QImage QLShareThumbProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QStringList parts = id.split(QLatin1Char('/'));
  QImage img;
  bool ok = false;
  const int target = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
  if (ok && (parts[0] == QLatin1String("screen") || parts[0] == QLatin1String("window")))
    img = QLShareTargets::thumbnail(parts[0] == QLatin1String("window") ? QLShareTargets::KindWindow
                                                                        : QLShareTargets::KindScreen,
                                    target);
  if (!img.isNull() && requestedSize.width() > 0 && requestedSize.width() < img.width())
    img = img.scaledToWidth(requestedSize.width(), Qt::SmoothTransformation);
  if (size) *size = img.size();
  return img;
}
