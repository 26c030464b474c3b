#pragma once
// The class window's board area with its palette on the left, in a window
// of its own; the role and the drawing right are the window's properties.
// The board palette test and the member program's palette window load it
// with their board's place and size:
//
//   component.setData(wbpalette::hostQml(QPoint(100, 20), 600, 450, wbid).toUtf8(),
//                     QUrl::fromLocalFile(QORLEN_QML_DIR "/whiteboard/host.qml"));
#include <QPoint>
#include <QString>

namespace wbpalette {

inline QString hostQml(QPoint boardAt, int width, int height, int wbid) {
  static const char* kHost = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: host
    width: %1 + %3 + 60; height: %2 + %4 + 30; visible: true; color: "#1b1e23"
    property int role: 1
    property bool hasRight: true
    Rectangle {
        x: %1; y: %2; width: %3; height: %4
        color: "white"
    }
    QLBoardArea {
        objectName: "area"
        x: %1; y: %2; width: %3; height: %4
        wbid: %5
        pageCount: 3
        role: host.role
        hasRight: host.hasRight
    }
}
)";
  return QString::fromUtf8(kHost).arg(boardAt.x()).arg(boardAt.y()).arg(width).arg(height).arg(wbid);
}

}  // namespace wbpalette
