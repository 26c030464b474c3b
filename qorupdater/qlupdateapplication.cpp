#include "qorupdater/qlupdateapplication.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QStandardPaths>
#include <QTranslator>
#include <QUrl>
#include <QtQml>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QuickRatioProvider.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorupdater/qlupdatemodel.h"

namespace {
QLUpdateApplication* g_instance = nullptr;
}

QLUpdateApplication::QLUpdateApplication(int& argc, char** argv)
    : QApplication(argc, argv), translator_(new QTranslator(this)) {
  g_instance = this;
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral("Updater Program"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QStringList names = {QStringLiteral("appEnv"),      QStringLiteral("brandCode"),
                             QStringLiteral("companyName"), QStringLiteral("productName"),
                             QStringLiteral("suffixDirName"), QStringLiteral("langType")};
  for (const QString& n : names)
    parser.addOption(QCommandLineOption(n, QStringLiteral("Description"), n, QString()));
  parser.process(arguments());
  appEnv_ = parser.value(QStringLiteral("appEnv")).toLower();
  brandCode_ = parser.value(QStringLiteral("brandCode"));
  companyName_ = parser.value(QStringLiteral("companyName"));
  productName_ = parser.value(QStringLiteral("productName"));
  suffixDirName_ = parser.value(QStringLiteral("suffixDirName"));
  bool ok = false;
  langType_ = parser.value(QStringLiteral("langType")).toInt(&ok, 10);
  if (!ok) langType_ = 0;
  setOrganizationName(companyName_);
  setApplicationName(productName_);
  setApplicationVersion(tr("1.0.0.1"));
}

QLUpdateApplication::~QLUpdateApplication() {
  if (translatorInstalled_) removeTranslator(translator_);
  delete model_;
  delete logger_;
  delete engine_;
  g_instance = nullptr;
}

QLUpdateApplication* QLUpdateApplication::instance() { return g_instance; }

QString QLUpdateApplication::dataFolder() const {
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
  QString dir = locations.isEmpty() ? QString() : locations.first();
  if (!suffixDirName_.isEmpty()) dir += QLatin1Char('/') + suffixDirName_;
  return dir;
}

bool QLUpdateApplication::initialize() {
  if (appEnv_.isEmpty() || brandCode_.isEmpty() || companyName_.isEmpty() || productName_.isEmpty()) {
    LOGFMTE("parameters exist empty(appEnv:%s, brandCode:%s,companyName:%s,productName:%s)",
            appEnv_.toUtf8().constData(), brandCode_.toUtf8().constData(), companyName_.toUtf8().constData(),
            productName_.toUtf8().constData());
    return false;
  }
  engine_ = new QQmlApplicationEngine(this);
  connect(this, &QLUpdateApplication::languageTypeChanged, this, &QLUpdateApplication::slotLanguageTypeChanged);
  loadTranslator();

  // The QML types are registered before the model starts its HTTP thread:
  // Qt's type registry is shared with the threads the network layer starts.
  qmlRegisterUncreatableType<QLUpdateModel>("QLUpdateModel", 1, 0, "QLUpdateModel", QString());
  qmlRegisterType<QuickRatioProvider>("WindowTool", 1, 0, "RatioProvider");

  logger_ = new QmlLogger(this);
  QLUpdateOptions options;
  options.appDir = applicationDirPath();
  options.productName = productName_;
  options.companyName = companyName_;
  options.brandCode = brandCode_;
  options.langType = langType_;
  // The test variant: each test brings its own CA bundle and may install
  // into a folder of its own.
  const QLTestSeams& seams = QLTestSeams::instance();
  options.caBundlePath = seams.caBundleOrEmpty();
  const QString testAppDir = seams.updaterAppDirOrEmpty();
  if (!testAppDir.isEmpty()) options.appDir = testAppDir;
  model_ = new QLUpdateModel(options);
  connect(model_, &QLUpdateModel::quitRequested, this, &QCoreApplication::quit, Qt::QueuedConnection);

  engine_->rootContext()->setContextProperty(QStringLiteral("updaterApp"), this);
  engine_->rootContext()->setContextProperty(QStringLiteral("updaterModel"), model_);
  engine_->rootContext()->setContextProperty(QStringLiteral("logger"), logger_);
  engine_->load(QUrl(QStringLiteral("qrc:/qml/QLUpdateWnd.qml")));
  if (engine_->rootObjects().isEmpty()) LOGFMTE("update window failed to load");

  model_->startUpdate();
  return true;
}

void QLUpdateApplication::loadTranslator() {
  const QString file = langType_ == 0 ? QStringLiteral(":/qml/language/lang_Chinese.qm")
                                      : QStringLiteral(":/qml/language/lang_English.qm");
  if (translator_->load(file)) {
    installTranslator(translator_);
    translatorInstalled_ = true;
    emit languageTypeChanged();
  } else {
    LOGFMTE("translator load failed.");
  }
}

void QLUpdateApplication::slotLanguageTypeChanged() {
  LOGFMTD("QQmlApplicationEngine retranslate");
  if (engine_) engine_->retranslate();
}
