#pragma once
// The C side of an audio device: a table of 21 functions installed
// process-wide, the header every implementation object starts with, and the
// records passed across the table. Strings in HXAudioDeviceRecord are heap
// blocks from malloc, released with free by whoever the operation names.
#include <stdbool.h>
#include <stdint.h>

#include "zrmsdwan/utils/hx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HXAudioBufferC {
  int32_t channels;  // always 1 on the devices of this library
  int32_t size;      // bytes
  void* data;        // 16-bit PCM
  int64_t timestamp;  // ms since 1970
} HXAudioBufferC;

typedef struct HXAudioDeviceRecord {
  char* name;      // system code page; null = empty
  char* nameUtf8;  // UTF-8; null = empty
  char* id;        // endpoint id; null = empty
  uint8_t isDefault;
} HXAudioDeviceRecord;

typedef void (*HXAudioRecordingCallback)(void* owner, HXAudioBufferC buffer);
typedef unsigned (*HXAudioPlaybackCallback)(void* owner, HXAudioBufferC buffer);
typedef void (*HXAudioRestartCallback)(void* owner);

struct HXAudioDeviceCImpl;

// First member of every implementation object.
typedef struct HXAudioDeviceC {
  int32_t sampleRate;
  int32_t playbackDataMode;  // AudioDevicePlaybackDataRequestMode
  HXAudioRecordingCallback recordingCallback;
  HXAudioPlaybackCallback playbackCallback;
  HXAudioRestartCallback restartCallback;
  const struct HXAudioDeviceCImpl* table;
} HXAudioDeviceC;

// The device function table; entries 6 (restart) and 7 (sendPlaybackData)
// may be null, every other entry is required.
typedef struct HXAudioDeviceCImpl {
  HXAudioDeviceC* (*createObject)(void* owner);                                        // 0
  void (*destroyObject)(HXAudioDeviceC* header);                                       // 1
  bool (*createDevice)(HXAudioDeviceC* header, int32_t sampleRate);                    // 2
  bool (*createDeviceByName)(HXAudioDeviceC* header, int32_t sampleRate, bool input,   // 3
                             const char* name);
  void (*start)(HXAudioDeviceC* header, void* owner);                                  // 4
  void (*stop)(HXAudioDeviceC* header);                                                // 5
  void (*restart)(HXAudioDeviceC* header, void* owner);                                // 6
  bool (*sendPlaybackData)(HXAudioDeviceC* header, HXAudioBufferC buffer);             // 7
  bool (*isRunning)(HXAudioDeviceC* header);                                           // 8
  void (*getMicrophone)(HXAudioDeviceRecord* record);                                  // 9
  void (*getMicrophoneList)(HXAudioDeviceRecord** list, int32_t* count);               // 10
  void (*setMicrophone)(const HXAudioDeviceRecord* record);                            // 11
  int32_t (*getMicrophoneVolume)(void);                                                // 12
  void (*setMicrophoneVolume)(HXAudioDeviceC* header, int32_t volume);                 // 13
  void (*getSpeaker)(HXAudioDeviceRecord* record);                                     // 14
  void (*getSpeakerList)(HXAudioDeviceRecord** list, int32_t* count);                  // 15
  void (*getSpeakerList2)(HXAudioDeviceRecord** list, int32_t* count);                 // 16
  void (*setSpeaker)(const HXAudioDeviceRecord* record);                               // 17
  int32_t (*getSpeakerVolume)(void);                                                   // 18
  void (*setSpeakerVolume)(HXAudioDeviceC* header, int32_t volume);                    // 19
  void (*updateDeviceInfo)(void);                                                      // 20
} HXAudioDeviceCImpl;

// Copies the table into the process-wide installed table. False, and nothing
// installed, when an entry other than restart and sendPlaybackData is null.
HX_EXPORT bool setHXAudioDeviceCImpl(const HXAudioDeviceCImpl* table);

// The process-wide do-nothing table: opens succeed, lists are empty.
HX_EXPORT HXAudioDeviceCImpl* getNoopImpl(void);

#ifdef __cplusplus
}
#endif
