<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>main</name>
    <message>
        <source>Starting</source>
        <translation>启动中</translation>
    </message>
</context>
<context>
    <name>QLLoginWnd</name>
    <message>
        <source>登录</source>
        <translation>登录</translation>
    </message>
</context>
</TS>
