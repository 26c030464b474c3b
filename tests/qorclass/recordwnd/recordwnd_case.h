#pragma once
// The share and recording controls as a person meets them: the class
// window's files loaded as the program loads them, over the recording case's
// central controller (the library's recorder, share participant and live
// push replaced by recording ones unless a case installs the real ones),
// clicked with the mouse on the private X server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QtQml>

#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/QLRecordUploads.h"
#include "qorclass/record/QLShareTargets.h"
#include "qorclass/record/record_case.h"
#include "support/test_paths.h"

namespace recwndtest {

// An item by object name among the visual children (delegates and popups'
// contents have no QObject parent to find them by).
inline QQuickItem* itemNamed(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* c : from->childItems())
    if (QQuickItem* hit = itemNamed(c, name)) return hit;
  return nullptr;
}

inline QQuickItem* shown(QQuickWindow* w, const QString& name) {
  QQuickItem* i = itemNamed(w ? w->contentItem() : nullptr, name);
  return i && i->isVisible() && i->width() > 0 ? i : nullptr;
}

inline QPoint centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline bool click(QQuickWindow* w, const QString& name) {
  QQuickItem* item = nullptr;
  if (!qortest::waitFor([&] { return (item = shown(w, name)) != nullptr; }, 10000)) return false;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centreOf(item));
  return true;
}

// A text of the client as the running language shows it.
inline QString tr(const char* context, const char* source) { return QCoreApplication::translate(context, source); }

inline QString textOf(QQuickWindow* w, const QString& name) {
  QQuickItem* i = shown(w, name);
  return i ? i->property("text").toString() : QString();
}

// The window's picture, kept in the artefacts folder.
inline QImage keepShot(QQuickWindow* w, const QString& png) {
  QImage img = w->grabWindow();
  const QString dir = qortest::artifactsDir() + QStringLiteral("/recordwnd");
  QDir().mkpath(dir);
  img.save(dir + QLatin1Char('/') + png);
  return img;
}

class WindowCase : public rectest::RecordCase {
 public:
  void SetUp() override {
    classwndtest::registerClassWindowTypes();
    qmlRegisterUncreatableType<QLScreenShareController>("QLAppController", 1, 0, "QLScreenShareController", QString());
    qmlRegisterUncreatableType<QLShareTargets>("QLAppController", 1, 0, "QLShareTargets", QString());
    qmlRegisterUncreatableType<QLRecordController>("QLAppController", 1, 0, "QLRecordController", QString());
    qmlRegisterUncreatableType<QLRecordUploads>("QLAppController", 1, 0, "QLRecordUploads", QString());
    qmlRegisterUncreatableType<QLRecordUploadController>("QLAppController", 1, 0, "QLRecordUploadController",
                                                         QString());
    ASSERT_NO_FATAL_FAILURE(RecordCase::SetUp());
  }
  void TearDown() override {
    closeWindows();
    RecordCase::TearDown();
  }

  QQuickWindow* open(const char* file, QRect geometry = QRect(0, 0, 1280, 720)) {
    if (!engine_) {
      engine_ = std::make_unique<QQmlApplicationEngine>();
      engine_->addImageProvider(QStringLiteral("sharetargets"), new QLShareThumbProvider);
      engine_->rootContext()->setContextProperty("qlSettings", QLSettings::instance());
    }
    const int before = engine_->rootObjects().size();
    QQuickWindow* w = nullptr;
    if (before == 0) {
      w = classwndtest::loadWindow(*engine_, app_.get(), file);
    } else {
      engine_->load(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/") + file));
      if (engine_->rootObjects().size() > before) w = qobject_cast<QQuickWindow*>(engine_->rootObjects().last());
    }
    if (!w) return nullptr;
    w->setGeometry(geometry);
    w->show();
    if (!qortest::waitFor([&] { return w->isExposed(); })) return nullptr;
    return w;
  }
  // A page of the client (an item) in a view of its own.
  QQuickWindow* openPage(const char* file, QSize size) {
    view_ = std::make_unique<QQuickView>();
    view_->rootContext()->setContextProperty("appController", app_.get());
    view_->rootContext()->setContextProperty("qlSettings", QLSettings::instance());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(QColor(QStringLiteral("#263238")));
    view_->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/") + file));
    if (view_->status() != QQuickView::Ready) return nullptr;
    view_->resize(size);
    view_->show();
    if (!qortest::waitFor([&] { return view_->isExposed(); })) return nullptr;
    return view_.get();
  }
  void closeWindows() {
    view_.reset();
    if (!engine_) return;
    for (QObject* o : engine_->rootObjects()) delete o;
    engine_.reset();
  }

  classwndtest::OwnDeviceManager devices_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<QQuickView> view_;
};

}  // namespace recwndtest
