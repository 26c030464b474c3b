import QtQuick 2.15
import QtQuick.Window 2.15
import QmlOpenglItem 1.0
import "classauth"
import "common"

// The window shown while the screen is shared. At every member but the one
// sharing, it shows the shared screen (empty until its first picture); the
// sharer's own screen is not drawn back to it: the sharer sees the bar that
// says what is shared, for how long, and stops it.
RouteWindow {
    id: shareWnd
    objectName: "shareScreenWindow"
    routeName: "desktopSharing"
    flags: Qt.FramelessWindowHint | Qt.Window
    color: Theme.stage
    title: typeof appController !== "undefined" && appController ? appController.shareScreenWindowTitle
                                                                   : qlBrandConfig.product

    readonly property var classCtl: typeof appController !== "undefined" && appController
                                    ? appController.classManCtlController : null
    readonly property string shareUid: classCtl && classCtl.shareScreenDataItem ? classCtl.shareScreenDataItem.uid : ""
    readonly property bool sharedBySelf: typeof appController !== "undefined" && appController
                                         && appController.screenShareController
                                         ? appController.screenShareController.isStartBySelf : false
    // The sharer's bar takes the product name's place.
    titleText: sharedBySelf ? "" : qlBrandConfig.product
    readonly property var share: typeof appController !== "undefined" && appController
                                 ? appController.screenShareController : null
    property int shareFramesShown: 0
    property int shareTokensDropped: 0

    Rectangle {
        id: shareView
        objectName: "shareVideo"
        visible: shareWnd.shareUid !== "" && !shareWnd.sharedBySelf
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingHuge
        anchors.topMargin: Theme.topBarHeight + Theme.spacingLarge
        anchors.rightMargin: Theme.spacingHuge
        anchors.bottomMargin: Theme.spacingHuge
        color: Theme.tileBackground
        QmlOpenglItem {
            id: shareVideo
            anchors.fill: parent
        }
    }

    // The share's pictures (the members' go back through the class window).
    Connections {
        target: typeof viewModel !== "undefined" ? viewModel : null
        ignoreUnknownSignals: true
        function onVideoComingToDesktop(rotation, mirrored, frametoken, width, height, uid) {
            if (String(uid).indexOf("809") !== 0) return
            if (shareView.visible && String(uid) === shareWnd.shareUid
                    && shareVideo.deliverFrame(rotation, mirrored, frametoken, width, height) >= 0) {
                shareWnd.shareFramesShown++
                return
            }
            viewModel.dropFrame(frametoken)
            shareWnd.shareTokensDropped++
        }
    }

    // Where videos are shown, for the media library: the share when drawn,
    // else listed as not displayed, as are the members' tiles (otherUids),
    // so that no stream this client follows is stopped.
    function displayedUsersInfo(otherUids) {
        var shown = []
        var hidden = otherUids ? otherUids.slice() : []
        if (shareUid !== "") {
            if (shareView.visible && shareView.width > 0 && shareView.height > 0) {
                var p = shareView.mapToItem(null, 0, 0)
                shown.push({ "uid": shareUid, "x": Math.round(p.x), "y": Math.round(p.y),
                             "w": Math.round(shareView.width), "h": Math.round(shareView.height) })
            } else {
                hidden.push(shareUid)
            }
        }
        return { "displayedUsers": shown, "willnotdisplayUsers": hidden }
    }

    QLShareBar {
        objectName: "shareBar"
        visible: shareWnd.sharedBySelf
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Theme.spacingSmall
        width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingSmall)
        share: shareWnd.share
        z: 2
    }

    QLClassInnerNotifies {
        objectName: "classInnerNotifies"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: Theme.spacingHuge
        anchors.topMargin: Theme.topBarHeight + Theme.spacingLarge
        z: 1
        notifiesMgr: typeof appController !== "undefined" && appController ? appController.classInnerNotifiesMgr || null
                                                                            : null
    }
}
