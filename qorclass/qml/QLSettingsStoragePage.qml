import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import "common"

// The settings window's storage section: the folder that screenshots and
// recordings go to, shown, opened, and chosen anew.
Column {
    id: storage
    objectName: "storagePage"
    spacing: Theme.spacingLarge
    property string folder: qlSettings.currentFolder(false)

    // A folder the dialog handed back (a file: address).
    function choose(url) {
        var path = decodeURIComponent(("" + url).replace(/^file:\/\//, ""))
        if (path === "") return
        qlSettings.setStorageFolder(path)
        folder = qlSettings.currentFolder(false)
    }

    QLText { text: qsTr("截图和录制文件保存在") }
    QLText {
        objectName: "storageFolder"
        width: storage.width
        color: Theme.textSecondary
        elide: Text.ElideMiddle
        text: storage.folder
    }
    Row {
        spacing: Theme.spacingMedium
        QLButton {
            objectName: "chooseFolderButton"
            primary: true
            text: qsTr("更改文件夹")
            onClicked: folderDialog.open()
        }
        QLButton {
            objectName: "openFolderButton"
            text: qsTr("打开文件夹")
            onClicked: storage.folder = qlSettings.currentFolder(true)
        }
    }

    Platform.FolderDialog {
        id: folderDialog
        title: qsTr("选择保存文件夹")
        folder: "file://" + qlSettings.latestStorageFolder()
        onAccepted: storage.choose(folderDialog.folder)
    }

    Connections {
        target: qlSettings
        function onStorageFolderChanged() { storage.folder = qlSettings.currentFolder(false) }
    }
}
