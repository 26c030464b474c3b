import QtQuick 2.15
import "common"

// The settings window's about section: the product and the version that
// runs.
Column {
    objectName: "aboutPage"
    spacing: Theme.spacingMedium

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
}
