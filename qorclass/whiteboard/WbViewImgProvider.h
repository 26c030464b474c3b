#pragma once
// Page images of the open boards for QML, under the provider name "painted":
// "image://painted/bgPaint/<board>/<page>[/<anything>]". Asking for page p
// moves pages p - 5 and p + 5 out of memory into PNG files in the board's
// buffer folder (written on the background worker); pages not in memory are
// read from those files.
//
// Threads: the canvas stores pages on the GUI thread, QML asks on the GUI
// thread or an image-loading thread, save jobs evict on the worker. The page
// store is shared with the save jobs, so a job that finishes after the
// provider is gone evicts nothing.
#include <QImage>
#include <QMap>
#include <QQuickImageProvider>

#include <memory>
#include <shared_mutex>

class QQmlEngine;

class WbViewImgProvider : public QQuickImageProvider {
 public:
  // The process-wide provider; the first call creates it. The first call
  // with an engine registers it there, and that engine then owns it (later
  // engines are ignored).
  // GUI thread.
  static WbViewImgProvider* instance(QQmlEngine* engine);
  ~WbViewImgProvider() override;

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // A copy of the stored page, or with loadFromDisk its file when it is not
  // in memory (not kept); null when there is neither.
  QImage pageImage(int board, int page, bool loadFromDisk);
  void setPageImage(int board, int page, const QImage& image);
  void removePageImage(int board, int page);
  // Drops the board's pages from memory; files stay.
  void removeBoard(int board);

 private:
  struct Store {
    std::shared_mutex lock;
    QMap<int, QMap<int, QImage>> pages;  // under lock
  };

  WbViewImgProvider();
  void spill(int board, int page);

  std::shared_ptr<Store> store_;
  bool registered_ = false;  // GUI thread
  static WbViewImgProvider* s_instance;
};
