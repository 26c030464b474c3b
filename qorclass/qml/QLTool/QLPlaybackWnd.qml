import QtQuick 2.15
import QtQuick.Window 2.15

// The video playback tool window; hidden until a class tool opens it.
Window {
    objectName: "playbackWindow"
    transientParent: null
    width: 960
    height: 600
    visible: false
    color: "#4e342e"
    title: qlBrandConfig.product
}
