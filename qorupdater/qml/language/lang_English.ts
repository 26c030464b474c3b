<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QLUpdateWnd</name>
    <message>
        <source>检测到新版本V%1，更新可用。</source>
        <translation>New version %1 detected, update.</translation>
    </message>
    <message>
        <source>当前版本号:V%1</source>
        <translation>Current version: V%1</translation>
    </message>
    <message>
        <source>更新内容:</source>
        <translation>Release notes:</translation>
    </message>
    <message>
        <source>正在下载</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>下载已取消</source>
        <translation>Download canceled</translation>
    </message>
    <message>
        <source>解压失败</source>
        <translation>Extract failed</translation>
    </message>
    <message>
        <source>校验失败</source>
        <translation>Check failed</translation>
    </message>
    <message>
        <source>正在快速安装</source>
        <translation>Quick installation in progress</translation>
    </message>
    <message>
        <source>安装失败</source>
        <translation>Install failed</translation>
    </message>
    <message>
        <source>安装成功</source>
        <translation>Install successfully</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Redownload</translation>
    </message>
    <message>
        <source>您确认要退出更新？</source>
        <translation>Exit the update?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>升级成功</source>
        <translation>Upgrade successfully</translation>
    </message>
    <message>
        <source>立即体验</source>
        <translation>Experience Now</translation>
    </message>
    <message>
        <source>启动失败，将执行恢复操作</source>
        <translation>Start failed, will perform recovery operation</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
</context>
<context>
    <name>QLUpdateMsgBox</name>
    <message>
        <source>提示</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QLUpdateApplication</name>
    <message>
        <source>1.0.0.1</source>
        <translation>1.0.0.1</translation>
    </message>
</context>
</TS>
