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
</TS>
