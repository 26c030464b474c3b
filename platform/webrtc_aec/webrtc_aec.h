#pragma once
// Echo canceller for 10 ms chunks of 16-bit mono PCM.
//
//   int s = webrtc_aec_state_init(48000, 1, 0, 0);   // > 0 on success
//   webrtc_aec_state_set_delay(s, 160);              // echo 160 ms behind reference
//   webrtc_aec_cancel(s, near, reference, out);      // 480 samples each
//   webrtc_aec_state_destroy(s);
//
// States are handles: a destroyed or unknown handle is ignored, and a state
// destroyed while another thread is inside webrtc_aec_cancel stays alive
// until that call returns.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// sampleRate: 8000, 16000, 32000 or 48000. channels: 1. agcMode: 0 off,
// 2 adaptive digital gain control. reserved: 0. Returns 0 on failure.
int webrtc_aec_state_init(int sampleRate, int channels, int agcMode, int reserved);
// Removes the echo of reference from near into out (may equal near). Each
// buffer holds sampleRate / 100 samples. An unknown state leaves out untouched.
void webrtc_aec_cancel(int state, const int16_t* near, const int16_t* reference, int16_t* out);
// How much later the echo of a reference chunk reaches the near end than
// that chunk is given to webrtc_aec_cancel, in ms (clamped to 0..500). The
// canceller aligns its far-end buffer to it and covers what remains (the
// acoustic path, errors of the figure). Negative: not known (the state
// starts so); the canceller then searches for the delay itself.
//
// Beside a given delay the canceller's own delay estimator keeps running as
// a check: when a five-second window finds the echo 40 ms or more away from
// the figure (it misses or overstates part of the path), the estimator
// leads, as with an unknown delay, until the given figure moves by 40 ms or
// more (another path).
void webrtc_aec_state_set_delay(int state, int delayMs);
// While the estimator leads: how much later (negative: earlier) it found the
// echo than the given delay said, in ms; 0 while the given delay is followed.
int webrtc_aec_state_estimated_offset(int state);
// Fixed digital gain (linear factor; 1 = unchanged, at most +90 dB).
void webrtc_aec_state_fixed_gain(int state, float gain);
void webrtc_aec_state_destroy(int state);

#ifdef __cplusplus
}
#endif
