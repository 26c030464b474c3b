import QtQuick 2.15
import "common"

// The settings window's about section: the product and the version that
// runs, and a check for a newer one (an offer opens its own window; no
// newer version, or no answer, is said here).
Column {
    id: about
    objectName: "aboutPage"
    spacing: Theme.spacingMedium
    // "", "checking", "latest" or "failed"
    property string check: ""

    QLText {
        objectName: "aboutProduct"
        font.pixelSize: Theme.fontTitle
        font.bold: true
        text: qlBrandConfig.product
    }
    QLText {
        objectName: "aboutVersion"
        color: Theme.textSecondary
        text: qsTr("版本 %1").arg(qlApp.versionName)
    }
    QLButton {
        objectName: "checkUpdateButton"
        enabled: about.check !== "checking"
        tip: about.check === "checking" ? qsTr("正在检查更新") : ""
        text: qsTr("检查更新")
        onClicked: {
            about.check = "checking"
            noAnswer.restart()
            appController.requestCheckAppUpgrade(true, true)
        }
    }
    QLText {
        objectName: "checkUpdateResult"
        visible: about.check !== ""
        color: about.check === "failed" ? Theme.danger : Theme.textSecondary
        text: about.check === "checking" ? qsTr("正在检查更新…")
            : about.check === "latest" ? qsTr("已是最新版本")
            : about.check === "failed" ? qsTr("检查更新失败，请稍后重试") : ""
    }

    // The server's answer; a failed request brings none.
    Timer {
        id: noAnswer
        interval: 15000
        onTriggered: if (about.check === "checking") about.check = "failed"
    }
    Connections {
        target: appController
        ignoreUnknownSignals: true
        function onUpgradeInfoResponsed(bNeedUpdate, bForceUpdate, bShow, qsUpdateText, qsNewVersion) {
            if (about.check !== "checking") return
            noAnswer.stop()
            about.check = bNeedUpdate ? "" : "latest"
        }
    }
}
