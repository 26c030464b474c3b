import QtQuick 2.15

// The user centre: the user's avatar and nickname from the login manager,
// with the profile operations (nickname change, a new avatar from a local
// picture, red points, leaving the school). The avatar image is drawn at
// (16, 16), 96 x 96.
Rectangle {
    id: centre
    objectName: "userCentre"
    property var loginMgr: null
    // The picture the avatar editor would frame; the whole picture, unzoomed.
    property string pickedAvatar: ""
    property string lastMessage: ""
    width: 360
    height: 240
    color: "#ffffff"

    Rectangle {
        id: avatarFrame
        x: 16
        y: 16
        width: 96
        height: 96
        color: "#eeeeee"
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
            width: 10
            height: 10
            radius: 5
            color: "#e53935"
        }
    }

    Text {
        id: nickname
        objectName: "nickname"
        x: 128
        y: 24
        font.pixelSize: 18
        color: "#202020"
        text: loginMgr ? loginMgr.nickname : ""
    }
    Text {
        objectName: "school"
        x: 128
        y: 56
        font.pixelSize: 14
        color: "#606060"
        text: loginMgr ? loginMgr.schoolName : ""
    }

    Rectangle {
        x: 16
        y: 128
        width: 200
        height: 28
        border.color: "#c0c0c0"
        TextInput {
            id: nicknameInput
            objectName: "nicknameInput"
            anchors.fill: parent
            anchors.margins: 4
            font.pixelSize: 14
        }
    }

    component Action: Rectangle {
        property alias label: caption.text
        signal clicked()
        width: 100
        height: 28
        radius: 4
        color: "#1e63d6"
        Text {
            id: caption
            anchors.centerIn: parent
            color: "#ffffff"
            font.pixelSize: 13
        }
        MouseArea { anchors.fill: parent; onClicked: parent.clicked() }
    }

    Action {
        objectName: "saveNickname"
        x: 228; y: 128
        label: qsTr("修改昵称")
        onClicked: if (loginMgr && nicknameInput.text.length > 0) loginMgr.modifyNickname(nicknameInput.text)
    }
    Action {
        objectName: "changeAvatar"
        x: 16; y: 168
        label: qsTr("更换头像")
        onClicked: if (loginMgr && pickedAvatar.length > 0) loginMgr.checkAvatarFile(pickedAvatar)
    }
    Action {
        objectName: "leaveSchool"
        x: 124; y: 168
        label: qsTr("退出学校")
        onClicked: if (loginMgr) loginMgr.requestUnbindSchool()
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
            centre.lastMessage = strMsg
            // The middle square of the picture, unzoomed.
            var w = picked.sourceSize.width, h = picked.sourceSize.height
            if (bResult && w > 0 && h > 0)
                loginMgr.modifyAvatarWithLocalFile(pickedAvatar, 1, 0.5, 0.5, w, h, Math.min(w, h))
        }
        function onModifyNicknameResponse(status) {
            centre.lastMessage = status === 200 ? "" : loginMgr.errorCodeToText(status)
        }
    }

    Component.onCompleted: if (loginMgr) loginMgr.requestDisplayRedPoint()
}
