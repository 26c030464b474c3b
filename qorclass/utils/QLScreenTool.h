#pragma once
// What QML needs to know about the monitors: one QLScreenInfo per screen
// (full, available and virtual geometry, kept current), the screen a window
// lies on, and screenshots of the class window, of its screen or of any QML
// window, saved as PNG under the storage folder (window shots also go to the
// clipboard). GUI thread only; QML creates it (module "QLScreenTool" 1.0).
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWindow>
#include <functional>
#include <memory>

class QLClassroomSession;
class QLWindowHelper;
class QQmlApplicationEngine;

class QLScreenInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(int x READ x NOTIFY xChanged)
  Q_PROPERTY(int y READ y NOTIFY yChanged)
  Q_PROPERTY(int width READ width NOTIFY widthChanged)
  Q_PROPERTY(int height READ height NOTIFY heightChanged)
  Q_PROPERTY(int availableX READ availableX NOTIFY availableXChanged)
  Q_PROPERTY(int availableY READ availableY NOTIFY availableYChanged)
  Q_PROPERTY(int availableWidth READ availableWidth NOTIFY availableWidthChanged)
  Q_PROPERTY(int availableHeight READ availableHeight NOTIFY availableHeightChanged)
  Q_PROPERTY(int virtualX READ virtualX NOTIFY virtualXChanged)
  Q_PROPERTY(int virtualY READ virtualY NOTIFY virtualYChanged)
  Q_PROPERTY(int virtualWidth READ virtualWidth NOTIFY virtualWidthChanged)
  Q_PROPERTY(int virtualHeight READ virtualHeight NOTIFY virtualHeightChanged)

 public:
  QLScreenInfo(QScreen* screen, QObject* parent);
  QScreen* screen() const { return screen_; }

  int x() const { return geo_.x(); }
  int y() const { return geo_.y(); }
  int width() const { return geo_.width(); }
  int height() const { return geo_.height(); }
  int availableX() const { return avail_.x(); }
  int availableY() const { return avail_.y(); }
  int availableWidth() const { return avail_.width(); }
  int availableHeight() const { return avail_.height(); }
  int virtualX() const { return virt_.x(); }
  int virtualY() const { return virt_.y(); }
  int virtualWidth() const { return virt_.width(); }
  int virtualHeight() const { return virt_.height(); }

 signals:
  void xChanged();
  void yChanged();
  void widthChanged();
  void heightChanged();
  void availableXChanged();
  void availableYChanged();
  void availableWidthChanged();
  void availableHeightChanged();
  void virtualXChanged();
  void virtualYChanged();
  void virtualWidthChanged();
  void virtualHeightChanged();

 private:
  QPointer<QScreen> screen_;
  QRect geo_, avail_, virt_;
};

class QLScreenTool : public QObject {
  Q_OBJECT

 public:
  enum ScreenShotType { ScreenShot_Window = 0, ScreenShot_Screen = 1 };
  Q_ENUM(ScreenShotType)

  // Where the tool finds the rest of the client; the application installs
  // them at start-up (QML creates the tool without arguments).
  struct Services {
    std::function<QQmlApplicationEngine*()> engine;
    std::function<QString()> storageFolder;
    std::function<std::shared_ptr<QLClassroomSession>()> session;
    std::function<bool()> shareStartedBySelf;
    std::function<QLWindowHelper*()> windowHelper;
    std::function<qint64()> uid;
  };
  static void setServices(Services services);

  explicit QLScreenTool(QObject* parent = nullptr);

  Q_INVOKABLE QLScreenInfo* getWindowScreenInfo(const QString& winObjectName, bool recursive = false);
  Q_INVOKABLE QLScreenInfo* getWindowScreenInfo2(QWindow* win);
  Q_INVOKABLE bool screenShots(const QString& objName);
  Q_INVOKABLE bool screenShots(QWindow* win);
  Q_INVOKABLE bool screenShot(int iType);

  QList<QLScreenInfo*> screenInfos() const { return screenInfos_; }
  QLScreenInfo* primaryScreenInfo() const { return primaryScreenInfo_; }
  // A classroom or course name made fit for a file name.
  static QString fileNamePart(const QString& text);

 signals:
  void screenAdded(QLScreenInfo* scInfo);
  void screenWillBeRemoved(QLScreenInfo* scInfo);

 private slots:
  void onPrimaryScreenChanged(QScreen* screen);
  void _onScreenAdded(QScreen* screen);
  void _onScreenRemoved(QScreen* screen);

 private:
  QLScreenInfo* entryFor(QScreen* screen) const;
  // Folder (created), counter raised, the image saved; the saved path or "".
  bool save(const QImage& image, const QString& folder, const QString& name, const QString& timeFormat,
            bool clipboard);
  QImage classWindowImage(int iType) const;

  QList<QLScreenInfo*> screenInfos_;
  QLScreenInfo* primaryScreenInfo_ = nullptr;
  int screenshotCount_ = 0;
};
