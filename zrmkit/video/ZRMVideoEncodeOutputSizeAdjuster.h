#pragma once
// Output size of an outgoing video stream: from the captured size and the
// target bitrate, which size the encoder should produce. Used only from the
// owning session's encoding thread; no lock.
#include <memory>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMVideoEngine;

class HX_EXPORT ZRMVideoEncodeOutputSizeAdjuster {
 public:
  ZRMVideoEncodeOutputSizeAdjuster() = default;
  ZRMVideoEncodeOutputSizeAdjuster(const ZRMVideoEncodeOutputSizeAdjuster&) = default;
  ZRMVideoEncodeOutputSizeAdjuster& operator=(const ZRMVideoEncodeOutputSizeAdjuster&) = default;

  // Keeps a weak reference: the engine owns the sessions that own adjusters.
  virtual void setVideoEngine(std::shared_ptr<ZRMVideoEngine> engine);
  // The size returned by the last calculation; 0 x 0 before the first one.
  virtual HXVideoSize& getLastSize();
  // bitrate in bit/s; the frame rates are there for implementations that
  // weigh them.
  virtual HXVideoSize calculateCurrSize(int width, int height, int bitrate, int frameRate, int targetFrameRate) = 0;
  // Puts a size back, e.g. when the encoder could not switch to the new one.
  virtual void setLastSize(int width, int height);
  virtual void setHalveLargeInput(bool on) = 0;
  virtual void setBitrateLadderEnabled(bool on) = 0;
  virtual ~ZRMVideoEncodeOutputSizeAdjuster();

  // The engine, or empty once it is gone.
  std::shared_ptr<ZRMVideoEngine> getVideoEngine() const { return engine.lock(); }

 protected:
  std::weak_ptr<ZRMVideoEngine> engine;
  HXVideoSize lastSize;
};

// Installed on the engine to make the adjusters of the main (false) and the
// thumbnail (true) stream; without one the engine uses
// DefVideoOutputSizeAdjuster.
using ZRMVideoEncodeOutputSizeAdjusterFactory = std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> (*)(bool isThumb);

// Bitrate ladder on the picture's short side with hysteresis, ignoring small
// reductions, then an optional halving stage for large inputs.
class HX_EXPORT DefVideoOutputSizeAdjuster : public ZRMVideoEncodeOutputSizeAdjuster {
 public:
  // isThumb is accepted for the factory's sake; both streams behave alike.
  explicit DefVideoOutputSizeAdjuster(bool isThumb = false);
  ~DefVideoOutputSizeAdjuster() override;

  static std::shared_ptr<DefVideoOutputSizeAdjuster> create(bool isThumb);

  // Stores the result in lastSize (except where a halved stream keeps it)
  // and returns it. The frame-rate arguments are not used.
  HXVideoSize calculateCurrSize(int width, int height, int bitrate, int frameRate, int targetFrameRate) override;
  void setHalveLargeInput(bool on) override { halveLargeInput = on; }
  void setBitrateLadderEnabled(bool on) override { bitrateLadderEnabled = on; }

  bool isHalveLargeInput() const { return halveLargeInput; }
  bool isBitrateLadderEnabled() const { return bitrateLadderEnabled; }

  struct Rung {
    int shortSide;
    int lower;  // bit/s: a stream above the rung drops to it below this
    int upper;  // bit/s: a stream at or below the rung leaves it from this
  };
  // The rungs for a picture (16:9 or not), lowest first; count is 4 for a
  // short side of 600 or more, else 1.
  static const Rung* rungsFor(bool is169, int shortSide, int* count);

 private:
  HXVideoSize ladder(int width, int height, int bitrate);
  bool halveLargeInput = false;
  bool bitrateLadderEnabled = true;
};
