#pragma once
// Enumerations of the video engine's settings, shared with the camera
// capture and the virtual background.
#include <cstdint>

// Capture size presets: 1 = 320x240, 4 = 848x480, 5 = 1280x720,
// 6 = 1920x1080, 7 = 3840x2160 (0 = none of these).
enum ZRMCallVideoPreset : int32_t {};
// 1 and 2 are the two selectable camera positions.
enum ZRMVideoCameraPosition : int32_t {};
enum ZRMVideoOrientation : int32_t {};
// 1 selects the key-colour filter; any other value no filter.
enum VirtualBackgroundAlgorithm : int32_t {};
