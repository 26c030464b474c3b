#pragma once
// The updater program's application object: its options, the translation,
// the QML engine with the update window, and the update model it starts.
#include <QApplication>
#include <QString>

class QQmlApplicationEngine;
class QTranslator;
class QmlLogger;
class QLUpdateModel;

class QLUpdateApplication : public QApplication {
  Q_OBJECT
 public:
  QLUpdateApplication(int& argc, char** argv);
  ~QLUpdateApplication() override;

  static QLUpdateApplication* instance();

  // True when the window was loaded and the update started.
  bool initialize();
  void loadTranslator();

  QString appEnv() const { return appEnv_; }
  QString brandCode() const { return brandCode_; }
  QString companyName() const { return companyName_; }
  QString productName() const { return productName_; }
  QString suffixDirName() const { return suffixDirName_; }
  int langType() const { return langType_; }
  QLUpdateModel* model() const { return model_; }

  // The data folder: the first per-application data location, plus the
  // suffix folder when one was given.
  QString dataFolder() const;

 signals:
  void languageTypeChanged();

 public slots:
  void slotLanguageTypeChanged();

 private:
  QQmlApplicationEngine* engine_ = nullptr;
  bool translatorInstalled_ = false;
  QTranslator* translator_;
  int langType_ = 0;
  QmlLogger* logger_ = nullptr;
  QLUpdateModel* model_ = nullptr;
  QString appEnv_;
  QString brandCode_;
  QString companyName_;
  QString productName_;
  QString suffixDirName_;
};
