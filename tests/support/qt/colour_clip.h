#pragma once
// Short media files whose picture tells the time, made with the ffmpeg
// program: red for the first second, green for the second, blue for the
// third (160x120 at 25 pictures a second, MPEG-4 with key pictures only at
// 0 s and 2 s, so a seek into the second second starts decoding at a red
// picture), with a 600 Hz tone or without sound; a tone alone; and damaged
// copies of them.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

namespace qortest {

enum class Hue { Absent, Red, Green, Blue, Other };

inline std::string hueName(Hue h) {
  switch (h) {
    case Hue::Absent: return "none";
    case Hue::Red: return "red";
    case Hue::Green: return "green";
    case Hue::Blue: return "blue";
    case Hue::Other: return "other";
  }
  return "?";
}

inline Hue hueOf(const QColor& c) {
  const int r = c.red(), g = c.green(), b = c.blue();
  if (r > 180 && g < 80 && b < 80) return Hue::Red;
  if (g > 180 && r < 80 && b < 80) return Hue::Green;
  if (b > 180 && r < 80 && g < 80) return Hue::Blue;
  return Hue::Other;
}

inline Hue hueAt(const QImage& image) {
  return image.isNull() ? Hue::Absent : hueOf(image.pixelColor(image.width() / 2, image.height() / 2));
}

// The colour clip's picture at a time (ms).
inline Hue clipHueAt(int ms) { return ms < 1000 ? Hue::Red : ms < 2000 ? Hue::Green : Hue::Blue; }

enum class ClipKind { PictureAndSound, PictureOnly, SoundOnly };

// Writes the clip to `file` (its name's extension picks the container);
// false when ffmpeg fails.
inline bool makeColourClip(const QString& file, ClipKind kind, bool indexFirst = false) {
  QStringList args{"-v", "error", "-y"};
  if (kind != ClipKind::SoundOnly) {
    args << "-f" << "lavfi" << "-i" << "color=c=red:s=160x120:r=25:d=3";
  }
  if (kind != ClipKind::PictureOnly) {
    args << "-f" << "lavfi" << "-i" << "sine=frequency=600:sample_rate=44100:duration=3";
  }
  if (kind != ClipKind::SoundOnly) {
    args << "-vf"
         << "drawbox=x=0:y=0:w=iw:h=ih:color=lime:t=fill:enable='gte(t,1)',"
            "drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='gte(t,2)'"
         << "-c:v" << "mpeg4" << "-q:v" << "3" << "-g" << "50" << "-sc_threshold" << "1000000000";
  }
  if (kind == ClipKind::PictureAndSound) args << "-c:a" << "aac" << "-shortest";
  if (indexFirst) args << "-movflags" << "+faststart";
  args << file;
  return QProcess::execute("ffmpeg", args) == 0;
}

// The first `share` of a file's bytes, written to `to`.
inline bool writeCutCopy(const QString& from, const QString& to, double share) {
  QFile in(from), out(to);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
  const QByteArray all = in.readAll();
  return out.write(all.left(static_cast<int>(all.size() * share))) > 0;
}

}  // namespace qortest
