#pragma once
// Saving a BGRA picture as a PNG or JPEG file, scaled to a target size.
#include <cstdint>
#include <string>

#include "ffmpeg_native/HXVideoImageBuffer.h"

enum ImageContainer : int {
  ImageContainer_Png = 0,
  ImageContainer_Jpeg = 1,
};

// path (UTF-8, longer than 4 characters): ".png" in any case chooses PNG,
// anything else JPEG. pixels: BGRA rows of source width x 4 bytes.
bool SaveImageFile(const std::string& path, const HXVideoSize& target, const HXVideoSize& source,
                   const uint8_t* pixels);
// pixelFormat must be 28 (BGRA). Scaling is bicubic.
bool SaveImage(const std::string& path, const HXVideoSize& target, const HXVideoSize& source, const uint8_t* pixels,
               int stride, ImageContainer container, int pixelFormat);
