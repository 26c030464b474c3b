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
</TS>
