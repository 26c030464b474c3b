#pragma once
// Synthetic signals and measurements for the audio tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace audiotest {

inline std::vector<int16_t> tone(int rate, double hz, double amplitude, int samples, double phase0 = 0) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase0 + 2 * M_PI * hz * i / rate)));
  }
  return out;
}

// Voiced-speech stand-in: a harmonic tone whose pitch and loudness wander.
inline std::vector<int16_t> speechLike(int rate, int samples, uint32_t seed = 1) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-1, 1);
  double phase = 0, f0 = 140, amp = 6000;
  for (int i = 0; i < samples; ++i) {
    if (i % (rate / 50) == 0) {
      f0 = std::clamp(f0 + 20 * jitter(rng), 90.0, 260.0);
      amp = std::clamp(amp + 2000 * jitter(rng), 1500.0, 9000.0);
    }
    phase += 2 * M_PI * f0 / rate;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
    out[i] = static_cast<int16_t>(std::lround(amp * v / 1.6));
  }
  return out;
}

inline std::vector<int16_t> whiteNoise(int samples, double amplitude, uint32_t seed = 7) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  for (auto& v : out) v = static_cast<int16_t>(std::lround(u(rng)));
  return out;
}

inline double energy(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

inline double rmsDb(const std::vector<int16_t>& x, size_t from = 0) {
  if (x.size() <= from) return -200;
  const double e = energy(x.data() + from, x.size() - from) / static_cast<double>(x.size() - from);
  return 10 * std::log10(e + 1e-9);
}

// Best signal-to-noise ratio of out against ref over delays 0..maxDelay
// (out[i + delay] compared with ref[i]), on ref[from, to).
inline double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t from, size_t to,
                    int maxDelay) {
  double best = -200;
  for (int d = 0; d <= maxDelay; ++d) {
    if (to + static_cast<size_t>(d) > out.size()) break;
    double sig = 0, err = 0;
    for (size_t i = from; i < to; ++i) {
      const double r = ref[i];
      const double e = r - out[i + static_cast<size_t>(d)];
      sig += r * r;
      err += e * e;
    }
    best = std::max(best, 10 * std::log10(sig / (err + 1e-9)));
  }
  return best;
}

// Relative power of one frequency (Goertzel), normalised by the block length.
inline double goertzel(const int16_t* x, size_t n, int rate, double hz) {
  const double w = 2 * M_PI * hz / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(n) * n);
}

// What a microphone picks up of the loudspeaker playing `far`: the direct
// sound `delayMs` later at `gain`, and with `roomTail` 48 reflections over
// the following 80 ms that die away by 30 dB.
inline std::vector<int16_t> echoOf(const std::vector<int16_t>& far, int rate, int delayMs, double gain,
                                   bool roomTail, uint32_t seed = 5) {
  std::vector<std::pair<int, double>> taps = {{0, gain}};
  if (roomTail) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(rate / 1000, rate * 80 / 1000);
    std::uniform_real_distribution<double> sign(-1, 1);
    for (int k = 0; k < 48; ++k) {
      const int t = at(rng);
      taps.push_back({t, gain * 0.35 * sign(rng) * std::pow(10.0, -1.5 * t / (rate * 0.08))});
    }
  }
  const int base = rate * delayMs / 1000;
  std::vector<int16_t> out(far.size(), 0);
  for (size_t i = 0; i < far.size(); ++i) {
    double v = 0;
    for (const auto& [t, g] : taps) {
      const long j = static_cast<long>(i) - base - t;
      if (j >= 0) v += g * far[static_cast<size_t>(j)];
    }
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

// Echo return loss enhancement of out against the echo in mic, over the
// samples [from, to).
inline double erleDb(const std::vector<int16_t>& mic, const std::vector<int16_t>& out, size_t from, size_t to) {
  const double e = energy(mic.data() + from, to - from), r = energy(out.data() + from, to - from);
  return 10 * std::log10((e + 1) / (r + 1));
}

}  // namespace audiotest
