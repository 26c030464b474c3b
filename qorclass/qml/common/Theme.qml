pragma Singleton
import QtQuick 2.15

// The client's look in one place: every colour, size, radius, font and
// duration the windows use. Views take their values from here and write no
// literals of their own.
QtObject {
    id: theme

    // ---- Fonts
    // A family that holds the Chinese texts too; the first one installed
    // wins, the system's default family last.
    readonly property var fontCandidates: ["Microsoft YaHei", "Noto Sans CJK SC", "PingFang SC", "Source Han Sans SC",
        "WenQuanYi Micro Hei"]
    readonly property string fontFamily: {
        var have = Qt.fontFamilies()
        for (var i = 0; i < fontCandidates.length; ++i)
            if (have.indexOf(fontCandidates[i]) >= 0) return fontCandidates[i]
        return Qt.application.font.family
    }
    readonly property string iconFontFamily: "Material Icons"
    readonly property int fontCaption: 12
    readonly property int fontBody: 14
    readonly property int fontSubtitle: 16
    readonly property int fontTitle: 20
    readonly property int fontHeadline: 28
    readonly property int iconSmall: 16
    readonly property int iconMedium: 22
    readonly property int iconLarge: 28

    // ---- Colours
    // Light surfaces: home, login, dialogs, the side panel.
    readonly property color background: "#f4f6f9"
    readonly property color surface: "#ffffff"
    readonly property color surfaceAlt: "#eef1f5"
    readonly property color surfaceHover: "#e3e8ef"
    readonly property color border: "#d9dee6"
    readonly property color textPrimary: "#1f2933"
    readonly property color textSecondary: "#5b6775"
    readonly property color textDisabled: "#9aa5b1"
    readonly property color textOnAccent: "#ffffff"
    readonly property color accent: "#1f6fd6"
    readonly property color accentHover: "#2b7de6"
    readonly property color accentPressed: "#1858ab"
    readonly property color accentSoft: "#dbe8fb"
    readonly property color danger: "#d64545"
    readonly property color dangerPressed: "#b23434"
    readonly property color success: "#2f9e44"
    readonly property color warning: "#e8a317"
    readonly property color speaking: "#3ddc84"
    readonly property color scrim: "#80101418"
    // Dark surfaces: the class window's bars and video stage.
    readonly property color stage: "#1b1e23"
    readonly property color stageBar: "#263238"
    readonly property color stageRaised: "#2e333b"
    readonly property color stageHover: "#3a404a"
    readonly property color stagePressed: "#4a515d"
    readonly property color stageText: "#eef1f5"
    readonly property color stageTextSecondary: "#a7b0bc"
    readonly property color stageTextDisabled: "#6b7380"
    readonly property color tileBackground: "#2a2f37"
    readonly property color tileLabel: "#b3101418"
    readonly property color board: "#ffffff"
    readonly property color toast: "#e6262a30"
    // The icons of the notices beside the board, one per message type: raised
    // hand, teacher in, teacher out, counted hands, blackboard on, blackboard
    // off, join applications; the last one for a type not known.
    readonly property var noticeIconColors: ["#fb8c00", "#43a047", "#757575", "#fb8c00", "#1e88e5", "#546e7a", "#8e24aa",
        "#9e9e9e"]
    // Avatar circles: a member keeps its colour (picked by its name).
    readonly property var avatarColors: ["#5c6bc0", "#26a69a", "#ef6c00", "#8e24aa", "#3949ab", "#00897b", "#6d4c41",
        "#c2185b"]

    // ---- Sizes
    readonly property int spacingTiny: 4
    readonly property int spacingSmall: 8
    readonly property int spacingMedium: 12
    readonly property int spacingLarge: 16
    readonly property int spacingHuge: 24
    readonly property int radiusSmall: 4
    readonly property int radiusMedium: 8
    readonly property int radiusLarge: 12
    readonly property int controlHeight: 36
    readonly property int fieldWidth: 320
    readonly property int buttonMinWidth: 88
    readonly property int iconButtonSize: 40
    readonly property int barButtonSize: 44
    readonly property int topBarHeight: 48
    readonly property int bottomBarHeight: 64
    readonly property int sidePanelWidth: 320
    readonly property int tabBarHeight: 40
    readonly property int rowHeight: 48
    readonly property int avatarSmall: 32
    readonly property int avatarLarge: 56
    readonly property int avatarProfile: 96
    readonly property int badgeHeight: 18
    readonly property int speakingRing: 3
    readonly property int borderWidth: 1
    readonly property int indicatorWidth: 2
    readonly property int dialogWidth: 400
    readonly property int clockWidth: 280
    readonly property int recordDot: 10
    readonly property int shareThumbWidth: 240
    readonly property int toastHeight: 44
    readonly property int menuWidth: 200
    // Notices across the top of the class window.
    readonly property int bannerWidth: 720
    readonly property int noticeWidth: 200
    readonly property int noticeIcon: 20
    // A class's QR invitation: half the picture's size, so that each module
    // stays whole pixels.
    readonly property int qrCodeSize: 120
    readonly property int tileMinWidth: 160
    readonly property int stripHeight: 150
    // The strip's share of the middle's height on large windows.
    readonly property real stripShare: 0.22
    // Video tiles keep the camera's shape.
    readonly property real tileAspect: 16 / 9
    // The share of a tile's height at its top and bottom kept free of
    // labels.
    readonly property real tileEdgeShare: 0.1
    readonly property int minWindowWidth: 1280
    readonly property int minWindowHeight: 720
    readonly property int loginWidth: 960
    readonly property int loginHeight: 600
    readonly property int homeWidth: 1280
    readonly property int homeHeight: 720
    // Windows of the class tools.
    readonly property int toolWidth: 480
    readonly property int toolHeight: 360
    readonly property int playbackWidth: 960
    readonly property int playbackHeight: 600
    readonly property int cloudDiskWidth: 960
    readonly property int cloudDiskHeight: 640
    readonly property int coursewareWidth: 640
    readonly property int coursewareHeight: 420
    readonly property int settingsWidth: 672
    readonly property int settingsHeight: 600

    // ---- Durations (ms)
    readonly property int durationFast: 120
    readonly property int durationNormal: 200
    readonly property int toastDuration: 2500
    readonly property int tooltipDelay: 500

    // ---- Icons (glyphs of the icon font)
    readonly property QtObject icons: QtObject {
        readonly property string mic: "\ue029"
        readonly property string micOff: "\ue02b"
        readonly property string camera: "\ue04b"
        readonly property string cameraOff: "\ue04c"
        readonly property string speaker: "\ue050"
        readonly property string share: "\ue0e2"
        readonly property string record: "\ue061"
        readonly property string settings: "\ue8b8"
        readonly property string leave: "\ue879"
        readonly property string endClass: "\ue0b1"
        readonly property string members: "\ue7fb"
        readonly property string chat: "\ue0b7"
        readonly property string hand: "\ue925"
        readonly property string tools: "\ue869"
        readonly property string boardTools: "\ue3ae"
        readonly property string rooms: "\ueb4f"
        readonly property string signal: "\ue202"
        readonly property string close: "\ue5cd"
        readonly property string check: "\ue5ca"
        readonly property string more: "\ue5d4"
        readonly property string star: "\ue838"
        readonly property string edit: "\ue3c9"
        readonly property string error: "\ue000"
        readonly property string info: "\ue88e"
        readonly property string warning: "\ue002"
        readonly property string back: "\ue5c4"
        readonly property string person: "\ue7fd"
        readonly property string schedule: "\ue8b5"
        readonly property string add: "\ue145"
        readonly property string language: "\ue894"
        readonly property string invite: "\ue174"
        readonly property string school: "\ue80c"
        readonly property string timer: "\ue425"
        readonly property string visibility: "\ue8f4"
        readonly property string visibilityOff: "\ue8f5"
        readonly property string screen: "\ue30c"
        readonly property string window: "\ue069"
        readonly property string folder: "\ue2c8"
        readonly property string upload: "\ue2c3"
        readonly property string play: "\ue037"
        readonly property string pause: "\ue034"
        readonly property string volume: "\ue050"
        readonly property string music: "\ue405"
        readonly property string movie: "\ue02c"
    }
}
