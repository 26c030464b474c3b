#include "qorclass/whiteboard/items/alpainteditem.h"

#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QKeyEvent>
#include <QMetaType>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/elementrenderer.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorboardkits/wbdatatransformer.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/whiteboard/WbClassHost.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"

namespace {

constexpr int kNoBoardId = 1;
constexpr int kMapperNodeWidth = 256;
constexpr int kPictureRequests = 3;
// A board switch waits for the old board's exit (bounded: 5 s).
constexpr int kStartRetryMs = 10;
constexpr int kStartTries = 500;
// The member asked for the whole board answers only someone it knows as a
// member of the call, and our request can reach it before the member list
// that names us does: it then drops the request and the board stays empty.
// Unanswered, the request goes again every 2 s, ten times at most.
constexpr int kBoardAskRetryMs = 2000;
constexpr int kBoardAskTries = 10;
std::atomic<int> g_boardAskRetryMs{kBoardAskRetryMs};

bool isShapeOrDoodle(int32_t type) {
  return type == ElementDoodle || type == ElementLine || type == ElementRect || type == ElementEllipse;
}

}  // namespace

ALPaintedItem::ALPaintedItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), imageCache_(std::make_unique<ElementImageCache>()) {
  boardWidth_ = width();
  connect(WbDataSender::globalInstance(), &WbDataSender::sendFinished, this,
          &ALPaintedItem::onSendGroupElementsFinished);
  connect(this, &ALPaintedItem::syncDataProcessed, this, &ALPaintedItem::onSyncDataProcessed, Qt::QueuedConnection);
  connect(this, &QQuickItem::widthChanged, this, &ALPaintedItem::onItemWidthChanged);
  setFocus(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  qRegisterMetaType<std::shared_ptr<ZRMWhiteboardElement>>("std::shared_ptr<ZRMWhiteboardElement>");
}

ALPaintedItem::~ALPaintedItem() {
  // From here on no board posts draw events to this canvas.
  ProtoSyncInfo::detachTarget(this);
  disconnect(firstMemberConnection_);
  if (board_) {
    const int id = board_->wbid;
    imageProvider()->removeBoard(id);
    BufferMgr::clearSpecificWbBuffer(QLCache::appDataPath, id);
    board_->prepareToExit();
  }
}

void ALPaintedItem::registerQmlType() { qmlRegisterType<ALPaintedItem>("ALPaintedItem", 1, 0, "ALPaintedItem"); }

void ALPaintedItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  // The first canvas registers the page images with its engine (the
  // application's one).
  if (!imageProvider_) imageProvider_ = WbViewImgProvider::instance(qmlEngine(this));
}

WbViewImgProvider* ALPaintedItem::imageProvider() {
  if (!imageProvider_) imageProvider_ = WbViewImgProvider::instance(qmlEngine(this));
  return imageProvider_;
}

int ALPaintedItem::boardId() const { return board_ ? board_->wbid : kNoBoardId; }

int ALPaintedItem::wbid() const { return boardId(); }

int64_t ALPaintedItem::selfUid() const { return board_ ? board_->selfUid() : QLAccount::instance()->uid(); }

// ---------------------------------------------------------------------------
// Board creation and properties
// ---------------------------------------------------------------------------

void ALPaintedItem::setWbid(int id) {
  std::weak_ptr<QLWhiteboard> old = board_;
  if (board_) {
    // Only this canvas forgets the old board; the peers keep theirs.
    clear(true);
    board_->prepareToExit();
  }
  BufferMgr::clearSpecificWbBuffer(QLCache::appDataPath, id);
  BufferMgr::wbBufferDir(QLCache::appDataPath, id);
  ProtoSyncInfo* syncInfo = SyncInfoHolder::instance()->current()->create(this);
  board_ = std::make_shared<QLWhiteboard>(id, QLAccount::instance()->uid(), new ImgBufferLocal(), syncInfo);
  board_->setSenderCheck(
      [](int64_t sender, const ZRMWhiteboardCommand&) { return WbClassHost::senderAllowed(sender); });
  startBoard(old, board_, 0);
}

void ALPaintedItem::startBoard(std::weak_ptr<QLWhiteboard> old, std::weak_ptr<QLWhiteboard> fresh, int tries) {
  std::shared_ptr<QLWhiteboard> board = fresh.lock();
  if (!board || board != board_) return;  // replaced meanwhile
  // The pipeline finds boards by id: the old board of the same id leaves
  // the registry only once its exit passed the send queue. Registering the
  // new one earlier would let that exit unregister the new board.
  std::shared_ptr<QLWhiteboard> previous = old.lock();
  if (previous && previous->wbid == board->wbid &&
      AsyncCmdProcessor::globalInstance()->whiteboard(board->wbid) == previous) {
    if (tries < kStartTries) {
      QTimer::singleShot(kStartRetryMs, this, [this, old, fresh, tries] { startBoard(old, fresh, tries + 1); });
      return;
    }
    LOGFMTW("whiteboard %d: the previous board did not leave; registering the new one", board->wbid);
  }
  board->initState(QLCallMgr::instance()->kit());
  // After a lost connection the board may have missed commands.
  disconnect(resyncConnection_);
  if (WbClassHost* host = WbClassHost::current())
    resyncConnection_ = connect(host, &WbClassHost::boardResyncWanted, this, [this] {
      if (!board_) return;
      LOGFMTI("whiteboard %d: connection back, asking for the whole board", board_->wbid);
      requestSync();
    });
  requestSync();
}

void ALPaintedItem::requestSync() {
  disconnect(firstMemberConnection_);
  WbClassHost* host = WbClassHost::current();
  const QString first = host ? host->firstCourseMemberUid() : QString();
  if (!first.isEmpty()) {
    askForBoard(first);
    return;
  }
  if (!host) return;
  auto fired = std::make_shared<QMetaObject::Connection>();
  *fired = connect(host, &WbClassHost::firstCourseMemberOccured, this, [this, fired](const QString& uid) {
    disconnect(*fired);
    if (!uid.isEmpty() && board_) askForBoard(uid);
  });
  firstMemberConnection_ = *fired;
}

void ALPaintedItem::askForBoard(const QString& uid) {
  bool ok = false;
  const qint64 target = uid.toLongLong(&ok, 10);
  if (!ok) {
    // Not a member's uid: nobody to ask (uid 0 is nobody either).
    LOGFMTW("whiteboard sync target is not a uid: %s", uid.toUtf8().constData());
    return;
  }
  board_->setSyncTarget(target);
  board_->syncElements();
  // Asking ourselves (we are the first member) gets no answer by design.
  if (target != board_->selfUid()) askAgainIfUnanswered(board_, target, 1);
}

void ALPaintedItem::askAgainIfUnanswered(std::weak_ptr<QLWhiteboard> asked, int64_t target, int tries) {
  QTimer::singleShot(g_boardAskRetryMs.load(), this, [this, asked, target, tries] {
    const auto board = asked.lock();
    // A newer board, another target or an answer ends the retries.
    if (!board || board != board_ || board->syncTarget() != target || !board->waitingForWholeBoard()) return;
    if (tries >= kBoardAskTries) {
      LOGFMTW("whiteboard %d: %lld never answered the whole-board request (%d tries)", board->wbid,
              static_cast<long long>(target), tries);
      return;
    }
    LOGFMTW("whiteboard %d: no whole board from %lld yet; asking again", board->wbid, static_cast<long long>(target));
    board->syncElements();
    askAgainIfUnanswered(asked, target, tries + 1);
  });
}

void ALPaintedItem::setBoardAskRetryMs(int ms) { g_boardAskRetryMs.store(ms > 0 ? ms : kBoardAskRetryMs); }

void ALPaintedItem::setPenWidth(int width) {
  if (width == penWidth_) return;
  penWidth_ = width;
  rebuildPenCursor();
  applyPenCursor();
  emit penWidthChanged();
}

void ALPaintedItem::setPenColor(const QColor& color) {
  if (color == penColor_) return;
  penColor_ = color;
  rebuildPenCursor();
  applyPenCursor();
  emit penColorChanged();
}

void ALPaintedItem::setPenShape(int shape) {
  if (shape == penShape_) return;
  penShape_ = shape;
  emit penShapeChanged();
}

void ALPaintedItem::setDrawingAllowed(bool allowed) {
  if (allowed == drawingAllowed_) return;
  drawingAllowed_ = allowed;
  if (!allowed) {
    LOGFMTI("drawing right taken away, own input stops");
    cancelOwnDrawing();
    eraserPath_.clear();
    if (board_ && penMode_ == PenLaser) board_->releaseLaser();
    releaseOwnSelection();
    clearHover();
    emit requestToEndPrevTextInput();
    scheduleRepaint();
  }
  emit drawingAllowedChanged();
}

double ALPaintedItem::pageHeight() const { return cellRadioWH_ > 0 ? boardWidth_ / cellRadioWH_ : boardWidth_; }

void ALPaintedItem::updateCurPage() {
  const double p = pageHeight();
  if (p <= 0 || totalPage_ <= 0) return;
  const int k = static_cast<int>((curContentY_ + height() / 2) / p);
  setCurPage(std::max(0, std::min(totalPage_ - 1, k)));
}

void ALPaintedItem::goToPage(int k) {
  if (totalPage_ <= 0) return;
  k = std::max(0, std::min(totalPage_ - 1, k));
  const double p = pageHeight();
  const double last = std::max(0.0, totalPage_ * p - height());
  const double y = std::min(last, k * p);
  setContentY(y, true);
  setCurPage(k);
  emit curContentYChanged(curContentY_);
}

void ALPaintedItem::setTotalPage(int n) {
  if (n == totalPage_) return;
  totalPage_ = n;
  elementMapper_ = std::make_unique<ElementMapper>(n, kMapperNodeWidth);
  if (board_) {
    ElementList all;
    {
      auto& list = board_->mapTotalElements();
      all.assign(list.begin(), list.end());
      board_->unmapTotalElements();
    }
    elementMapper_->addElements(all);
    elementMapper_->tree()->processDirty(1);
  }
  emit totalPageChanged();
}

void ALPaintedItem::setCurPage(int page) {
  if (page == curPage_) return;
  curPage_ = page;
  emit curPageChanged(page);
}

void ALPaintedItem::setPenMode(int mode) {
  if (mode == penMode_) return;
  LOGFMTD("change pen mode %d", mode);
  if (penMode_ == PenLaser && board_) board_->releaseLaser();
  if (penMode_ == PenSelect) {
    releaseOwnSelection();
    scheduleRepaint();
  }
  if (penMode_ == PenText) emit requestToEndPrevTextInput();
  penMode_ = mode;
  applyPenCursor();
  emit penModeChanged(mode);
}

void ALPaintedItem::setCurContentY(double y) { setContentY(y, true); }

void ALPaintedItem::setContentY(double value, bool needSend) {
  if (value == curContentY_) return;
  scrollDrawingImages(value, value - curContentY_);
  curContentY_ = value;
  if (needSend && board_ && width() > 0) board_->updateBoardVerOffset(static_cast<float>(curContentY_ / width()));
  updateCurPage();
  scheduleRepaint();
}

void ALPaintedItem::setImgMargins(QSizeF sizef) {
  imgRightMargin_ = sizef.width();
  imgBottomMargin_ = sizef.height();
}

void ALPaintedItem::init() { rebuildPenCursor(); }

void ALPaintedItem::rebuildPenCursor() {
  const double d = penWidth_ * boardWidth_ / 1000.0;
  const int s = std::max(1, static_cast<int>(d + 16 + 2));
  QImage image(s, s, QImage::Format_ARGB32);
  image.fill(QColor(255, 255, 255, 0));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(QBrush(penColor_), 2, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
  const int r = static_cast<int>(d / 2);
  const int c = s / 2;
  p.drawLine(c - r - 4, c, c - r - 8, c);
  p.drawLine(c, c + r + 4, c, c + r + 8);
  p.drawLine(c + r + 4, c, c + r + 8, c);
  p.drawLine(c, c - r - 4, c, c - r - 8);
  p.drawEllipse(QPointF(c, c), d / 2, d / 2);
  p.end();
  penCursorImage_ = image;
}

void ALPaintedItem::applyPenCursor() {
  if (penMode_ == PenDraw && !penCursorImage_.isNull()) {
    setCursor(QCursor(QPixmap::fromImage(penCursorImage_)));
  } else if (penMode_ == PenLaser) {
    WbClassHost* host = WbClassHost::current();
    const int role = host ? host->currentUserRole() : -1;
    const QString name = role == 1 || role == 3 ? QStringLiteral(":/images/Icons/ic_wb_Laser.png")
                                                : QStringLiteral(":/images/Icons/ic_k12_laser_student.png");
    setCursor(QCursor(QPixmap(name)));
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

void ALPaintedItem::onItemWidthChanged() {
  const double w = width();
  if (w > 0) {
    boardWidth_ = w;
    scheduleRepaint();
    return;
  }
  LOGFMTD("Incorrect width change, chenged to %s, while previous' was %s", QByteArray::number(w).constData(),
          QByteArray::number(boardWidth_).constData());
}

void ALPaintedItem::keyPressEvent(QKeyEvent* event) { event->ignore(); }

// ---------------------------------------------------------------------------
// Clearing and members leaving
// ---------------------------------------------------------------------------

void ALPaintedItem::resetMapper() {
  // A fresh index: empty, z-order from the start.
  if (elementMapper_) elementMapper_ = std::make_unique<ElementMapper>(totalPage_, kMapperNodeWidth);
}

void ALPaintedItem::clear(bool localProcess) {
  releaseOwnSelection();
  if (board_) board_->clearTotalElements(localProcess);
  drawingElement_.reset();
  peerDrawingElements_.clear();
  drawingUsers_.clear();
  const int id = boardId();
  imageProvider()->removeBoard(id);
  BufferMgr::clearSpecificWbBuffer(QLCache::appDataPath, id);
  resetMapper();
  for (int i = 0; i < totalPage_; ++i) emit imageChanged(i);
  scheduleRepaint();
}

void ALPaintedItem::stopMemberDrawing(QString u) {
  bool ok = false;
  const int64_t uid = u.toLongLong(&ok, 10);
  if (!ok || uid == selfUid()) return;
  auto it = peerDrawingElements_.find(uid);
  if (it != peerDrawingElements_.end()) {
    for (const auto& [eid, e] : it->second) {
      if (!e) continue;
      {
        auto l = e->lock();  // a leaf: the cache's lock is not taken under it
        if (e->status == StatusDrawing) e->status = StatusRemoved;
      }
      imageCache_->remove(uid, eid);
    }
  }
  clearDrawingUser(uid);
  laserPointers_.erase(uid);
  scheduleRepaint();
}

void ALPaintedItem::memberLeaved(QString u) {
  bool ok = false;
  const int64_t uid = u.toLongLong(&ok, 10);
  if (!ok) return;
  bool changed = false;
  if (board_) {
    const auto released = board_->releaseSelectedElementsWithUser(uid);
    if (!released.empty()) {
      updatePagesWithElements(ElementList(released.begin(), released.end()), false, false);
      changed = true;
    }
  }
  if (laserPointers_.erase(uid) != 0) changed = true;
  if (!changed) return;
  scheduleRepaint();
  emitChangedPages();
}

// ---------------------------------------------------------------------------
// Selection helpers
// ---------------------------------------------------------------------------

bool ALPaintedItem::selectionIsImagesOnly() {
  if (!board_ || board_->selfSelectedElementsCount() == 0) return false;
  for (const ElementPtr& e : board_->selfSelectedElements()) {
    if (!e || e->type != ElementImage) return false;
  }
  return true;
}

void ALPaintedItem::releaseOwnSelection() {
  if (board_ && board_->selfSelectedElementsCount() != 0) {
    const auto selected = board_->selfSelectedElements();
    ElementList list(selected.begin(), selected.end());
    for (const ElementPtr& e : list) {
      imageCache_->remove(e->uid, e->eid);
      auto l = e->lock();
      if (e->status != StatusRemoved) e->status = StatusNormal;
    }
    updatePagesWithElements(list, true, true);
    board_->updateSelectedElements({}, list, 1, false);
    emitChangedPages();
  }
  const bool images = selectionIsImagesOnly();
  if (images != hasSelectedElement_) {
    hasSelectedElement_ = images;
    emit hasSelectedElementChanged();
  }
  scheduleRepaint();
}

// ---------------------------------------------------------------------------
// Page rendering
// ---------------------------------------------------------------------------

std::pair<int, int> ALPaintedItem::pageRange(const ZRMWhiteboardElement* element) const {
  const double w = boardWidth_;
  const double pageHeight = cellRadioWH_ > 0 ? w / cellRadioWH_ : w;
  QRectF g;
  {
    auto l = element->lock();
    g = ElementDataRenderer::geometryWithElementData(element, w);
  }
  if (pageHeight <= 0) return {0, 0};
  int first = static_cast<int>(std::trunc(g.top() / pageHeight));
  int last = static_cast<int>(std::trunc((g.top() + g.height()) / pageHeight));
  if (first < 0) first = 0;
  if (last > totalPage_) last = totalPage_;
  return {first, last};
}

QImage ALPaintedItem::pageImage(int k) {
  if (k >= 0) {
    QImage stored = imageProvider()->pageImage(boardId(), k, true);
    if (!stored.isNull()) return stored.convertToFormat(QImage::Format_RGBA8888);
  }
  const int w = qRound(boardWidth_);
  const int h = qRound(cellRadioWH_ > 0 ? boardWidth_ / cellRadioWH_ : boardWidth_);
  QImage blank(std::max(1, w), std::max(1, h), QImage::Format_RGBA8888);
  blank.fill(QColor(0, 0, 0, 0));
  return blank;
}

void ALPaintedItem::syncMapperWithElements(const ElementList& elements) {
  if (!elementMapper_) return;  // no pages yet
  for (const ElementPtr& e : elements) {
    if (!e) continue;
    int32_t status;
    {
      auto l = e->lock();
      status = e->status;
    }
    if (status == StatusRemoved) {
      elementMapper_->removeElement(e.get());
      continue;
    }
    if (elementMapper_->markDirty(e.get())) continue;
    if (!elementMapper_->addElement(e)) {
      LOGFMTD("Error, fail to render element to image, w.u.e: %d%lld%d", e->wbid, static_cast<long long>(e->uid),
              e->eid);
      return;
    }
  }
}

void ALPaintedItem::requestPicture(const ElementPtr& element) {
  if (board_) ElementDataReq::globalInstance()->appendDataReq(element, board_, kPictureRequests);
}

void ALPaintedItem::updatePagesWithElements(const ElementList& elements, bool updateMapper, bool emitChanged) {
  if (updateMapper) {
    syncMapperWithElements(elements);
    if (elementMapper_) elementMapper_->tree()->processDirty(1);
  }
  const int id = boardId();
  for (const ElementPtr& e : elements) {
    if (!e) continue;
    int32_t status, type;
    {
      auto l = e->lock();
      status = e->status;
      type = e->type;
    }
    if (status != StatusNormal) continue;
    const auto range = pageRange(e.get());
    for (int k = range.first; k <= range.second; ++k) {
      QImage image = pageImage(k);
      bool drawn;
      {
        QPainter painter(&image);
        painter.translate(0, -(image.width() / cellRadioWH_) * k);
        const ZRMWhiteboardElement snap = e->snapshot();
        drawn = ElementDataRenderer::renderElement(&painter, &snap, image.width());
      }
      if (!drawn) {
        if (isShapeOrDoodle(type)) {
          if (board_) board_->delElement(e->eid, e->uid);
          if (elementMapper_) elementMapper_->removeElement(e.get());
        } else if (type == ElementImage) {
          requestPicture(e);
        }
      }
      imageProvider()->setPageImage(id, k, image);
      changedPages_.insert(k);
    }
  }
  LOGFMTD("updatePagesWithElements with element count %d", static_cast<int>(elements.size()));
  if (emitChanged) emitChangedPages();
}

void ALPaintedItem::refreshPagesWithElements(const ElementList& elements, bool updateMapper, bool emitChanged) {
  if (updateMapper) {
    syncMapperWithElements(elements);
    if (elementMapper_) elementMapper_->tree()->processDirty(1);
  }
  std::set<int> pages;
  for (const ElementPtr& e : elements) {
    if (!e) continue;
    const auto range = pageRange(e.get());
    for (int k = range.first; k <= range.second; ++k) pages.insert(k);
  }
  if (pages.empty()) return;
  LOGFMTD("refreshPagesWithElements with element count %d", static_cast<int>(elements.size()));
  renderPages(pages, emitChanged);
}

void ALPaintedItem::renderPages(const std::set<int>& pages, bool emitChanged) {
  const int id = boardId();
  for (int k : pages) {
    ElementList list;
    if (elementMapper_) list = elementMapper_->elementsOnPage(k, cellRadioWH_);
    QImage image = pageImage(-1);
    paintElementsOnPage(image, list, k);
    imageProvider()->setPageImage(id, k, image);
    changedPages_.insert(k);
  }
  if (emitChanged) emitChangedPages();
}

void ALPaintedItem::paintElementsOnPage(QImage& image, const ElementList& elements, int k) {
  std::vector<const ZRMWhiteboardElement*> failed;
  {
    QPainter painter(&image);
    painter.translate(0, -(image.width() / cellRadioWH_) * k);
    for (const ElementPtr& e : elements) {
      if (!e) continue;
      const ZRMWhiteboardElement snap = e->snapshot();
      const int32_t type = snap.type;
      painter.save();
      const bool drawn = ElementDataRenderer::renderElement(&painter, &snap, image.width());
      painter.restore();
      if (drawn) continue;
      if (isShapeOrDoodle(type)) {
        if (board_) board_->delElement(e->eid, e->uid);
        failed.push_back(e.get());
      } else if (type == ElementImage) {
        requestPicture(e);
      } else {
        failed.push_back(e.get());
      }
    }
  }
  if (!failed.empty() && elementMapper_) elementMapper_->removeElements(failed);
}

void ALPaintedItem::emitChangedPages() {
  const std::set<int> pages = std::move(changedPages_);
  changedPages_.clear();
  for (int k : pages) emit imageChanged(k);
}

void ALPaintedItem::scrollDrawingImages(double newY, double delta) {
  std::vector<ElementPtr> list;
  const int64_t self = selfUid();
  for (int64_t uid : drawingUsers_) {
    if (uid == self) {
      if (!drawingElement_) continue;
      if (penMode_ == PenText && drawingElement_->type == ElementText) continue;
      list.push_back(drawingElement_);
    } else {
      auto it = peerDrawingElements_.find(uid);
      if (it == peerDrawingElements_.end() || it->second.empty()) continue;
      list.push_back(it->second.begin()->second);
    }
  }
  if (!list.empty()) imageCache_->redrawStrokes(list, boardWidth_, newY, delta);
}

void ALPaintedItem::renderAllElement() {
  imageProvider()->removeBoard(boardId());
  LOGFMTD("画板页缓存已清除。");
  if (!board_) return;
  const auto all = board_->totalElements();
  updatePagesWithElements(ElementList(all.begin(), all.end()), true, true);
}

// ---------------------------------------------------------------------------
// Painting what moves above the pages
// ---------------------------------------------------------------------------

void ALPaintedItem::scheduleRepaint() {
  PaintState st;
  st.w = boardWidth_;
  st.contentY = curContentY_;
  st.penMode = penMode_;
  st.self = selfUid();
  st.board = board_;
  for (int64_t uid : drawingUsers_) {
    if (uid == st.self) {
      if (drawingElement_) st.drawing.emplace_back(uid, drawingElement_);
      continue;
    }
    auto it = peerDrawingElements_.find(uid);
    if (it != peerDrawingElements_.end() && !it->second.empty()) st.drawing.emplace_back(uid, it->second.begin()->second);
  }
  st.textInEdit = drawingElement_;
  st.lasers = laserPointers_;
  {
    std::lock_guard<std::mutex> g(paintMu_);
    paintState_ = std::move(st);
  }
  update();
}

void ALPaintedItem::paintSelected(QPainter* painter, const ElementPtr& element, const PaintState& st) {
  // The renderer reads picture files through the element's own lock: draw a
  // copy.
  const ZRMWhiteboardElement e = element->snapshot();
  const double w = st.w;
  const QImage picture = imageCache_->image(e.uid, e.eid);
  const auto board = st.board.lock();
  const bool mine = e.selected && board && e.selectedUid == board->selfUid() && e.type == ElementImage;
  auto handles = [painter](const QRectF& r) {
    painter->save();
    painter->setPen(QPen(Qt::white));
    painter->setBrush(Qt::NoBrush);
    for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
      painter->drawRect(QRectF(c.x() - 3, c.y() - 3, 6, 6));
    painter->restore();
  };
  auto frame = [&] {
    painter->save();
    painter->translate(0, -st.contentY);
    ElementDataRenderer::renderElementFrame(painter, &e, w);
    painter->restore();
  };
  if (picture.isNull()) {
    frame();
    painter->save();
    painter->translate(0, -st.contentY);
    ElementDataRenderer::renderElement(painter, &e, w);
    painter->restore();
    if (mine) handles(ElementDataRenderer::elementGeometry(&e, w).translated(0, -st.contentY));
    return;
  }
  if (e.type != ElementDoodle && e.type != ElementImage) return;
  const QRectF r = imageCache_->imageRect(element.get(), w, st.contentY);
  painter->drawImage(r, picture);
  if (e.type != ElementImage) return;
  frame();
  if (mine) handles(r);
}

void ALPaintedItem::paint(QPainter* painter) {
  PaintState st;
  {
    std::lock_guard<std::mutex> g(paintMu_);
    st = paintState_;
  }
  QFont font(QLSettings::instance()->fontName());
  font.setPixelSize(18);
  painter->setFont(font);
  const double w = st.w;
  for (const auto& entry : st.drawing) {
    const int64_t uid = entry.first;
    const ZRMWhiteboardElement snap = entry.second->snapshot();
    if (uid == st.self && snap.type == ElementText) continue;
    const QImage picture = imageCache_->image(uid, snap.eid);
    if (picture.isNull()) {
      painter->save();
      painter->translate(0, -st.contentY);
      const bool drawn = ElementDataRenderer::renderElement(painter, &snap, w);
      painter->restore();
      // Asked for on the GUI thread, where the data requester is driven.
      if (!drawn && snap.type == ElementImage) {
        QPointer<ALPaintedItem> self(this);
        ElementPtr e = entry.second;
        QMetaObject::invokeMethod(this, [self, e] { if (self) self->requestPicture(e); }, Qt::QueuedConnection);
      }
    } else {
      painter->drawImage(picture.rect(), picture, picture.rect());
    }
    if (uid == st.self) continue;
    WbClassHost* host = WbClassHost::current();
    const QString name = host ? host->memberName(uid) : QString();
    if (name.isEmpty()) continue;
    const size_t n = snap.data.size() / 8;
    if (n == 0) continue;
    // Points are host-order float32 pairs in board widths.
    float px = 0, py = 0;
    std::memcpy(&px, snap.data.data() + (n - 1) * 8, 4);
    std::memcpy(&py, snap.data.data() + (n - 1) * 8 + 4, 4);
    const QPointF p1(px * w + snap.ox / 100000.0 * w, py * w + snap.oy / 100000.0 * w - st.contentY);
    const QPointF p2 = p1 + QPointF(40 * std::cos(M_PI / 4), -40 * std::sin(M_PI / 4));
    painter->save();
    painter->setPen(QPen(Qt::white));
    painter->drawLine(p1, p2);
    painter->drawText(p2, name);
    painter->restore();
  }
  if (const auto board = st.board.lock()) {
    for (const ElementPtr& e : board->selfSelectedElements()) {
      if (!e) continue;
      if (st.penMode == PenText && e == st.textInEdit && e->snapshot().type == ElementText) continue;
      paintSelected(painter, e, st);
    }
    for (const ElementPtr& e : board->peerSelectedElements()) {
      if (e) paintSelected(painter, e, st);
    }
  }
  for (const auto& entry : st.lasers) {
    const QImage& image = entry.second.image;
    painter->drawImage(QPointF(entry.second.pos.x() - image.width() / 2, entry.second.pos.y() - image.height() / 2),
                       image);
  }
}

// ---------------------------------------------------------------------------
// Draw events from the board
// ---------------------------------------------------------------------------

namespace {

// The only laser pictures a peer may name.
const char* const kLaserImages[] = {"ic_wb_Laser", "ic_k12_laser_student"};
const char kDefaultLaserImage[] = ":/images/Icons/ic_k12_laser_student.png";

bool isDrawnByCreate(int32_t et) {
  return et == ElementDoodle || et == ElementLine || et == ElementRect || et == ElementCircle ||
         et == ElementEllipse || et == ElementText;
}

// body[key] when body is an object and the value is a string.
bool bodyString(const nlohmann::json& body, const char* key, std::string& out) {
  if (!body.is_object()) return false;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

int32_t elementType(const ALPaintedItem::ElementPtr& e) {
  auto l = e->lock();
  return e->type;
}

}  // namespace

QList<QPointF> ALPaintedItem::itemPoints(const std::vector<uint8_t>& floats, bool scrolled) const {
  const double w = boardWidth_;
  const double dy = scrolled ? curContentY_ : 0.0;
  QList<QPointF> out;
  const size_t n = floats.size() / 8;
  out.reserve(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    float x, y;
    std::memcpy(&x, floats.data() + i * 8, 4);
    std::memcpy(&y, floats.data() + i * 8 + 4, 4);
    out.append(QPointF(x * w, y * w - dy));
  }
  return out;
}

void ALPaintedItem::clearDrawingUser(int64_t uid) {
  drawingUsers_.erase(uid);
  peerDrawingElements_.erase(uid);
}

void ALPaintedItem::customEvent(QEvent* event) {
  QL_HANDOFF_ACQUIRE(event);  // posted by the board's threads
  if (event && event->type() == QLDrawEvent::type) {
    const WbLocalMsgPtr msg = static_cast<QLDrawEvent*>(event)->localMsg;
    if (msg && msg->command) {
      switch (msg->command->c) {
        case ZRMWhiteboard::CmdCreate:
          if (msg->command->et == ElementLaser) {
            drawEventLaser(*msg);
          } else if (msg->command->et == ElementImage) {
            if (!msg->primaryElements.empty() && msg->primaryElements.front())
              updatePagesWithElements({msg->primaryElements.front()}, true, true);
          } else if (isDrawnByCreate(msg->command->et)) {
            drawEventCreate(*msg);
          }
          break;
        case ZRMWhiteboard::CmdEdit:
          drawEventEdit(*msg);
          break;
        case ZRMWhiteboard::CmdErase:
          drawEventErase(*msg);
          break;
        case ZRMWhiteboard::CmdGroupPack:
          drawEventGroupPack(*msg);
          break;
        case ZRMWhiteboard::CmdScroll:
          drawEventScroll(*msg);
          break;
        case ZRMWhiteboard::CmdSyncReply:
          drawEventSyncReply(*msg);
          break;
        default:
          break;
      }
    }
  }
  QQuickPaintedItem::customEvent(event);
}

void ALPaintedItem::drawEventCreate(const WbLocalMsg& msg) {
  ZRMWhiteboardCommand& command = *msg.command;
  const int64_t sender = command.uid;
  const double w = boardWidth_;
  ElementPtr e;
  if (!msg.primaryElements.empty() && msg.primaryElements.front()) {
    e = msg.primaryElements.front();
    int32_t eid;
    {
      auto l = e->lock();
      eid = e->eid;
    }
    peerDrawingElements_[sender][eid] = e;
    if (elementType(e) == ElementDoodle && command.payload.size() >= 8) {
      // The first points start the stroke's picture; they are not appended
      // again below.
      std::vector<uint8_t> floats;
      floats.swap(command.payload);
      QList<QPointF> points = itemPoints(floats, true);
      imageCache_->beginStroke(e.get(), QSizeF(w, height()), points.front());
      points.removeFirst();
      if (!points.isEmpty()) imageCache_->appendStroke(e.get(), points, w);
      scheduleRepaint();
    }
  } else if (!msg.secondaryElements.empty() && msg.secondaryElements.front()) {
    e = msg.secondaryElements.front();
  }
  if (e) {
    int32_t status, type, eid;
    {
      auto l = e->lock();
      status = e->status;
      type = e->type;
      eid = e->eid;
    }
    if (status == StatusNormal) {
      // The board may have finished the element before this canvas handled
      // its earlier commands: only the done command (eoe 1) draws it on the
      // pages, so it lands there once.
      if (command.eoe != 1) {
        scheduleRepaint();
        return;
      }
      imageCache_->remove(sender, eid);
      updatePagesWithElements({e}, true, true);
      clearDrawingUser(sender);
    } else if (status == StatusDrawing) {
      if (type == ElementDoodle && command.payload.size() >= 8)
        imageCache_->appendStroke(e.get(), itemPoints(command.payload, true), w);
      drawingUsers_.insert(sender);
    }
    scheduleRepaint();
    return;
  }
  if (!msg.tertiaryElements.empty() && msg.tertiaryElements.front()) {
    const ElementPtr& gone = msg.tertiaryElements.front();
    int64_t uid;
    int32_t eid;
    {
      auto l = gone->lock();
      uid = gone->uid;
      eid = gone->eid;
    }
    imageCache_->remove(uid, eid);
    clearDrawingUser(sender);
    scheduleRepaint();
  }
}

void ALPaintedItem::drawEventLaser(const WbLocalMsg& msg) {
  const ZRMWhiteboardCommand& command = *msg.command;
  const int64_t sender = command.uid;
  // A non-string "img" marks a malformed command: ignored.
  std::string img;
  const bool hasImg = command.body.is_object() && command.body.contains("img");
  if (hasImg && !bodyString(command.body, "img", img)) return;

  QByteArray& name = laserImageNames_[sender];
  if (name.isEmpty() && hasImg) {
    // Only the known pictures build a resource name; anything else shows the
    // default picture.
    for (const char* known : kLaserImages) {
      if (img == known) name = QByteArray(":/images/Icons/") + known + ".png";
    }
  }
  QImage picture;
  if (!name.isEmpty()) picture.load(QString::fromLatin1(name));
  if (picture.isNull()) {
    if (defaultLaserImage_.isNull()) defaultLaserImage_.load(QString::fromLatin1(kDefaultLaserImage));
    picture = defaultLaserImage_;
  }
  // Item pixels, not scrolled.
  for (const QPointF& p : itemPoints(command.payload, false)) {
    laserPointers_[sender] = LaserPointer{p, picture};
    scheduleRepaint();
  }
  if (command.eoe == 1) {
    laserPointers_.erase(sender);
    scheduleRepaint();
  }
}

void ALPaintedItem::drawEventEdit(const WbLocalMsg& msg) {
  std::string touch;
  if (!bodyString(msg.command->body, "touch", touch)) return;
  const QSizeF canvas(boardWidth_, height());
  // Pictures of selected elements drop; a text left empty is removed.
  const auto release = [this](const ZRMWhiteboardElementList& list) {
    for (const ElementPtr& e : list) {
      if (!e) continue;
      imageCache_->remove(e->uid, e->eid);
      auto l = e->lock();
      if (e->type == ElementText && e->data.empty()) e->status = StatusRemoved;
    }
  };
  const auto asList = [](const ZRMWhiteboardElementList& list) { return ElementList(list.begin(), list.end()); };
  if (touch == "began") {
    for (const ElementPtr& e : msg.primaryElements) {
      if (e) imageCache_->cacheElement(e.get(), canvas);
    }
    refreshPagesWithElements(asList(msg.primaryElements), false, true);
    release(msg.secondaryElements);
    updatePagesWithElements(asList(msg.secondaryElements), true, true);
  } else if (touch == "move") {
    for (const ElementPtr& e : msg.secondaryElements) {
      if (e) imageCache_->cacheElement(e.get(), canvas);
    }
    refreshPagesWithElements(asList(msg.secondaryElements), false, true);
  } else if (touch == "end" || touch == "cancel") {
    release(msg.primaryElements);
    updatePagesWithElements(asList(msg.primaryElements), true, true);
  }
  scheduleRepaint();
}

void ALPaintedItem::drawEventErase(const WbLocalMsg& msg) {
  if (msg.primaryElements.empty()) return;
  std::set<int> pages;
  std::vector<const ZRMWhiteboardElement*> raw;
  for (const ElementPtr& e : msg.primaryElements) {
    if (!e) continue;
    raw.push_back(e.get());
    const auto range = pageRange(e.get());
    for (int k = range.first; k <= range.second; ++k) pages.insert(k);
    imageCache_->remove(e->uid, e->eid);
  }
  if (elementMapper_) elementMapper_->removeElements(raw);
  renderPages(pages, true);
  scheduleRepaint();
}

void ALPaintedItem::drawEventGroupPack(const WbLocalMsg& msg) {
  const int eoe = msg.command->eoe;
  const int id = boardId();
  if (eoe == -2) {
    releaseOwnSelection();
    drawingElement_.reset();
    peerDrawingElements_.clear();
    drawingUsers_.clear();
    imageProvider()->removeBoard(id);
    BufferMgr::clearSpecificWbBuffer(QLCache::appDataPath, id);
    resetMapper();
    for (int i = 0; i < totalPage_; ++i) emit imageChanged(i);
  } else if (eoe == -3) {
    // The sender's own elements left the board before the pack's arrived;
    // the index and every page are rebuilt from what the board holds, so
    // removed strokes leave the pages too.
    clearDrawingUser(msg.command->uid);
    imageProvider()->removeBoard(id);
    resetMapper();
    if (board_) {
      const auto all = board_->totalElements();
      updatePagesWithElements(ElementList(all.begin(), all.end()), true, false);
    }
    changedPages_.clear();
    for (int i = 0; i < totalPage_; ++i) emit imageChanged(i);
    scheduleRepaint();
    return;
  }
  if (!msg.primaryElements.empty())
    updatePagesWithElements(ElementList(msg.primaryElements.begin(), msg.primaryElements.end()), true, true);
  scheduleRepaint();
}

void ALPaintedItem::drawEventScroll(const WbLocalMsg& msg) {
  const nlohmann::json& body = msg.command->body;
  std::string op;
  if (!bodyString(body, "op", op) || op != "scrollTo") return;
  const auto oy = body.find("oy");
  // An integer offset is not a scroll position.
  if (oy == body.end() || !oy->is_number_float()) return;
  const double y = oy->get<double>() * boardWidth_;
  if (!std::isfinite(y)) return;
  if (y != curContentY_) {
    scrollDrawingImages(y, y - curContentY_);
    curContentY_ = y;
    updateCurPage();
    scheduleRepaint();
  }
  emit curContentYChanged(curContentY_);
}

void ALPaintedItem::drawEventSyncReply(const WbLocalMsg& msg) {
  const ZRMWhiteboardCommand& command = *msg.command;
  if (command.eoe != 1) return;
  std::string op;
  if (!bodyString(command.body, "op", op)) return;
  if (op == "syncData") {
    if (!msg.primaryElements.empty() && msg.primaryElements.front()) onSyncDataProcessed(msg.primaryElements.front());
    return;
  }
  if (op != "syncAll") return;
  const int id = boardId();
  imageProvider()->removeBoard(id);
  BufferMgr::clearSpecificWbBuffer(QLCache::appDataPath, id);
  LOGFMTD("画板页缓存已清除。");
  updatePagesWithElements(ElementList(msg.primaryElements.begin(), msg.primaryElements.end()), true, true);
  emitChangedPages();
  const QSizeF canvas(boardWidth_, height());
  if (board_) {
    for (const auto& list : {board_->selfSelectedElements(), board_->peerSelectedElements()}) {
      for (const ElementPtr& e : list) {
        if (e && elementType(e) == ElementDoodle) imageCache_->cacheElement(e.get(), canvas);
      }
    }
  }
  const int64_t sender = command.uid;
  for (const ElementPtr& e : msg.secondaryElements) {
    if (!e) continue;
    std::vector<uint8_t> data;
    int32_t eid, type;
    {
      auto l = e->lock();
      eid = e->eid;
      type = e->type;
      data = e->data;
    }
    peerDrawingElements_[sender][eid] = e;
    drawingUsers_.insert(sender);
    if (type != ElementDoodle || data.size() < 8) continue;
    QList<QPointF> points = itemPoints(data, true);
    imageCache_->beginStroke(e.get(), canvas, points.front());
    points.removeFirst();
    if (!points.isEmpty()) imageCache_->appendStroke(e.get(), points, boardWidth_);
  }
  scheduleRepaint();
}

// ---------------------------------------------------------------------------
// Board files
// ---------------------------------------------------------------------------

QString ALPaintedItem::localFilePath(const QString& pathName) const {
  const QUrl url(pathName);
  return url.isLocalFile() ? url.toLocalFile() : pathName;
}

int ALPaintedItem::saveElementsToFile(QString pathName) {
  releaseOwnSelection();
  emit requestToEndPrevTextInput();
  if (!board_) return WbDataTransformer::EmptyData;
  return WbDataTransformer(QLCache::appDataPath).saveDataToFile(board_, localFilePath(pathName), nullptr);
}

int ALPaintedItem::loadElementsFromFile(QString pathName) {
  if (!board_) return WbDataTransformer::EmptyData;
  const QString path = localFilePath(pathName);
  // The file is read whole into a scratch board (its pictures into a
  // scratch folder) first: a file that does not load whole replaces
  // nobody's board.
  {
    QTemporaryDir scratchDir;
    if (!scratchDir.isValid()) return WbDataTransformer::OpenFileFailed;
    auto scratch = std::make_shared<ZRMWhiteboard>(board_->wbid, selfUid(), nullptr);
    const int trial = WbDataTransformer(scratchDir.path()).loadDataFromFile(path, scratch, nullptr);
    if (trial != WbDataTransformer::Succeeded) {
      LOGFMTW("wb file refused with result %d, the board is unchanged", trial);
      return trial;
    }
  }
  clear(true);
  int r = WbDataTransformer(QLCache::appDataPath).loadDataFromFile(path, board_, nullptr);
  if (r != WbDataTransformer::Succeeded) clear(true);
  LOGFMTI("wb file loaded with result %d", r);
  if (curContentY_ != 0) {
    scrollDrawingImages(0, -curContentY_);
    curContentY_ = 0;
    updateCurPage();
    if (board_) board_->updateBoardVerOffset(0.0f);
    scheduleRepaint();
  }
  emit curContentYChanged(curContentY_);
  renderAllElement();
  emit aboutToSendGroupElements();
  if (board_) {
    const auto all = board_->totalElements();
    pendingGroupId_ = WbDataSender::globalInstance()->appendData(
        std::vector<ElementPtr>(all.begin(), all.end()), board_, 100, 524288, ClearAll, true);
  }
  return r;
}

// ---------------------------------------------------------------------------
// Group sends and arriving pictures
// ---------------------------------------------------------------------------

void ALPaintedItem::onSendGroupElementsFinished(QByteArray cfgID) {
  if (pendingGroupId_.isEmpty() || pendingGroupId_ != cfgID) return;
  pendingGroupId_.clear();
  emit groupElementsSentFinished();
}

void ALPaintedItem::onSyncDataProcessed(std::shared_ptr<ZRMWhiteboardElement> element) {
  if (!element) return;
  bool selected;
  {
    auto l = element->lock();
    selected = element->selected;
  }
  if (selected) {
    imageCache_->cacheElement(element.get(), QSizeF(boardWidth_, height()));
  } else {
    refreshPagesWithElements({element}, false, true);
  }
  scheduleRepaint();
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

namespace {

constexpr int kEdgeBand = 6;
constexpr double kMinSide = 18;
constexpr double kFuzzy = 1e-5;
constexpr int64_t kEraseIntervalMs = 50;
constexpr qint64 kMaxImageBytes = 10485760;

int64_t wallClockMs() { return QDateTime::currentMSecsSinceEpoch(); }
std::atomic<ALPaintedItem::Clock> g_clock{nullptr};

// Board units (W / 100000), truncated.
int32_t toUnits(double v, double w) { return static_cast<int32_t>(v / w * 100000.0); }

Rect unitsRect(const QRectF& r, double w) {
  return Rect{toUnits(r.x(), w), toUnits(r.y(), w), toUnits(r.width(), w), toUnits(r.height(), w)};
}

Rect elementRect(const ZRMWhiteboardElement& e) { return Rect{e.rx, e.ry, e.rw, e.rh}; }

bool fuzzyEqual(double a, double b) { return std::abs(a - b) < kFuzzy; }

uint32_t argbOf(const QColor& c) {
  return static_cast<uint32_t>(c.alpha()) << 24 | static_cast<uint32_t>(c.red()) << 16 |
         static_cast<uint32_t>(c.green()) << 8 | static_cast<uint32_t>(c.blue());
}

bool releasedOnSelectEnd(int32_t type) {
  return type == ElementDoodle || type == ElementLine || type == ElementRect || type == ElementEllipse ||
         type == ElementText;
}

// One side of the rectangle follows t (edge rule); false when it cannot
// move (already at its smallest size).
bool moveTop(QRectF& r, double ty, double minH) {
  if (ty < r.bottom() - minH && !fuzzyEqual(ty, r.bottom() - minH)) {
    r.setTop(ty);
    return true;
  }
  if (fuzzyEqual(r.height(), minH)) return false;
  r.setTop(r.bottom() - minH);
  return true;
}
bool moveBottom(QRectF& r, double ty, double minH) {
  if (ty > r.top() + minH && !fuzzyEqual(ty, r.top() + minH)) {
    r.setBottom(ty);
    return true;
  }
  if (fuzzyEqual(r.height(), minH)) return false;
  r.setBottom(r.top() + minH);
  return true;
}
bool moveLeft(QRectF& r, double tx, double minW) {
  if (tx < r.right() - minW && !fuzzyEqual(tx, r.right() - minW)) {
    r.setLeft(tx);
    return true;
  }
  if (fuzzyEqual(r.width(), minW)) return false;
  r.setLeft(r.right() - minW);
  return true;
}
bool moveRight(QRectF& r, double tx, double minW) {
  if (tx > r.left() + minW && !fuzzyEqual(tx, r.left() + minW)) {
    r.setRight(tx);
    return true;
  }
  if (fuzzyEqual(r.width(), minW)) return false;
  r.setRight(r.left() + minW);
  return true;
}

}  // namespace

void ALPaintedItem::setClock(Clock clock) { g_clock.store(clock); }

int64_t ALPaintedItem::nowMs() const {
  Clock c = g_clock.load();
  return c ? c() : wallClockMs();
}

bool ALPaintedItem::resizeRect(QRectF& r, int handle, const QPointF& t, double ratio) {
  if (ratio <= 0) return false;
  const double minW = ratio <= 1 ? kMinSide : kMinSide * ratio;
  const double minH = ratio <= 1 ? kMinSide / ratio : kMinSide;
  QRectF n = r;
  const QPointF c = r.center();
  auto widthFromHeight = [&](QRectF& q) {
    const double w = q.height() * ratio;
    q.setLeft(c.x() - w / 2);
    q.setWidth(w);
  };
  auto heightFromWidth = [&](QRectF& q) {
    const double h = q.width() / ratio;
    q.setTop(c.y() - h / 2);
    q.setHeight(h);
  };
  switch (handle) {
    case 1:
      if (!moveTop(n, t.y(), minH)) return false;
      widthFromHeight(n);
      break;
    case 2:
      if (!moveBottom(n, t.y(), minH)) return false;
      widthFromHeight(n);
      break;
    case 16:
      if (!moveLeft(n, t.x(), minW)) return false;
      heightFromWidth(n);
      break;
    case 32:
      if (!moveRight(n, t.x(), minW)) return false;
      heightFromWidth(n);
      break;
    case 17:
    case 18:
    case 33:
    case 34: {
      const bool left = handle == 17 || handle == 18;
      const bool top = handle == 17 || handle == 33;
      QRectF trial = r;
      if (left) trial.setLeft(t.x()); else trial.setRight(t.x());
      if (top) trial.setTop(t.y()); else trial.setBottom(t.y());
      const bool vertical = trial.height() != 0 && trial.width() / trial.height() <= ratio &&
                            (trial.height() >= 0 || trial.width() <= 0);
      if (vertical) {
        if (!(top ? moveTop(n, t.y(), minH) : moveBottom(n, t.y(), minH))) return false;
        const double w = n.height() * ratio;
        if (left) n.setLeft(n.right() - w); else n.setRight(n.left() + w);
      } else {
        if (!(left ? moveLeft(n, t.x(), minW) : moveRight(n, t.x(), minW))) return false;
        const double h = n.width() / ratio;
        if (top) n.setTop(n.bottom() - h); else n.setBottom(n.top() + h);
      }
      break;
    }
    default:
      return false;
  }
  r = n;
  return true;
}

void ALPaintedItem::refreshHasSelected() {
  const bool images = selectionIsImagesOnly();
  if (images == hasSelectedElement_) return;
  hasSelectedElement_ = images;
  emit hasSelectedElementChanged();
}

void ALPaintedItem::mousePressEvent(QMouseEvent* event) {
  if (!(event->button() & acceptedMouseButtons())) {
    QQuickPaintedItem::mousePressEvent(event);
    return;
  }
  if (!drawingAllowed_) {
    event->ignore();
    return;
  }
  forceActiveFocus();
  const QPointF p = event->localPos();
  pressPos_ = p;
  lastMousePos_ = p;
  switch (penMode_) {
    case PenDraw:
      drawStart(p);
      break;
    case PenLaser:
      break;
    case PenSelect:
      selectPress();
      break;
    case PenEraser:
      if (!board_) break;
      lastEraseTime_ = nowMs();
      eraserPath_ = {QPointF(p.x(), p.y() + curContentY_)};
      eraseApply();
      break;
    case PenText:
      textPress(p);
      break;
    default:
      event->ignore();
      return;
  }
  event->accept();
}

void ALPaintedItem::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->localPos();
  if (!drawingAllowed_) {
    event->ignore();
    lastMousePos_ = p;
    return;
  }
  switch (penMode_) {
    case PenDraw:
      drawExtend(p);
      break;
    case PenLaser:
      laserAt(p);
      break;
    case PenSelect:
      selectMove(p);
      break;
    case PenEraser: {
      if (!board_ || eraserPath_.isEmpty()) break;
      const QPointF q(p.x(), p.y() + curContentY_);
      eraserPath_.append(q);
      const int64_t now = nowMs();
      if (now - lastEraseTime_ >= kEraseIntervalMs) {
        lastEraseTime_ = now;
        eraseApply();
        eraserPath_ = {q};
      }
      break;
    }
    default:
      event->ignore();
      lastMousePos_ = p;
      return;
  }
  lastMousePos_ = p;
}

void ALPaintedItem::mouseReleaseEvent(QMouseEvent* event) {
  if (!(event->button() & acceptedMouseButtons())) {
    QQuickPaintedItem::mouseReleaseEvent(event);
    return;
  }
  if (!drawingAllowed_) {
    event->ignore();
    return;
  }
  const QPointF p = event->localPos();
  switch (penMode_) {
    case PenDraw:
      drawFinish(p);
      break;
    case PenLaser:
      laserAt(p);
      break;
    case PenSelect:
      selectRelease(p);
      break;
    case PenEraser:
      break;
    default:
      event->ignore();
      return;
  }
}

void ALPaintedItem::hoverEnterEvent(QHoverEvent* event) {
  const QPointF p = event->posF();
  hoverDelta_ = p;
  if (!drawingAllowed_) {
    event->ignore();
    return;
  }
  switch (penMode_) {
    case PenDraw:
      applyPenCursor();
      break;
    case PenLaser:
      laserAt(p);
      break;
    case PenSelect:
      hoverTest(p);
      break;
    default:
      event->ignore();
  }
}

void ALPaintedItem::hoverMoveEvent(QHoverEvent* event) {
  if (!drawingAllowed_ || (penMode_ != PenLaser && penMode_ != PenSelect)) {
    event->ignore();
    return;
  }
  const QPointF p = event->posF();
  hoverDelta_ += p - event->oldPosF();
  if (hoverDelta_.manhattanLength() < 1) return;
  hoverDelta_ = QPointF(0, 0);
  if (penMode_ == PenLaser) laserAt(p);
  else hoverTest(p);
}

void ALPaintedItem::hoverLeaveEvent(QHoverEvent* event) {
  hoverDelta_ = QPointF(0, 0);
  if (!drawingAllowed_) {
    event->ignore();
    return;
  }
  switch (penMode_) {
    case PenDraw:
      drawFinish(event->posF());
      break;
    case PenLaser:
      if (board_) board_->releaseLaser();
      break;
    case PenSelect:
      clearHover();
      break;
    default:
      event->ignore();
  }
}

// ---- Drawing

void ALPaintedItem::drawStart(const QPointF& p) {
  if (!board_) return;
  const double w = boardWidth_;
  const int64_t self = selfUid();
  drawingUsers_.insert(self);
  ElementPtr e = board_->addElement();
  {
    auto l = e->lock();
    e->status = StatusDrawing;
    e->uid = self;
    e->type = penShape_;
    e->size = penWidth_;
    e->color = argbOf(penColor_);
  }
  drawingElement_ = e;
  e->addData(static_cast<float>(p.x()), static_cast<float>(p.y() + curContentY_), w, w);
  QRectF g;
  {
    auto l = e->lock();
    g = ElementDataRenderer::geometryWithElementData(e.get(), w);
  }
  e->setRect(g.x(), g.y(), g.width(), g.height(), w, w);
  if (penShape_ == ElementDoodle) imageCache_->beginStroke(e.get(), QSizeF(w, height()), p);
  Rect r;
  {
    auto l = e->lock();
    r = elementRect(*e);
  }
  board_->createElementIncre(e, r, false, false);
  {
    auto l = e->lock();
    e->increData.clear();
  }
  scheduleRepaint();
}

void ALPaintedItem::drawExtend(const QPointF& p) {
  if (!board_ || !drawingElement_) return;
  const double w = boardWidth_;
  ElementPtr e = drawingElement_;
  e->addData(static_cast<float>(p.x()), static_cast<float>(p.y() + curContentY_), w, w);
  QRectF g, incre;
  int32_t type;
  {
    auto l = e->lock();
    g = ElementDataRenderer::geometryWithElementData(e.get(), w);
    type = e->type;
  }
  e->setRect(g.x(), g.y(), g.width(), g.height(), w, w);
  if (type == ElementDoodle) imageCache_->appendStroke(e.get(), p, w);
  {
    auto l = e->lock();
    incre = ElementDataRenderer::geometryWithElementIncreData(e.get(), w);
  }
  board_->createElementIncre(e, unitsRect(incre, w), false, false);
  {
    auto l = e->lock();
    e->increData.clear();
  }
  scheduleRepaint();
}

void ALPaintedItem::drawFinish(const QPointF& p) {
  if (!board_ || !drawingElement_) return;
  const double w = boardWidth_;
  ElementPtr e = drawingElement_;
  e->addData(static_cast<float>(p.x()), static_cast<float>(p.y() + curContentY_), w, height());
  QRectF g;
  {
    auto l = e->lock();
    g = ElementDataRenderer::geometryWithElementData(e.get(), w);
  }
  e->setRect(g.x(), g.y(), g.width(), g.height(), w, height());
  QRectF r;
  bool cancel = false;
  int32_t type, size;
  {
    auto l = e->lock();
    type = e->type;
    size = e->size;
    if (type == ElementDoodle) {
      r = ElementDataRenderer::geometryWithElementIncreData(e.get(), w);
    } else if (type == ElementLine) {
      r = ElementDataRenderer::geometryWithElementData(e.get(), w);
      cancel = r.width() == 0 && r.height() == 0;
    } else if ((type >= ElementRect && type <= ElementShape23) || (type >= ElementCircle && type <= ElementShape33)) {
      r = ElementDataRenderer::geometryWithElementData(e.get(), w);
      cancel = !(r.width() > 0 && r.height() > 0);
    } else {
      r = ElementDataRenderer::elementGeometry(e.get(), w);
      cancel = true;
    }
    if (cancel) {
      const double m = size * w / 1000.0;
      r.adjust(-m, -m, m, m);
      e->status = StatusRemoved;
    } else {
      e->status = StatusNormal;
    }
  }
  if (type == ElementDoodle) imageCache_->remove(e->uid, e->eid);
  updatePagesWithElements({e}, true, true);
  drawingUsers_.erase(e->uid);
  const Rect units = unitsRect(r, w);
  if (cancel) {
    {
      auto l = e->lock();
      e->rx = units.x;
      e->ry = units.y;
      e->rw = units.width;
      e->rh = units.height;
    }
    board_->createElementCancel(e, false);
  } else {
    board_->createElementIncre(e, units, true, false);
  }
  {
    auto l = e->lock();
    e->increData.clear();
  }
  scheduleRepaint();
  drawingElement_.reset();
}

void ALPaintedItem::cancelOwnDrawing() {
  ElementPtr e = drawingElement_;
  drawingElement_.reset();
  if (!e || !board_) return;
  const double w = boardWidth_;
  int32_t status, type, eid;
  int64_t uid;
  {
    auto l = e->lock();
    status = e->status;
    type = e->type;
    eid = e->eid;
    uid = e->uid;
  }
  drawingUsers_.erase(uid);
  imageCache_->remove(uid, eid);
  if (status == StatusSelected) {
    // An existing text being edited goes back unchanged.
    {
      auto l = e->lock();
      e->status = StatusNormal;
    }
    board_->updateSelectedElements({}, {e}, 1, false);
    board_->releaseSelfSelectedElement(uid, eid);
    editingSelectedText_ = false;
    updatePagesWithElements({e}, true, true);
  } else {
    QRectF r;
    {
      auto l = e->lock();
      r = type == ElementText ? ElementDataRenderer::elementGeometry(e.get(), w)
                              : ElementDataRenderer::geometryWithElementData(e.get(), w);
      const double m = e->size * w / 1000.0;
      r.adjust(-m, -m, m, m);
      const Rect units = unitsRect(r, w);
      e->rx = units.x;
      e->ry = units.y;
      e->rw = units.width;
      e->rh = units.height;
      e->status = StatusRemoved;
      e->increData.clear();
    }
    updatePagesWithElements({e}, true, true);
    board_->createElementCancel(e, false);
  }
  refreshHasSelected();
  scheduleRepaint();
}

void ALPaintedItem::laserAt(const QPointF& p) {
  if (!board_ || width() <= 0) return;
  WbClassHost* host = WbClassHost::current();
  const int role = host ? host->currentUserRole() : -1;
  const bool student = !(role == 1 || role == 3);
  board_->updateLaserInfo(static_cast<float>(p.x() / width()), static_cast<float>(p.y() / width()),
                          student ? 1 : 0);
}

// ---- Select, move and resize

void ALPaintedItem::clearHover() {
  hoveredElement_.reset();
  hoverHandle_ = 0;
  applyHoverCursor();
}

void ALPaintedItem::applyHoverCursor() {
  switch (hoverHandle_) {
    case 0: setCursor(Qt::PointingHandCursor); break;
    case 1: case 2: setCursor(Qt::SizeVerCursor); break;
    case 16: case 32: setCursor(Qt::SizeHorCursor); break;
    case 17: case 34: setCursor(Qt::SizeFDiagCursor); break;
    case 18: case 33: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::OpenHandCursor); break;
  }
}

void ALPaintedItem::hoverTest(const QPointF& p) {
  if (!elementMapper_) {
    clearHover();
    return;
  }
  const double w = boardWidth_;
  const QPointF q(p.x(), p.y() + curContentY_);
  ElementPtr e = elementMapper_->elementAt(q, w);
  if (!e) {
    clearHover();
    return;
  }
  hoveredElement_ = e;
  auto l = e->lock();
  const QRectF r = ElementDataRenderer::elementGeometry(e.get(), w);
  if (!r.contains(q)) {
    l.unlock();
    clearHover();
    return;
  }
  if (e->type == ElementImage) {
    int handle = 0;
    double dx = 0, dy = 0;
    if (q.x() >= r.left() && q.x() <= r.left() + kEdgeBand) {
      handle += 16;
      dx = r.left() - q.x();
    } else if (q.x() >= r.right() - kEdgeBand && q.x() <= r.right()) {
      handle += 32;
      dx = r.right() - q.x();
    }
    if (q.y() >= r.top() && q.y() <= r.top() + kEdgeBand) {
      handle += 1;
      dy = r.top() - q.y();
    } else if (q.y() >= r.bottom() - kEdgeBand && q.y() <= r.bottom()) {
      handle += 2;
      dy = r.bottom() - q.y();
    }
    handleOffset_[0] = dx;
    handleOffset_[1] = dy;
    hoverHandle_ = handle == 0 ? 256 : handle;
  } else {
    const QPainterPath outline =
        ElementDataRenderer::elementStrokeGeoShape(e.get(), w, elementHitPen(e->size, w));
    if (!outline.contains(q)) {
      l.unlock();
      clearHover();
      return;
    }
    hoverHandle_ = 256;
    handleOffset_[0] = handleOffset_[1] = 0;
  }
  l.unlock();
  applyHoverCursor();
}

void ALPaintedItem::selectPress() {
  if (!board_) return;
  if (!hoveredElement_) {
    releaseOwnSelection();
    scheduleRepaint();
    return;
  }
  ElementPtr e = hoveredElement_;
  {
    auto l = e->lock();
    e->status = StatusSelected;
  }
  if (board_->isSelectedByPeer(e->uid, e->eid, 0)) {
    setCursor(Qt::ForbiddenCursor);
    return;
  }
  if (hoverHandle_ == 256) setCursor(Qt::ClosedHandCursor);
  if (board_->isSelectedBySelf(e->uid, e->eid)) return;
  const auto before = board_->selfSelectedElements();
  ElementList previous(before.begin(), before.end());
  for (const ElementPtr& old : previous) {
    imageCache_->remove(old->uid, old->eid);
    auto l = old->lock();
    if (old->status != StatusRemoved) old->status = StatusNormal;
  }
  board_->updateSelectedElements({e}, previous, 0, false);
  updatePagesWithElements(previous, true, false);
  board_->appendSelfSelectedElement(e->uid, e->eid);
  refreshPagesWithElements({e}, false, true);
  board_->bringElementToFront(e);
  refreshHasSelected();
  imageCache_->cacheElement(e.get(), QSizeF(boardWidth_, height()));
  scheduleRepaint();
}

void ALPaintedItem::selectMove(const QPointF& p) {
  if (!board_ || board_->selfSelectedElementsCount() == 0) return;
  const double w = boardWidth_;
  const auto selected = board_->selfSelectedElements();
  ElementList list(selected.begin(), selected.end());
  if (hoverHandle_ == 256) {
    const int dx = toUnits(p.x() - lastMousePos_.x(), w);
    const int dy = toUnits(p.y() - lastMousePos_.y(), w);
    board_->moveElements(list, dx, dy, false);
  } else {
    std::vector<std::pair<ElementPtr, Rect>> pairs;
    for (const ElementPtr& e : list) {
      QImage picture = imageCache_->image(e->uid, e->eid);
      if (picture.isNull()) picture = QImage(BufferMgr::imgBufferPath(QLCache::appDataPath, e.get()));
      if (picture.isNull() || picture.height() == 0) continue;
      const double ratio = static_cast<double>(picture.width()) / picture.height();
      QRectF r;
      int32_t ox, oy;
      {
        auto l = e->lock();
        r = ElementDataRenderer::elementGeometry(e.get(), w);
        ox = e->ox;
        oy = e->oy;
      }
      const QPointF t(p.x() + handleOffset_[0], p.y() + curContentY_ + handleOffset_[1]);
      const QRectF before = r;
      if (!resizeRect(r, hoverHandle_, t, ratio) || r == before) continue;
      pairs.emplace_back(e, Rect{toUnits(r.x(), w) - ox, toUnits(r.y(), w) - oy, toUnits(r.width(), w),
                                 toUnits(r.height(), w)});
    }
    if (!pairs.empty()) board_->scaleElements(pairs, false);
    for (const auto& pr : pairs) imageCache_->cacheElement(pr.first.get(), QSizeF(w, height()));
  }
  scheduleRepaint();
}

void ALPaintedItem::selectRelease(const QPointF& p) {
  if (board_) {
    const auto selected = board_->selfSelectedElements();
    ElementList all(selected.begin(), selected.end());
    ElementList released;
    for (const ElementPtr& e : all) {
      int32_t type;
      {
        auto l = e->lock();
        type = e->type;
      }
      if (!releasedOnSelectEnd(type)) continue;
      imageCache_->remove(e->uid, e->eid);
      {
        auto l = e->lock();
        e->status = StatusNormal;
      }
      released.push_back(e);
      board_->releaseSelfSelectedElement(e->uid, e->eid);
    }
    updatePagesWithElements(all, true, true);
    if (!released.empty()) {
      board_->updateSelectedElements({}, released, 1, false);
      refreshHasSelected();
      scheduleRepaint();
    }
  }
  hoverTest(p);
}

// ---- Eraser and deleting

void ALPaintedItem::eraseApply() {
  if (!board_ || !elementMapper_ || eraserPath_.isEmpty()) return;
  const ElementList hits = elementMapper_->eraseElements(eraserPath_, boardWidth_);
  if (hits.empty()) return;
  std::set<int> pages;
  for (const ElementPtr& e : hits) {
    const auto range = pageRange(e.get());
    for (int k = range.first; k <= range.second; ++k) pages.insert(k);
  }
  board_->eraseElements(QLWhiteboard::ElementList(hits.begin(), hits.end()), false);
  renderPages(pages, true);
}

void ALPaintedItem::deleteSelectElement() {
  if (!board_ || board_->selfSelectedElementsCount() == 0) return;
  const auto selected = board_->selfSelectedElements();
  ElementList list(selected.begin(), selected.end());
  std::set<int> pages;
  std::vector<const ZRMWhiteboardElement*> raw;
  for (const ElementPtr& e : list) {
    raw.push_back(e.get());
    imageCache_->remove(e->uid, e->eid);
    const auto range = pageRange(e.get());
    for (int k = range.first; k <= range.second; ++k) pages.insert(k);
  }
  if (elementMapper_) elementMapper_->removeElements(raw);
  board_->eraseElements(QLWhiteboard::ElementList(list.begin(), list.end()), false);
  renderPages(pages, true);
  scheduleRepaint();
  refreshHasSelected();
}

// ---- Text

void ALPaintedItem::textPress(const QPointF& p) {
  emit requestToEndPrevTextInput();
  if (!board_) return;
  const double w = boardWidth_;
  ElementPtr e;
  if (elementMapper_) e = elementMapper_->textElementAt(QPointF(p.x(), p.y() + curContentY_), w);
  if (!e) {
    editingSelectedText_ = false;
    releaseOwnSelection();
    const int64_t self = selfUid();
    drawingUsers_.insert(self);
    ElementPtr t = board_->addElement();
    {
      auto l = t->lock();
      t->status = StatusDrawing;
      t->uid = self;
      t->type = ElementText;
    }
    drawingElement_ = t;
    emit requestToStartTextInput(p.toPoint(), -1, QColor(), QString());
    return;
  }
  {
    auto l = e->lock();
    e->status = StatusSelected;
  }
  editingSelectedText_ = true;
  if (board_->isSelectedByPeer(e->uid, e->eid, 0) || board_->isSelectedBySelf(e->uid, e->eid)) return;
  const auto before = board_->selfSelectedElements();
  ElementList previous(before.begin(), before.end());
  board_->updateSelectedElements({e}, previous, 0, false);
  updatePagesWithElements(previous, true, true);
  scheduleRepaint();
  refreshPagesWithElements({e}, true, true);
  board_->bringElementToFront(e);
  refreshHasSelected();
  drawingElement_ = e;
  QPoint pos;
  int size;
  QColor color;
  QString text;
  {
    auto l = e->lock();
    pos = (ElementDataRenderer::elementPosition(e.get(), w) - QPointF(0, curContentY_)).toPoint();
    size = e->size;
    color = QColor::fromRgba(e->color);
    text = QString::fromUtf8(reinterpret_cast<const char*>(e->data.data()), static_cast<int>(e->data.size()));
  }
  emit requestToStartTextInput(pos, size, color, text);
}

void ALPaintedItem::setTextFields(const QString& text, int pixelSize, const QColor& color, const QRect& rect) {
  const double w = boardWidth_;
  ElementPtr e = drawingElement_;
  const QByteArray bytes = text.toUtf8();
  auto l = e->lock();
  e->rx = toUnits(rect.x(), w) - e->ox;
  e->ry = toUnits(rect.y() + curContentY_, w) - e->oy;
  e->rw = toUnits(rect.width(), w);
  e->rh = toUnits(rect.height(), w);
  e->size = pixelSize;
  e->color = argbOf(color);
  e->data.assign(bytes.begin(), bytes.end());
}

void ALPaintedItem::sendTextElement() {
  ElementPtr e = drawingElement_;
  int32_t status;
  {
    auto l = e->lock();
    status = e->status;
  }
  if (status == StatusSelected) {
    board_->editElementText(e, false);
  } else if (editingSelectedText_) {
    board_->updateSelectedElements({}, {e}, 1, false);
    board_->releaseSelfSelectedElement(e->uid, e->eid);
    editingSelectedText_ = false;
  } else if (status == StatusNormal) {
    board_->createElementWhole(e, true, false);
  } else if (status == StatusRemoved) {
    board_->createElementCancel(e, false);
  } else {
    board_->createElementWhole(e, false, false);
  }
}

void ALPaintedItem::textInputing(QString text, int pixelSize, QColor color, QRect rect) {
  if (!board_ || !drawingElement_) return;
  setTextFields(text, pixelSize, color, rect);
  sendTextElement();
}

void ALPaintedItem::textInputFinished(QString text, int pixelSize, QColor color, QRect rect) {
  if (!board_ || !drawingElement_) return;
  ElementPtr e = drawingElement_;
  {
    auto l = e->lock();
    e->status = text.isEmpty() ? StatusRemoved : StatusNormal;
  }
  setTextFields(text, pixelSize, color, rect);
  sendTextElement();
  updatePagesWithElements({e}, true, true);
  drawingUsers_.erase(e->uid);
  scheduleRepaint();
  drawingElement_.reset();
}

// ---- Pictures

int ALPaintedItem::setImagePath(QString string) {
  if (string.isEmpty() || !drawingAllowed_) return 0;
  const QUrl url(string);
  const QString path = url.isLocalFile() ? url.toLocalFile() : string;
  QFileInfo info(path);
  if (info.exists() && info.size() >= kMaxImageBytes) return -1;
  const QImage img(path);
  if (img.isNull()) {
    LOGFMTD("ALPaintedItem: Cant draw a null image.");
    return -2;
  }
  placeImage(img);
  return 1;
}

void ALPaintedItem::placeImage(const QImage& img) {
  if (img.isNull()) {
    LOGFMTD("ALPaintedItem: Cant draw a null image.");
    return;
  }
  if (!board_) return;
  emit imageSizeMorethanSchedule(false);
  const double w = boardWidth_;
  const double itemH = height();
  ElementPtr e = board_->addElement();
  {
    auto l = e->lock();
    e->type = ElementImage;
    e->status = StatusNormal;
  }
  double fw = w - imgRightMargin_;
  if (fw < 0) fw = w;
  double fh = itemH - imgBottomMargin_;
  if (fh < 0) fh = itemH;
  double maxW = fw - 120, x0 = 60;
  if (maxW < 0) maxW = fw - 60;
  if (maxW < 0) {
    maxW = fw;
    x0 = w - fw;
  }
  double maxH = fh - 80, y0 = 40;
  if (maxH < 0) maxH = fh - 40;
  if (maxH < 0) {
    maxH = fh;
    y0 = itemH - fh;
  }
  double iw = img.width(), ih = img.height();
  if (maxH > 0 && iw / ih > maxW / maxH && iw > maxW) {
    ih = ih * maxW / iw;
    iw = maxW;
  } else if (ih > maxH) {
    iw = iw * maxH / ih;
    ih = maxH;
  }
  const QRectF r(x0, y0 + curContentY_, iw, ih);
  const QImage picture =
      img.scaled(QSize(qRound(iw), qRound(ih)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QString path;
  {
    auto l = e->lock();
    e->rx = toUnits(r.x(), w);
    e->ry = toUnits(r.y(), w);
    e->rw = toUnits(r.width(), w);
    e->rh = toUnits(r.height(), w);
    e->hasImgBuffer = true;
    e->hasAlpha = picture.hasAlphaChannel();
  }
  // The buffer's name is read under the element's own lock.
  path = BufferMgr::imgBufferPath(QLCache::appDataPath, e.get());
  BufferMgr::saveImgAsBuffer(picture, path);
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    auto l = e->lock();
    e->data.assign(bytes.begin(), bytes.end());
  }
  board_->createElementWhole(e, true, false);
  {
    auto l = e->lock();
    e->increData.clear();
    e->data.clear();
  }
  updatePagesWithElements({e}, true, true);
}
