#pragma once
// The class window's whiteboard canvas ("ALPaintedItem" 1.0). It owns one
// client board and keeps the board's finished elements as page images in
// the page image provider, which QML shows under the canvas; imageChanged(k)
// tells QML to reload page k. The item paints only what moves above the
// pages: elements in progress, selections, peers' names and laser pointers.
//
// Geometry: W (boardWidth) is the item's width; points are in units of W,
// element rects in W / 100000, stroke sizes in W / 1000. Page k is W wide
// and W / cellRadioWH high and starts at board y k x W / cellRadioWH; the
// item shows the board scrolled down by curContentY pixels.
//
// Everything runs on the GUI thread; the board posts its results here as
// QLDrawEvent events.
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRect>
#include <QSet>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <vector>

class ElementImageCache;
class ElementMapper;
class QLWhiteboard;
class QQmlEngine;
class WbViewImgProvider;
class ZRMWhiteboardElement;
struct WbLocalMsg;

class ALPaintedItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int wbid READ wbid WRITE setWbid)
  Q_PROPERTY(int penWidth READ penWidth WRITE setPenWidth NOTIFY penWidthChanged)
  Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor NOTIFY penColorChanged)
  Q_PROPERTY(int penShape READ penShape WRITE setPenShape NOTIFY penShapeChanged)
  Q_PROPERTY(int totalPage READ totalPage WRITE setTotalPage NOTIFY totalPageChanged)
  Q_PROPERTY(int curPage READ curPage WRITE setCurPage NOTIFY curPageChanged)
  Q_PROPERTY(double curContentY READ curContentY WRITE setCurContentY NOTIFY curContentYChanged)
  Q_PROPERTY(int penMode READ penMode WRITE setPenMode NOTIFY penModeChanged)
  Q_PROPERTY(bool hasSelectedElement READ hasSelectedElement NOTIFY hasSelectedElementChanged)
  Q_PROPERTY(double cellRadioWH READ cellRadioWH WRITE setCellRadioWH)
  // Whether the own user may change the board now (the class's drawing
  // right). While false the item takes no pointer input; turning it off
  // stops what the user was drawing, typing or holding selected.
  Q_PROPERTY(bool drawingAllowed READ drawingAllowed WRITE setDrawingAllowed NOTIFY drawingAllowedChanged)

 public:
  using ElementPtr = std::shared_ptr<ZRMWhiteboardElement>;
  using ElementList = std::vector<ElementPtr>;

  enum PenMode { PenNone = 0, PenDraw = 1, PenLaser = 2, PenSelect = 3, PenEraser = 4, PenText = 5 };

  struct LaserPointer {
    QPointF pos;  // item pixels
    QImage image;
  };

  explicit ALPaintedItem(QQuickItem* parent = nullptr);
  ~ALPaintedItem() override;

  // Module "ALPaintedItem" 1.0.
  static void registerQmlType();

  int wbid() const;
  void setWbid(int id);
  int penWidth() const { return penWidth_; }
  void setPenWidth(int width);
  QColor penColor() const { return penColor_; }
  void setPenColor(const QColor& color);
  int penShape() const { return penShape_; }
  void setPenShape(int shape);
  int totalPage() const { return totalPage_; }
  void setTotalPage(int n);
  int curPage() const { return curPage_; }
  void setCurPage(int page);
  double curContentY() const { return curContentY_; }
  void setCurContentY(double y);
  int penMode() const { return penMode_; }
  void setPenMode(int mode);
  bool hasSelectedElement() const { return hasSelectedElement_; }
  double cellRadioWH() const { return cellRadioWH_; }
  void setCellRadioWH(double r) { cellRadioWH_ = r; }
  bool drawingAllowed() const { return drawingAllowed_; }
  void setDrawingAllowed(bool allowed);

  Q_INVOKABLE void init();
  Q_INVOKABLE void clear(bool localProcess = false);
  Q_INVOKABLE void renderAllElement();
  Q_INVOKABLE void setContentY(double value, bool needSend);
  Q_INVOKABLE void memberLeaved(QString u);
  // A member lost the drawing right: what it was drawing is dropped here
  // (its finishing commands are no longer taken).
  Q_INVOKABLE void stopMemberDrawing(QString u);
  // Scrolls the view (for everyone) so that page k is at its top, as far
  // as the pages reach; k is kept within the pages.
  Q_INVOKABLE void goToPage(int k);
  Q_INVOKABLE void setImgMargins(QSizeF sizef);
  Q_INVOKABLE void setImgRightMargin(double w) { imgRightMargin_ = w; }
  Q_INVOKABLE void setImgBottomMargin(double h) { imgBottomMargin_ = h; }
  Q_INVOKABLE void deleteSelectElement();
  Q_INVOKABLE void textInputing(QString text, int pixelSize, QColor color, QRect rect);
  Q_INVOKABLE void textInputFinished(QString text, int pixelSize, QColor color, QRect rect);
  // 0 for an empty string or without the drawing right, -1 for a file of
  // 10 MiB or more, -2 for a file that is no readable picture (nothing
  // placed in these), 1 once placed.
  Q_INVOKABLE int setImagePath(QString string);
  // Board files (".QorJson", ".QorDoc"; a path or a file URL); the result is
  // WbDataTransformer's ErrorFlag (1 on success). A load replaces the board
  // for everyone: the canvas is cleared, the file's elements are shown and
  // sent to every participant as group packs (groupElementsSentFinished once
  // the last one left). A file that does not load whole (missing, foreign,
  // truncated, failing its digest, without elements) is refused with its
  // ErrorFlag and the board stays as it was.
  Q_INVOKABLE int saveElementsToFile(QString pathName);
  Q_INVOKABLE int loadElementsFromFile(QString pathName);

  // The resize of a picture's rectangle r by a handle dragged to t, keeping
  // ratio (width / height) and a short side of at least 18 pixels; false
  // leaves r unchanged.
  static bool resizeRect(QRectF& r, int handle, const QPointF& t, double ratio);
  // Milliseconds since the epoch for the eraser's pacing (tests replace it;
  // null restores the wall clock).
  using Clock = int64_t (*)();
  static void setClock(Clock clock);
  // How long the canvas waits for the whole board before it asks again
  // (tests shorten it; 0 restores the default).
  static void setBoardAskRetryMs(int ms);

  // Page rendering.
  void updatePagesWithElements(const ElementList& elements, bool updateMapper, bool emitChanged);
  void refreshPagesWithElements(const ElementList& elements, bool updateMapper, bool emitChanged);
  void renderPages(const std::set<int>& pages, bool emitChanged);
  // The stored page image (or its file), else a blank one; k < 0: blank.
  QImage pageImage(int k);
  // First and last page of an element (the last one capped at totalPage).
  std::pair<int, int> pageRange(const ZRMWhiteboardElement* element) const;
  void emitChangedPages();

  void paint(QPainter* painter) override;

  // --- for tests and the class window's tools ---
  std::shared_ptr<QLWhiteboard> board() const { return board_; }
  ElementMapper* elementMapper() const { return elementMapper_.get(); }
  ElementImageCache* imageCache() const { return imageCache_.get(); }
  double boardWidth() const { return boardWidth_; }
  QImage penCursorImage() const { return penCursorImage_; }
  const std::map<int64_t, LaserPointer>& laserPointers() const { return laserPointers_; }
  WbViewImgProvider* imageProvider();
  // The uid the item draws as (the account's uid when the board was made).
  int64_t selfUid() const;

 signals:
  void imageChanged(int index);
  void curPageChanged(int page);
  void curContentYChanged(double contenty);
  void penModeChanged(int penMode);
  void penWidthChanged();
  void penColorChanged();
  void penShapeChanged();
  void drawingAllowedChanged();
  void totalPageChanged();
  void hasSelectedElementChanged();
  void requestToStartTextInput(QPoint pos, int pixelSize = -1, QColor color = QColor(), QString text = QString());
  void requestToEndPrevTextInput();
  void imageSizeMorethanSchedule(bool);
  void aboutToSendGroupElements();
  void groupElementsSentFinished();
  void syncDataProcessed(std::shared_ptr<ZRMWhiteboardElement> element);

 protected:
  void componentComplete() override;
  // The board's QLDrawEvents: what peers (and the board itself) did.
  void customEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private slots:
  void onSendGroupElementsFinished(QByteArray cfgID);
  void onSyncDataProcessed(std::shared_ptr<ZRMWhiteboardElement> element);
  void onItemWidthChanged();

 private:
  int boardId() const;
  void rebuildPenCursor();
  void applyPenCursor();
  void releaseOwnSelection();
  // Ends the own element in progress (a stroke or a text) without keeping
  // it: cancelled when new, released unchanged when an edited text.
  void cancelOwnDrawing();
  // curPage from the view's middle.
  void updateCurPage();
  double pageHeight() const;
  bool selectionIsImagesOnly();
  void syncMapperWithElements(const ElementList& elements);
  void paintElementsOnPage(QImage& image, const ElementList& elements, int k);
  void requestPicture(const ElementPtr& element);
  void scrollDrawingImages(double newY, double delta);
  void resetMapper();
  void requestSync();
  // Registers the new board once the old one of the same id is gone.
  void startBoard(std::weak_ptr<QLWhiteboard> old, std::weak_ptr<QLWhiteboard> fresh, int tries);
  // What paint() draws, copied on the GUI thread for the render thread
  // (paint may run there while the GUI thread waits).
  struct PaintState {
    double w = 0;
    double contentY = 0;
    int penMode = 0;
    int64_t self = 0;
    std::weak_ptr<QLWhiteboard> board;  // the canvas alone keeps its board
    std::vector<std::pair<int64_t, ElementPtr>> drawing;  // (uid, element in progress)
    ElementPtr textInEdit;
    std::map<int64_t, LaserPointer> lasers;
  };
  // Publishes the paint state and schedules a repaint (GUI thread).
  void scheduleRepaint();
  void paintSelected(QPainter* painter, const ElementPtr& element, const PaintState& state);
  // Input by mode.
  void drawStart(const QPointF& p);
  void drawExtend(const QPointF& p);
  void drawFinish(const QPointF& p);
  void laserAt(const QPointF& p);
  void hoverTest(const QPointF& p);
  void clearHover();
  void applyHoverCursor();
  void selectPress();
  void selectMove(const QPointF& p);
  void selectRelease(const QPointF& p);
  void eraseApply();
  void textPress(const QPointF& p);
  void setTextFields(const QString& text, int pixelSize, const QColor& color, const QRect& rect);
  void sendTextElement();
  void placeImage(const QImage& img);
  void refreshHasSelected();
  int64_t nowMs() const;
  void askForBoard(const QString& uid);
  void askAgainIfUnanswered(std::weak_ptr<QLWhiteboard> asked, int64_t target, int tries);
  // Draw events by command type (sender: the command's uid).
  void drawEventCreate(const WbLocalMsg& msg);
  void drawEventLaser(const WbLocalMsg& msg);
  void drawEventEdit(const WbLocalMsg& msg);
  void drawEventErase(const WbLocalMsg& msg);
  void drawEventGroupPack(const WbLocalMsg& msg);
  void drawEventScroll(const WbLocalMsg& msg);
  void drawEventSyncReply(const WbLocalMsg& msg);
  void clearDrawingUser(int64_t uid);
  // Payload float pairs (board widths) as item points.
  QList<QPointF> itemPoints(const std::vector<uint8_t>& floats, bool scrolled) const;
  QString localFilePath(const QString& pathName) const;

  // Declaration order is destruction order reversed: the mapper and the
  // cache go first, laserPointers last.
  std::map<int64_t, LaserPointer> laserPointers_;
  int penWidth_ = 2;
  int penShape_ = 1;
  QColor penColor_ = QColor(0, 0, 0, 255);
  double curContentY_ = 0;
  int totalPage_ = 0;
  int curPage_ = 0;
  bool hasSelectedElement_ = false;
  bool drawingAllowed_ = true;
  double cellRadioWH_ = 1.0;
  QImage penCursorImage_;
  QPointF pressPos_;
  QPointF lastMousePos_;
  WbViewImgProvider* imageProvider_ = nullptr;  // not owned
  std::shared_ptr<QLWhiteboard> board_;
  int penMode_ = PenNone;
  ElementPtr drawingElement_;
  std::map<int64_t, std::map<int, ElementPtr>> peerDrawingElements_;
  std::set<int64_t> drawingUsers_;
  std::map<int64_t, QByteArray> laserImageNames_;
  std::set<int> changedPages_;
  int hoverHandle_ = 256;
  bool editingSelectedText_ = false;
  QImage defaultLaserImage_;
  ElementPtr hoveredElement_;
  QPointF hoverDelta_;
  double imgRightMargin_ = 0;
  double imgBottomMargin_ = 0;
  int64_t lastEraseTime_ = 0;
  double handleOffset_[2] = {0, 0};
  QList<QPointF> eraserPath_;
  QByteArray pendingGroupId_;
  double boardWidth_ = 0;
  QMetaObject::Connection firstMemberConnection_;
  QMetaObject::Connection resyncConnection_;  // the host's resync request
  std::mutex paintMu_;
  PaintState paintState_;  // paintMu_
  std::unique_ptr<ElementImageCache> imageCache_;
  std::unique_ptr<ElementMapper> elementMapper_;
};
