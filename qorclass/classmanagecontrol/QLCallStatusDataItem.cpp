#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"

QLCallStatusDataItem::QLCallStatusDataItem(QObject* parent) : QObject(parent) {}

QString QLCallStatusDataItem::trafficText(int kb) {
  if (kb < 0) return QStringLiteral("--");
  if (kb < 1024) return QString::number(kb) + QStringLiteral("KB");
  return QString::number(kb / 1024.0, 'f', 2);
}

QString QLCallStatusDataItem::bandwidthText(int kbps) {
  if (kbps < 0) return QStringLiteral("--");
  if (kbps < 1000) return QString::number(kbps) + QStringLiteral("Kbps");
  if (kbps <= 10000) return QString::number(kbps / 1000.0, 'f', 1) + QStringLiteral("Mbps");
  if (kbps < 1000000) return QStringLiteral(">") + QString::number(kbps / 1000.0, 'f', 1) + QStringLiteral("Mbps");
  return QString::number(kbps / 1000000.0, 'f', 1) + QStringLiteral("Gbps");
}

QString QLCallStatusDataItem::rttText(int ms) {
  if (ms < 0) return QStringLiteral("--");
  if (ms < 1000) return QString::number(ms) + QStringLiteral("ms");
  return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral("s");
}

QString QLCallStatusDataItem::percentText(int v) {
  return v < 0 ? QStringLiteral("--") : QString::number(v) + QStringLiteral("%");
}

QString QLCallStatusDataItem::plainText(int v) { return v < 0 ? QStringLiteral("--") : QString::number(v); }

void QLCallStatusDataItem::assign(int& field, QString* text, Format format, int v,
                                  void (QLCallStatusDataItem::*signal)()) {
  if (field == v) return;
  field = v;
  if (text) *text = format(v);
  emit(this->*signal)();
}

void QLCallStatusDataItem::setTrafficIn(int v) {
  assign(trafficIn_, &formatTrafficIn_, trafficText, v, &QLCallStatusDataItem::trafficInChanged);
}
void QLCallStatusDataItem::setTrafficOut(int v) {
  assign(trafficOut_, &formatTrafficOut_, trafficText, v, &QLCallStatusDataItem::trafficOutChanged);
}
void QLCallStatusDataItem::setBandwidthUp(int v) {
  assign(bandwidthUp_, &formatBandwidthUp_, bandwidthText, v, &QLCallStatusDataItem::bandwidthUpChanged);
}
void QLCallStatusDataItem::setBandwidthDown(int v) {
  assign(bandwidthDown_, &formatBandwidthDown_, bandwidthText, v, &QLCallStatusDataItem::bandwidthDownChanged);
}
void QLCallStatusDataItem::setRtt(int v) { assign(rtt_, &formatRtt_, rttText, v, &QLCallStatusDataItem::rttChanged); }
void QLCallStatusDataItem::setRepairRate(int v) {
  assign(repairRate_, &formatRepairRate_, percentText, v, &QLCallStatusDataItem::repairRateChanged);
}
void QLCallStatusDataItem::setAudioQuality(int v) {
  assign(audioQuality_, nullptr, nullptr, v, &QLCallStatusDataItem::audioQualityChanged);
}
void QLCallStatusDataItem::setVoiceRatio(int v) {
  assign(voiceRatio_, nullptr, nullptr, v, &QLCallStatusDataItem::voiceRatioChanged);
}
void QLCallStatusDataItem::setDenoiseOn(bool v) {
  if (denoiseOn_ == v) return;
  denoiseOn_ = v;
  emit denoiseOnChanged();
}
void QLCallStatusDataItem::setJitterCount(int v) {
  assign(jitterCount_, nullptr, nullptr, v, &QLCallStatusDataItem::jitterCountChanged);
}
void QLCallStatusDataItem::setLossRateDown(int v) {
  assign(lossRateDown_, &formatLossRateDown_, percentText, v, &QLCallStatusDataItem::lossRateDownChanged);
}
void QLCallStatusDataItem::setLossRateUp(int v) {
  assign(lossRateUp_, &formatLossRateUp_, percentText, v, &QLCallStatusDataItem::lossRateUpChanged);
}
void QLCallStatusDataItem::setJitterBufferLossRate(int v) {
  assign(jitterBufferLossRate_, &formatJitterBufferLossRate_, plainText, v,
         &QLCallStatusDataItem::jitterBufferLossRateChanged);
}
void QLCallStatusDataItem::setNetworkReachable(int v) {
  assign(networkReachable_, nullptr, nullptr, v, &QLCallStatusDataItem::networkReachableChanged);
}

void QLCallStatusDataItem::zero(int& field, QString* text, const char* zeroText,
                                void (QLCallStatusDataItem::*signal)()) {
  if (field == 0) return;
  field = 0;
  if (text) *text = QString::fromLatin1(zeroText);
  emit(this->*signal)();
}

void QLCallStatusDataItem::reset() {
  zero(trafficIn_, &formatTrafficIn_, "0KB", &QLCallStatusDataItem::trafficInChanged);
  zero(trafficOut_, &formatTrafficOut_, "0KB", &QLCallStatusDataItem::trafficOutChanged);
  zero(bandwidthUp_, &formatBandwidthUp_, "0Kbps", &QLCallStatusDataItem::bandwidthUpChanged);
  zero(bandwidthDown_, &formatBandwidthDown_, "0Kbps", &QLCallStatusDataItem::bandwidthDownChanged);
  zero(rtt_, &formatRtt_, "0ms", &QLCallStatusDataItem::rttChanged);
  zero(repairRate_, &formatRepairRate_, "0%", &QLCallStatusDataItem::repairRateChanged);
  zero(audioQuality_, nullptr, "", &QLCallStatusDataItem::audioQualityChanged);
  zero(voiceRatio_, nullptr, "", &QLCallStatusDataItem::voiceRatioChanged);
  if (denoiseOn_) {
    denoiseOn_ = false;
    emit denoiseOnChanged();
  }
  zero(jitterCount_, nullptr, "", &QLCallStatusDataItem::jitterCountChanged);
  zero(lossRateDown_, &formatLossRateDown_, "0%", &QLCallStatusDataItem::lossRateDownChanged);
  zero(lossRateUp_, &formatLossRateUp_, "0%", &QLCallStatusDataItem::lossRateUpChanged);
  zero(jitterBufferLossRate_, &formatJitterBufferLossRate_, "0", &QLCallStatusDataItem::jitterBufferLossRateChanged);
  zero(networkReachable_, nullptr, "", &QLCallStatusDataItem::networkReachableChanged);
}
