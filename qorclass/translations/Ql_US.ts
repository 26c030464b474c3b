<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>main</name>
    <message>
        <source>Starting</source>
        <translation>Starting</translation>
    </message>
</context>
<context>
    <name>QLClassroomConfigManager</name>
    <message>
        <source>标清</source>
        <translation>480P</translation>
    </message>
    <message>
        <source>高清</source>
        <translation>720P</translation>
    </message>
    <message>
        <source>全高清</source>
        <translation>1080P</translation>
    </message>
    <message>
        <source>横屏</source>
        <translation>Horizontal</translation>
    </message>
    <message>
        <source>清晰人声</source>
        <translation>Clear Vocal</translation>
    </message>
    <message>
        <source>高保真乐声</source>
        <translation>Vocal Music</translation>
    </message>
</context>
<context>
    <name>QLLoginWnd</name>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>QLLoginForm</name>
    <message>
        <source>验证码登录</source>
        <translation>Sign in with code</translation>
    </message>
    <message>
        <source>密码登录</source>
        <translation>Sign in with password</translation>
    </message>
    <message>
        <source>手机号</source>
        <translation>Phone number</translation>
    </message>
    <message>
        <source>验证码</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>手机号或邮箱</source>
        <translation>Phone number or e-mail</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Sign-in failed</translation>
    </message>
</context>
<context>
    <name>QLClassConnectionState</name>
    <message>
        <source>未找到麦克风、扬声器和摄像头：课堂继续，白板可用。请连接设备后在设备设置中选择。</source>
        <translation>No microphone, speaker or camera found: the class goes on, the board works. Connect a device, then choose it in the device settings.</translation>
    </message>
    <message>
        <source>未找到麦克风或扬声器：课堂继续，视频和白板可用。请连接设备后在设备设置中选择。</source>
        <translation>No microphone or speaker found: the class goes on with video and the board. Connect a device, then choose it in the device settings.</translation>
    </message>
    <message>
        <source>未找到摄像头：课堂继续，其他人看不到您的画面。请连接摄像头后在设备设置中选择。</source>
        <translation>No camera found: the class goes on, others do not see you. Connect a camera, then choose it in the device settings.</translation>
    </message>
</context>
<context>
    <name>QLClassManCtlController</name>
    <message>
        <source>无法重新连接到课堂，您已离开教室。请检查网络后重新进入。</source>
        <translation>Could not reconnect to the class, so you have left the classroom. Check your network and join again.</translation>
    </message>
</context>
<context>
    <name>QLReconnectBanner</name>
    <message>
        <source>与课堂的连接已断开，正在重新连接…已等待 %1 秒</source>
        <translation>Connection to the class lost. Reconnecting... %1 s so far</translation>
    </message>
    <message>
        <source>离开课堂</source>
        <translation>Leave class</translation>
    </message>
</context>
<context>
    <name>QLJoinTimeoutDialog</name>
    <message>
        <source>加入课堂超时</source>
        <translation>Joining the class timed out</translation>
    </message>
    <message>
        <source>服务器没有应答，未能加入课堂。请检查网络后重试。</source>
        <translation>The server did not answer, so you could not join the class. Check your network and try again.</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>离开</source>
        <translation>Leave</translation>
    </message>
</context>
<context>
    <name>QLDeviceNotice</name>
    <message>
        <source>设备设置</source>
        <translation>Device settings</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
