#pragma once
// The latest network statistics of the class call for QML: each value as a
// number and, where the title bar shows it, as a text with its unit. A
// number and its text share one change signal.
#include <QObject>
#include <QString>

class QLCallStatusDataItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(int trafficIn READ trafficIn NOTIFY trafficInChanged)
  Q_PROPERTY(QString formatTrafficIn READ formatTrafficIn NOTIFY trafficInChanged)
  Q_PROPERTY(int trafficOut READ trafficOut NOTIFY trafficOutChanged)
  Q_PROPERTY(QString formatTrafficOut READ formatTrafficOut NOTIFY trafficOutChanged)
  Q_PROPERTY(int bandwidthUp READ bandwidthUp NOTIFY bandwidthUpChanged)
  Q_PROPERTY(QString formatBandwidthUp READ formatBandwidthUp NOTIFY bandwidthUpChanged)
  Q_PROPERTY(int bandwithDown READ bandwidthDown NOTIFY bandwidthDownChanged)
  Q_PROPERTY(QString formatBandwidthDown READ formatBandwidthDown NOTIFY bandwidthDownChanged)
  Q_PROPERTY(int rtt READ rtt NOTIFY rttChanged)
  Q_PROPERTY(QString formatRtt READ formatRtt NOTIFY rttChanged)
  Q_PROPERTY(int repairRate READ repairRate NOTIFY repairRateChanged)
  Q_PROPERTY(QString formatRepairRate READ formatRepairRate NOTIFY repairRateChanged)
  Q_PROPERTY(int audioQuality READ audioQuality NOTIFY audioQualityChanged)
  Q_PROPERTY(int voiceRatio READ voiceRatio NOTIFY voiceRatioChanged)
  Q_PROPERTY(bool denoiseOn READ denoiseOn NOTIFY denoiseOnChanged)
  Q_PROPERTY(int jitterCount READ jitterCount NOTIFY jitterCountChanged)
  Q_PROPERTY(int lossRateDown READ lossRateDown NOTIFY lossRateDownChanged)
  Q_PROPERTY(QString formatLossRateDown READ formatLossRateDown NOTIFY lossRateDownChanged)
  Q_PROPERTY(int lossRateUp READ lossRateUp NOTIFY lossRateUpChanged)
  Q_PROPERTY(QString formatLossRateUp READ formatLossRateUp NOTIFY lossRateUpChanged)
  Q_PROPERTY(int jitterBufferLossRate READ jitterBufferLossRate NOTIFY jitterBufferLossRateChanged)
  Q_PROPERTY(QString formatJitterBufferLossRate READ formatJitterBufferLossRate NOTIFY jitterBufferLossRateChanged)
  Q_PROPERTY(int networkReachable READ networkReachable NOTIFY networkReachableChanged)

 public:
  explicit QLCallStatusDataItem(QObject* parent = nullptr);

  // The texts, exposed for the tests of their rules.
  static QString trafficText(int kb);
  static QString bandwidthText(int kbps);
  static QString rttText(int ms);
  static QString percentText(int v);
  static QString plainText(int v);

  int trafficIn() const { return trafficIn_; }
  QString formatTrafficIn() const { return formatTrafficIn_; }
  int trafficOut() const { return trafficOut_; }
  QString formatTrafficOut() const { return formatTrafficOut_; }
  int bandwidthUp() const { return bandwidthUp_; }
  QString formatBandwidthUp() const { return formatBandwidthUp_; }
  int bandwidthDown() const { return bandwidthDown_; }
  QString formatBandwidthDown() const { return formatBandwidthDown_; }
  int rtt() const { return rtt_; }
  QString formatRtt() const { return formatRtt_; }
  int repairRate() const { return repairRate_; }
  QString formatRepairRate() const { return formatRepairRate_; }
  int audioQuality() const { return audioQuality_; }
  int voiceRatio() const { return voiceRatio_; }
  bool denoiseOn() const { return denoiseOn_; }
  int jitterCount() const { return jitterCount_; }
  int lossRateDown() const { return lossRateDown_; }
  QString formatLossRateDown() const { return formatLossRateDown_; }
  int lossRateUp() const { return lossRateUp_; }
  QString formatLossRateUp() const { return formatLossRateUp_; }
  int jitterBufferLossRate() const { return jitterBufferLossRate_; }
  QString formatJitterBufferLossRate() const { return formatJitterBufferLossRate_; }
  int networkReachable() const { return networkReachable_; }

  void setTrafficIn(int v);
  void setTrafficOut(int v);
  void setBandwidthUp(int v);
  void setBandwidthDown(int v);
  void setRtt(int v);
  void setRepairRate(int v);
  void setAudioQuality(int v);
  void setVoiceRatio(int v);
  void setDenoiseOn(bool v);
  void setJitterCount(int v);
  void setLossRateDown(int v);
  void setLossRateUp(int v);
  void setJitterBufferLossRate(int v);
  void setNetworkReachable(int v);

  // Every value that is not 0 goes to 0, with "0" and its unit as text.
  void reset();

 signals:
  void trafficInChanged();
  void trafficOutChanged();
  void bandwidthUpChanged();
  void bandwidthDownChanged();
  void rttChanged();
  void repairRateChanged();
  void audioQualityChanged();
  void voiceRatioChanged();
  void denoiseOnChanged();
  void jitterCountChanged();
  void lossRateDownChanged();
  void lossRateUpChanged();
  void jitterBufferLossRateChanged();
  void networkReachableChanged();

 private:
  using Format = QString (*)(int);
  void assign(int& field, QString* text, Format format, int v, void (QLCallStatusDataItem::*signal)());
  void zero(int& field, QString* text, const char* zeroText, void (QLCallStatusDataItem::*signal)());

  int trafficIn_ = -1;
  QString formatTrafficIn_;
  int trafficOut_ = -1;
  QString formatTrafficOut_;
  int bandwidthUp_ = -1;
  QString formatBandwidthUp_;
  int bandwidthDown_ = -1;
  QString formatBandwidthDown_;
  int rtt_ = -1;
  QString formatRtt_;
  int repairRate_ = -1;
  QString formatRepairRate_;
  int audioQuality_ = -1;
  int voiceRatio_ = -1;
  bool denoiseOn_ = false;
  int jitterCount_ = -1;
  int lossRateDown_ = -1;
  QString formatLossRateDown_;
  int lossRateUp_ = -1;
  QString formatLossRateUp_;
  int jitterBufferLossRate_ = -1;
  QString formatJitterBufferLossRate_;
  int networkReachable_ = 0;
};
