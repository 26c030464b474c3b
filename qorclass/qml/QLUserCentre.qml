import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import "common"

// The user centre: the user's avatar and nickname from the login manager,
// with the profile operations (nickname change, a new avatar from a local
// picture, leaving the school) and the account security window. What the
// server answers is said under the buttons. The avatar image is drawn at (16, 16), 96 x 96.
Rectangle {
    id: centre
    objectName: "userCentre"
    property var loginMgr: null
    // The picture the avatar editor would frame; the whole picture, unzoomed.
    property string pickedAvatar: ""
    property string lastMessage: ""
    property bool lastFailed: false
    // An avatar upload runs.
    property bool uploading: false
    readonly property bool hasSchool: loginMgr ? loginMgr.schoolName !== "" : false
    width: Theme.dialogWidth
    height: content.y + content.height + Theme.spacingLarge
    color: Theme.surface

    function say(text, failed) {
        lastMessage = text
        lastFailed = failed
    }
    property var securityWindow: null
    function openSecurity() {
        if (!securityWindow) {
            var comp = Qt.createComponent("QLAccountSecurityWnd.qml")
            if (comp.status !== Component.Ready) {
                console.warn("account security failed: " + comp.errorString())
                return null
            }
            securityWindow = comp.createObject(centre)
            if (!securityWindow) return null
        }
        securityWindow.show()
        securityWindow.raise()
        securityWindow.requestActivate()
        return securityWindow
    }
    function saveNickname() {
        var name = nicknameField.text.trim()
        if (!loginMgr) return
        if (name === "") {
            nicknameField.error = qsTr("请输入昵称")
            return
        }
        nicknameField.error = ""
        loginMgr.modifyNickname(name)
    }
    // A picture the file dialog handed back (a file: address).
    function pickAvatar(url) {
        if (!loginMgr) return
        pickedAvatar = "" + url
        uploading = true
        say(qsTr("正在上传头像…"), false)
        loginMgr.checkAvatarFile(pickedAvatar)
    }

    Item {
        id: avatarFrame
        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: Theme.avatarProfile
        height: Theme.avatarProfile
        Rectangle {
            anchors.fill: parent
            color: Theme.surfaceAlt
            visible: avatar.status !== Image.Ready
            QLText {
                anchors.centerIn: parent
                color: Theme.textSecondary
                font.family: Theme.iconFontFamily
                font.pixelSize: Theme.iconLarge
                text: Theme.icons.person
            }
        }
        Image {
            id: avatar
            objectName: "avatar"
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            cache: false
            source: loginMgr ? loginMgr.avatarUrl : ""
        }
        Rectangle {
            objectName: "personRedPoint"
            visible: loginMgr ? loginMgr.hasPersonInfoRedPoint : false
            anchors.right: parent.right
            anchors.top: parent.top
            width: Theme.recordDot
            height: Theme.recordDot
            radius: width / 2
            color: Theme.danger
        }
    }

    Column {
        x: avatarFrame.x + avatarFrame.width + Theme.spacingLarge
        y: avatarFrame.y + Theme.spacingSmall
        width: centre.width - x - Theme.spacingLarge
        spacing: Theme.spacingSmall
        QLText {
            id: nickname
            objectName: "nickname"
            width: parent.width
            font.pixelSize: Theme.fontTitle
            text: loginMgr ? loginMgr.nickname : ""
        }
        QLText {
            objectName: "school"
            width: parent.width
            color: Theme.textSecondary
            text: centre.hasSchool ? loginMgr.schoolName : qsTr("未加入学校")
        }
    }

    Column {
        id: content
        x: Theme.spacingLarge
        y: avatarFrame.y + avatarFrame.height + Theme.spacingLarge
        width: centre.width - 2 * Theme.spacingLarge
        spacing: Theme.spacingMedium

        Row {
            spacing: Theme.spacingSmall
            QLTextField {
                id: nicknameField
                objectName: "nicknameField"
                width: content.width - saveNickname.width - Theme.spacingSmall
                placeholderText: qsTr("新昵称")
                maximumLength: 32
                onAccepted: centre.saveNickname()
            }
            QLButton {
                id: saveNickname
                objectName: "saveNickname"
                primary: true
                text: qsTr("修改昵称")
                onClicked: centre.saveNickname()
            }
        }
        Row {
            spacing: Theme.spacingSmall
            QLButton {
                objectName: "changeAvatar"
                text: qsTr("更换头像")
                enabled: !centre.uploading
                tip: centre.uploading ? qsTr("正在上传头像") : ""
                onClicked: avatarDialog.open()
            }
            QLButton {
                objectName: "leaveSchool"
                danger: centre.hasSchool
                enabled: centre.hasSchool
                tip: centre.hasSchool ? "" : qsTr("还没有加入学校")
                text: qsTr("退出学校")
                onClicked: leaveSchoolDialog.open()
            }
            QLButton {
                objectName: "accountSecurityButton"
                text: qsTr("账号安全")
                onClicked: centre.openSecurity()
            }
        }
        QLText {
            objectName: "userCentreMessage"
            width: content.width
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: centre.lastFailed ? Theme.danger : Theme.success
            text: centre.lastMessage
        }
    }

    QLDialog {
        id: leaveSchoolDialog
        objectName: "leaveSchoolDialog"
        title: qsTr("退出学校")
        text: qsTr("退出后将看不到学校的课程。确定退出吗？")
        acceptText: qsTr("退出学校")
        destructive: true
        onAccepted: if (loginMgr) loginMgr.requestUnbindSchool()
    }

    Platform.FileDialog {
        id: avatarDialog
        title: qsTr("选择头像图片")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: [qsTr("图片 (*.png *.jpg *.jpeg *.bmp)")]
        onAccepted: centre.pickAvatar(avatarDialog.file)
    }

    // The picked file's size, for framing the whole of it.
    Image {
        id: picked
        visible: false
        source: pickedAvatar.length > 0 ? pickedAvatar : ""
    }

    Connections {
        target: loginMgr
        ignoreUnknownSignals: true
        function onCheckAvatarLocalResponse(strMsg, bResult) {
            // The middle square of the picture, unzoomed.
            var w = picked.sourceSize.width, h = picked.sourceSize.height
            if (!bResult) {
                centre.uploading = false
                centre.say(strMsg, true)
            } else if (w > 0 && h > 0) {
                loginMgr.modifyAvatarWithLocalFile(pickedAvatar, 1, 0.5, 0.5, w, h, Math.min(w, h))
            } else {
                centre.uploading = false
                centre.say(qsTr("无法读取这张图片"), true)
            }
        }
        function onModifyAvatarLocalResponse(iStatus) {
            centre.uploading = false
            if (iStatus === 200) centre.say(qsTr("头像已更新"), false)
            else if (iStatus < 0) centre.say(qsTr("无法读取这张图片"), true)
            else centre.say(loginMgr.errorCodeToText(iStatus), true)
        }
        function onModifyNicknameResponse(status) {
            if (status === 200) {
                nicknameField.text = ""
                centre.say(qsTr("昵称已修改"), false)
            } else {
                centre.say(loginMgr.errorCodeToText(status), true)
            }
        }
        function onUnbindSchoolResponse(status) {
            if (status === 200) centre.say(qsTr("已退出学校"), false)
            else centre.say(loginMgr.errorCodeToText(status), true)
        }
    }

    Component.onCompleted: if (loginMgr) loginMgr.requestDisplayRedPoint()
}
