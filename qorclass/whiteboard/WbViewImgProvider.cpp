#include "qorclass/whiteboard/WbViewImgProvider.h"

#include <QImageReader>
#include <QQmlEngine>
#include <QStringList>

#include <mutex>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorclass/utils/QLDisPatch.h"

WbViewImgProvider* WbViewImgProvider::s_instance = nullptr;

namespace {

constexpr int kSpillDistance = 5;

}  // namespace

WbViewImgProvider::WbViewImgProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Image), store_(std::make_shared<Store>()) {}

WbViewImgProvider::~WbViewImgProvider() {
  if (s_instance == this) s_instance = nullptr;
}

WbViewImgProvider* WbViewImgProvider::instance(QQmlEngine* engine) {
  if (!s_instance) {
    s_instance = new WbViewImgProvider();
    // The save jobs' worker belongs to the GUI thread; make sure it exists
    // before QML asks from a loading thread.
    QLDisPatch::instance();
  }
  // A provider made before any engine was at hand goes to the first one.
  if (engine && !s_instance->registered_) {
    s_instance->registered_ = true;
    engine->addImageProvider(QStringLiteral("painted"), s_instance);
  }
  return s_instance;
}

QImage WbViewImgProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  QImage result;
  const QStringList parts = id.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  if (parts.size() >= 3 && parts[0] == QLatin1String("bgPaint")) {
    // Parts that are not numbers read as 0.
    const int board = parts[1].toInt(nullptr, 10);
    const int page = parts[2].toInt(nullptr, 10);
    result = pageImage(board, page, true);
    spill(board, page);
  }
  if (result.isNull()) {
    const QSize placeholder = requestedSize.isEmpty() ? QSize(1, 1) : requestedSize;
    result = QImage(placeholder, QImage::Format_RGBA8888);
    if (result.isNull()) result = QImage(1, 1, QImage::Format_RGBA8888);  // too large to allocate
    result.fill(Qt::transparent);
  }
  if (size) *size = result.size();
  return result;
}

void WbViewImgProvider::spill(int board, int page) {
  for (const qint64 q64 : {qint64(page) - kSpillDistance, qint64(page) + kSpillDistance}) {
    if (q64 < INT_MIN || q64 > INT_MAX) continue;
    const int q = static_cast<int>(q64);
    const QImage image = pageImage(board, q, false);
    if (image.isNull()) continue;
    const QString dir = BufferMgr::wbBufferDir(QLCache::appDataPath, board);
    std::weak_ptr<Store> weak = store_;
    QLDisPatch::instance()->addTask([image, dir, q, weak, board] {
      if (!image.save(QStringLiteral("%1/%2").arg(dir).arg(q), "png")) return;
      auto store = weak.lock();
      if (!store) return;
      // Evicted only while the stored picture is still the one saved: a page
      // the canvas stored meanwhile stays.
      std::unique_lock<std::shared_mutex> guard(store->lock);
      auto b = store->pages.find(board);
      if (b == store->pages.end()) return;
      auto p = b->find(q);
      if (p != b->end() && p->cacheKey() == image.cacheKey()) b->erase(p);
    });
  }
}

QImage WbViewImgProvider::pageImage(int board, int page, bool loadFromDisk) {
  std::shared_lock<std::shared_mutex> guard(store_->lock);
  QImage image = store_->pages.value(board).value(page);
  if (image.isNull() && loadFromDisk) {
    QImageReader reader(BufferMgr::pageBufferPath(QLCache::appDataPath, board, page));
    reader.setDecideFormatFromContent(true);
    if (!reader.read(&image)) image = QImage();  // unreadable counts as missing
  }
  return image;
}

void WbViewImgProvider::setPageImage(int board, int page, const QImage& image) {
  std::unique_lock<std::shared_mutex> guard(store_->lock);
  store_->pages[board][page] = image;
}

void WbViewImgProvider::removePageImage(int board, int page) {
  std::unique_lock<std::shared_mutex> guard(store_->lock);
  auto b = store_->pages.find(board);
  if (b != store_->pages.end()) b->remove(page);
}

void WbViewImgProvider::removeBoard(int board) {
  std::unique_lock<std::shared_mutex> guard(store_->lock);
  store_->pages.remove(board);
}
