<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
    <context>
        <name>ClassViewModel</name>
        <message>
            <source>00:00</source>
            <translation>00:00</translation>
        </message>
        <message>
            <source>已开课</source>
            <translation>In class</translation>
        </message>
        <message>
            <source>备课中</source>
            <translation>Preparing</translation>
        </message>
        <message>
            <source>拖堂中</source>
            <translation>Overtime</translation>
        </message>
        <message>
            <source>%1:%2:%3</source>
            <translation>%1:%2:%3</translation>
        </message>
        <message>
            <source>%1:%2</source>
            <translation>%1:%2</translation>
        </message>
    </context>
    <context>
        <name>DeviceManager</name>
        <message>
            <source>系统默认</source>
            <translation>System default</translation>
        </message>
        <message>
            <source>未知</source>
            <translation>Unknown</translation>
        </message>
        <message>
            <source>总容量为%1GB(剩余%2GB可用)</source>
            <translation>Total %1 GB (%2 GB free)</translation>
        </message>
        <message>
            <source>未统计</source>
            <translation>Not counted</translation>
        </message>
    </context>
    <context>
        <name>QLAppController</name>
        <message>
            <source>教室未到开放时间，请于%1之后重试。</source>
            <translation>The classroom is not open yet. Please try again after %1.</translation>
        </message>
        <message>
            <source>网络异常,请稍后重试</source>
            <translation>Network error. Please try again later.</translation>
        </message>
        <message>
            <source>教室已关闭</source>
            <translation>The classroom is closed</translation>
        </message>
        <message>
            <source>听课码不存在</source>
            <translation>This class code does not exist</translation>
        </message>
        <message>
            <source>创建体验课堂失败</source>
            <translation>Could not create the trial class</translation>
        </message>
        <message>
            <source>登录失败，请重试。</source>
            <translation>Sign-in failed. Please try again.</translation>
        </message>
        <message>
            <source>MainClass-</source>
            <translation>MainClass-</translation>
        </message>
        <message>
            <source>ShareScreen-</source>
            <translation>ShareScreen-</translation>
        </message>
    </context>
    <context>
        <name>QLAuditSwitchBox</name>
        <message>
            <source>学生加入需要审核</source>
            <translation>Students need approval to join</translation>
        </message>
    </context>
    <context>
        <name>QLAuditWaitingBox</name>
        <message>
            <source>申请被拒绝</source>
            <translation>Your request was declined</translation>
        </message>
        <message>
            <source>教室已关闭</source>
            <translation>The classroom is closed</translation>
        </message>
        <message>
            <source>正在等待老师批准...</source>
            <translation>Waiting for the teacher to let you in...</translation>
        </message>
        <message>
            <source>取消申请</source>
            <translation>Withdraw request</translation>
        </message>
        <message>
            <source>&lt;b&gt;正在等待老师批准，您确认取消申请?&lt;/b&gt;</source>
            <translation>&lt;b&gt;Still waiting for the teacher. Withdraw your request?&lt;/b&gt;</translation>
        </message>
        <message>
            <source>继续等待</source>
            <translation>Keep waiting</translation>
        </message>
    </context>
    <context>
        <name>QLClassApplyList</name>
        <message>
            <source>审核失败，对方已取消申请</source>
            <translation>Could not decide: the request was withdrawn</translation>
        </message>
        <message>
            <source>加入申请(%1)</source>
            <translation>Join requests (%1)</translation>
        </message>
        <message>
            <source>通过</source>
            <translation>Accept</translation>
        </message>
        <message>
            <source>拒绝</source>
            <translation>Decline</translation>
        </message>
        <message>
            <source>暂无加入申请</source>
            <translation>No join requests</translation>
        </message>
        <message>
            <source>全部通过</source>
            <translation>Accept all</translation>
        </message>
        <message>
            <source>全部拒绝</source>
            <translation>Decline all</translation>
        </message>
    </context>
    <context>
        <name>QLClassBottomBar</name>
        <message>
            <source>静音</source>
            <translation>Mute</translation>
        </message>
        <message>
            <source>解除静音</source>
            <translation>Unmute</translation>
        </message>
        <message>
            <source>关闭麦克风</source>
            <translation>Turn the microphone off</translation>
        </message>
        <message>
            <source>打开麦克风</source>
            <translation>Turn the microphone on</translation>
        </message>
        <message>
            <source>麦克风由老师控制</source>
            <translation>The teacher controls your microphone</translation>
        </message>
        <message>
            <source>关闭视频</source>
            <translation>Stop video</translation>
        </message>
        <message>
            <source>开启视频</source>
            <translation>Start video</translation>
        </message>
        <message>
            <source>关闭摄像头</source>
            <translation>Turn the camera off</translation>
        </message>
        <message>
            <source>打开摄像头</source>
            <translation>Turn the camera on</translation>
        </message>
        <message>
            <source>放下</source>
            <translation>Lower hand</translation>
        </message>
        <message>
            <source>举手</source>
            <translation>Raise hand</translation>
        </message>
        <message>
            <source>放下手</source>
            <translation>Lower your hand</translation>
        </message>
        <message>
            <source>举手发言</source>
            <translation>Raise your hand to speak</translation>
        </message>
        <message>
            <source>解除全体静音</source>
            <translation>Unmute all</translation>
        </message>
        <message>
            <source>全体静音</source>
            <translation>Mute all</translation>
        </message>
        <message>
            <source>允许学生打开麦克风</source>
            <translation>Let students turn their microphones on</translation>
        </message>
        <message>
            <source>关闭所有学生的麦克风</source>
            <translation>Turn every student's microphone off</translation>
        </message>
        <message>
            <source>共享屏幕</source>
            <translation>Share</translation>
        </message>
        <message>
            <source>共享屏幕（尚不可用）</source>
            <translation>Share screen (not available yet)</translation>
        </message>
        <message>
            <source>录制</source>
            <translation>Record</translation>
        </message>
        <message>
            <source>录制课堂（尚不可用）</source>
            <translation>Record the class (not available yet)</translation>
        </message>
        <message>
            <source>课堂工具</source>
            <translation>Tools</translation>
        </message>
        <message>
            <source>打开计时器、抢答器等课堂工具</source>
            <translation>Open the countdown, responder and other class tools</translation>
        </message>
        <message>
            <source>画板工具</source>
            <translation>Board</translation>
        </message>
        <message>
            <source>画板工具：老师授权后可用</source>
            <translation>Board tools: available once the teacher lets you draw</translation>
        </message>
        <message>
            <source>画板工具（尚不可用）</source>
            <translation>Board tools (not available yet)</translation>
        </message>
        <message>
            <source>分组讨论</source>
            <translation>Rooms</translation>
        </message>
        <message>
            <source>分组讨论（尚不可用）</source>
            <translation>Breakout rooms (not available yet)</translation>
        </message>
        <message>
            <source>邀请</source>
            <translation>Invite</translation>
        </message>
        <message>
            <source>邀请学生加入课堂</source>
            <translation>Invite students to the class</translation>
        </message>
        <message>
            <source>显示画板工具</source>
            <translation>Show the board tools</translation>
        </message>
        <message>
            <source>隐藏画板工具</source>
            <translation>Hide the board tools</translation>
        </message>
        <message>
            <source>课堂工具（尚不可用）</source>
            <translation>Class tools (not available yet)</translation>
        </message>
        <message>
            <source>共享屏幕时不能分组讨论</source>
            <translation>No breakout room while the screen is shared</translation>
        </message>
        <message>
            <source>停止共享</source>
            <translation>Stop sharing</translation>
        </message>
        <message>
            <source>老师授予画笔权限后可共享屏幕</source>
            <translation>You can share your screen once the teacher gives you the drawing right</translation>
        </message>
        <message>
            <source>其他成员正在共享屏幕</source>
            <translation>Someone else is sharing a screen</translation>
        </message>
        <message>
            <source>停止共享屏幕</source>
            <translation>Stop sharing your screen</translation>
        </message>
        <message>
            <source>选择要共享的屏幕或窗口</source>
            <translation>Choose a screen or window to share</translation>
        </message>
        <message>
            <source>云端录制</source>
            <translation>Cloud recording</translation>
        </message>
        <message>
            <source>停止录制</source>
            <translation>Stop recording</translation>
        </message>
        <message>
            <source>只有老师可以录制课堂</source>
            <translation>Only the teacher can record the class</translation>
        </message>
        <message>
            <source>本课堂由云端录制，上课后自动开始</source>
            <translation>This class is recorded in the cloud; recording starts with the class</translation>
        </message>
        <message>
            <source>本课堂未开启录制</source>
            <translation>Recording is off for this class</translation>
        </message>
        <message>
            <source>停止录制并保存文件</source>
            <translation>Stop recording and save the file</translation>
        </message>
        <message>
            <source>录制课堂到本机</source>
            <translation>Record the class on this computer</translation>
        </message>
    </context>
    <context>
        <name>QLClassCreateDlg</name>
        <message>
            <source>课堂名称</source>
            <translation>Class name</translation>
        </message>
        <message>
            <source>分辨率</source>
            <translation>Resolution</translation>
        </message>
        <message>
            <source>座位</source>
            <translation>Seats</translation>
        </message>
        <message>
            <source>1对1</source>
            <translation>1 to 1</translation>
        </message>
        <message>
            <source>1对6</source>
            <translation>1 to 6</translation>
        </message>
        <message>
            <source>确定</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
    </context>
    <context>
        <name>QLClassInnerNotifiesManager</name>
        <message>
            <source>黑板启用</source>
            <translation>Blackboard on</translation>
        </message>
        <message>
            <source>黑板禁用</source>
            <translation>Blackboard off</translation>
        </message>
        <message>
            <source>举手:%1人</source>
            <translation>Hands raised: %1</translation>
        </message>
    </context>
    <context>
        <name>QLClassInviteDlg</name>
        <message>
            <source>邀请学生</source>
            <translation>Invite students</translation>
        </message>
        <message>
            <source>教室号</source>
            <translation>Class number</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
    </context>
    <context>
        <name>QLClassManCtlController</name>
        <message>
            <source>无法重新连接到课堂，您已离开教室。请检查网络后重新进入。</source>
            <translation>Could not reconnect to the class, so you have left the classroom. Check your network and join again.</translation>
        </message>
        <message>
            <source>同步课堂数据失败: %1</source>
            <translation>Could not sync the class data: %1</translation>
        </message>
        <message>
            <source>%1创建的课堂</source>
            <translation>%1's class</translation>
        </message>
        <message>
            <source>同步个人信息数据失败: %1</source>
            <translation>Could not sync your profile: %1</translation>
        </message>
        <message>
            <source>离开课堂操作失败: %1</source>
            <translation>Could not leave the class: %1</translation>
        </message>
        <message>
            <source>更新课堂成员列表失败: %1</source>
            <translation>Could not update the member list: %1</translation>
        </message>
        <message>
            <source>显示操作失败</source>
            <translation>Could not change the display</translation>
        </message>
        <message>
            <source>麦克风操作失败:%1</source>
            <translation>Microphone change failed: %1</translation>
        </message>
        <message>
            <source>摄像头操作失败:%1</source>
            <translation>Camera change failed: %1</translation>
        </message>
        <message>
            <source>全体麦克风操作失败: %1</source>
            <translation>Could not change all microphones: %1</translation>
        </message>
        <message>
            <source>画笔授权操作失败</source>
            <translation>Could not change the drawing right</translation>
        </message>
        <message>
            <source>一键取消授权失败: %1</source>
            <translation>Could not take back all drawing rights: %1</translation>
        </message>
        <message>
            <source>奖励操作失败: %1</source>
            <translation>Could not give the reward: %1</translation>
        </message>
        <message>
            <source>移出学生操作失败: %1</source>
            <translation>Could not remove the student: %1</translation>
        </message>
    </context>
    <context>
        <name>QLClassMemberList</name>
        <message>
            <source>台</source>
            <translation>S</translation>
        </message>
        <message>
            <source>麦</source>
            <translation>M</translation>
        </message>
        <message>
            <source>摄</source>
            <translation>C</translation>
        </message>
        <message>
            <source>声</source>
            <translation>V</translation>
        </message>
        <message>
            <source>笔</source>
            <translation>P</translation>
        </message>
        <message>
            <source>移出学生</source>
            <translation>Remove student</translation>
        </message>
        <message>
            <source>确定将 %1 移出课堂吗？</source>
            <translation>Remove %1 from the class?</translation>
        </message>
        <message>
            <source>移出</source>
            <translation>Remove</translation>
        </message>
        <message>
            <source>搜索学生</source>
            <translation>Search students</translation>
        </message>
        <message>
            <source>全体操作</source>
            <translation>Class-wide operations</translation>
        </message>
        <message>
            <source>全体静音</source>
            <translation>Mute everyone</translation>
        </message>
        <message>
            <source>解除全体静音</source>
            <translation>Unmute everyone</translation>
        </message>
        <message>
            <source>全体回到座位</source>
            <translation>Everyone back to the seats</translation>
        </message>
        <message>
            <source>取消全部画笔授权</source>
            <translation>Cancel every drawing right</translation>
        </message>
        <message>
            <source>下一组上台</source>
            <translation>Next group on stage</translation>
        </message>
        <message>
            <source>关闭定时轮换</source>
            <translation>Stop the timed rotation</translation>
        </message>
        <message>
            <source>开启定时轮换</source>
            <translation>Start the timed rotation</translation>
        </message>
        <message>
            <source>开启定时轮换（每 %1 秒）</source>
            <translation>Start the timed rotation (every %1 s)</translation>
        </message>
        <message>
            <source>操作太频繁，请稍后再试</source>
            <translation>Too fast, try again in a moment</translation>
        </message>
        <message>
            <source>有成员在黑板上，无法切换下一组</source>
            <translation>A member is on the board: the next group cannot come on stage</translation>
        </message>
        <message>
            <source>没有找到匹配的学生</source>
            <translation>No student matches</translation>
        </message>
    </context>
    <context>
        <name>QLClassSchedule</name>
        <message>
            <source>预约课程</source>
            <translation>Booked classes</translation>
        </message>
        <message>
            <source>预约</source>
            <translation>Book</translation>
        </message>
        <message>
            <source>教室号</source>
            <translation>Class number</translation>
        </message>
        <message>
            <source>编辑</source>
            <translation>Edit</translation>
        </message>
        <message>
            <source>删除</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>课程名称</source>
            <translation>Course name</translation>
        </message>
        <message>
            <source>开课时间</source>
            <translation>Start time</translation>
        </message>
        <message>
            <source>分辨率</source>
            <translation>Resolution</translation>
        </message>
        <message>
            <source>确定</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>进入课堂</source>
            <translation>Join</translation>
        </message>
    </context>
    <context>
        <name>QLClassScheduleMgr</name>
        <message>
            <source>网络异常,请稍后重试</source>
            <translation>Network error. Please try again later.</translation>
        </message>
        <message>
            <source>无操作权限</source>
            <translation>You are not allowed to do this</translation>
        </message>
        <message>
            <source>开课时间应晚于当前时间</source>
            <translation>The start time must be in the future</translation>
        </message>
        <message>
            <source>预约教室数量已达上限，您最多可预约100个教室</source>
            <translation>You can book at most 100 classes</translation>
        </message>
        <message>
            <source>您只可预约开课时间在一年内的教室</source>
            <translation>Classes can be booked up to one year ahead</translation>
        </message>
        <message>
            <source>当前教室已开放，预约信息不可编辑</source>
            <translation>The class is open: its booking can no longer be edited</translation>
        </message>
        <message>
            <source>当前教室已开放，预约信息不可删除</source>
            <translation>The class is open: its booking can no longer be deleted</translation>
        </message>
        <message>
            <source>该教室已被删除</source>
            <translation>This class was deleted</translation>
        </message>
        <message>
            <source>未知错误，错误码: %1</source>
            <translation>Unknown error, code %1</translation>
        </message>
    </context>
    <context>
        <name>QLClassSidePanel</name>
        <message>
            <source>成员</source>
            <translation>Members</translation>
        </message>
        <message>
            <source>聊天</source>
            <translation>Chat</translation>
        </message>
        <message>
            <source>举手</source>
            <translation>Hands</translation>
        </message>
    </context>
    <context>
        <name>QLClassTopBar</name>
        <message>
            <source>网络良好</source>
            <translation>Network good</translation>
        </message>
        <message>
            <source>网络不稳定</source>
            <translation>Network unstable</translation>
        </message>
        <message>
            <source>网络较差</source>
            <translation>Network poor</translation>
        </message>
        <message>
            <source>网络检测中</source>
            <translation>Checking network</translation>
        </message>
        <message>
            <source>课堂号 %1</source>
            <translation>Class %1</translation>
        </message>
        <message>
            <source>录制中</source>
            <translation>Recording</translation>
        </message>
        <message>
            <source>延迟 %1　上行丢包 %2　下行丢包 %3</source>
            <translation>Delay %1   Loss up %2   Loss down %3</translation>
        </message>
        <message>
            <source>%1%</source>
            <translation>%1%</translation>
        </message>
        <message>
            <source>云端录制连接中</source>
            <translation>Cloud recording: connecting</translation>
        </message>
        <message>
            <source>云端录制中</source>
            <translation>Cloud recording</translation>
        </message>
        <message>
            <source>云端录制重新连接中</source>
            <translation>Cloud recording: reconnecting</translation>
        </message>
        <message>
            <source>云端录制已停止</source>
            <translation>Cloud recording stopped</translation>
        </message>
        <message>
            <source>云端录制失败：%1</source>
            <translation>Cloud recording failed: %1</translation>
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
        <name>QLClassroomWnd</name>
        <message>
            <source>我的课堂</source>
            <translation>My classes</translation>
        </message>
        <message>
            <source>预约课程</source>
            <translation>Booked classes</translation>
        </message>
        <message>
            <source>创建课堂</source>
            <translation>New class</translation>
        </message>
        <message>
            <source>创建一节课堂，或打开老师发来的邀请链接进入课堂</source>
            <translation>Create a class, or open the invitation link your teacher sent you</translation>
        </message>
        <message>
            <source>云盘</source>
            <translation>Cloud storage</translation>
        </message>
    </context>
    <context>
        <name>QLDeviceTestPage</name>
        <message>
            <source>麦克风</source>
            <translation>Microphone</translation>
        </message>
        <message>
            <source>扬声器</source>
            <translation>Speaker</translation>
        </message>
        <message>
            <source>摄像头</source>
            <translation>Camera</translation>
        </message>
    </context>
    <context>
        <name>QLDialog</name>
        <message>
            <source>确定</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
    </context>
    <context>
        <name>QLEnum</name>
        <message>
            <source>网络异常,请稍后重试</source>
            <translation>Network error. Please try again later.</translation>
        </message>
        <message>
            <source>麦克风初始化失败</source>
            <translation>The microphone could not be started</translation>
        </message>
        <message>
            <source>扬声器初始化失败</source>
            <translation>The speaker could not be started</translation>
        </message>
        <message>
            <source>摄像头初始化失败</source>
            <translation>The camera could not be started</translation>
        </message>
        <message>
            <source>未知错误</source>
            <translation>Unknown error</translation>
        </message>
        <message>
            <source>您未被允许加入该教室，请联系您的教学机构</source>
            <translation>You are not allowed to join this class. Please contact your school.</translation>
        </message>
        <message>
            <source>进入失败，机构信息错误，请联系您的教学机构</source>
            <translation>Could not join: the school details are wrong. Please contact your school.</translation>
        </message>
        <message>
            <source>教室未到开放时间，请稍后重试</source>
            <translation>The classroom is not open yet. Please try again later.</translation>
        </message>
        <message>
            <source>教室信息不存在或错误，请重试</source>
            <translation>The class details are missing or wrong. Please try again.</translation>
        </message>
        <message>
            <source>教室已关闭</source>
            <translation>The classroom is closed</translation>
        </message>
        <message>
            <source>进入失败，请稍后重试或联系您的教学机构</source>
            <translation>Could not join. Please try again later or contact your school.</translation>
        </message>
        <message>
            <source>该教室不支持进入，请您联系老师确认</source>
            <translation>This class cannot be joined. Please ask your teacher.</translation>
        </message>
        <message>
            <source>其他设备登录(异地登录)：您已在其他设备登录</source>
            <translation>Signed in elsewhere: you signed in on another device</translation>
        </message>
        <message>
            <source>参数错误，请稍后重试或联系您的教学机构</source>
            <translation>Invalid request. Please try again later or contact your school.</translation>
        </message>
        <message>
            <source>发生错误，请重试。</source>
            <translation>Something went wrong. Please try again.</translation>
        </message>
        <message>
            <source>（错误码：%1）</source>
            <translation> (error code: %1)</translation>
        </message>
    </context>
    <context>
        <name>QLFileDownload</name>
        <message>
            <source>open file error, filename is : %1</source>
            <translation>open file error, filename is : %1</translation>
        </message>
        <message>
            <source>download cancelled</source>
            <translation>download cancelled</translation>
        </message>
        <message>
            <source>error: File Not Found</source>
            <translation>error: File Not Found</translation>
        </message>
        <message>
            <source>error during download. error code: %1</source>
            <translation>error during download. error code: %1</translation>
        </message>
    </context>
    <context>
        <name>QLHandupList</name>
        <message>
            <source>举手(%1)</source>
            <translation>Raised hands (%1)</translation>
        </message>
        <message>
            <source>上台</source>
            <translation>On stage</translation>
        </message>
        <message>
            <source>已上台</source>
            <translation>On stage now</translation>
        </message>
        <message>
            <source>放下</source>
            <translation>Lower</translation>
        </message>
        <message>
            <source>暂无举手</source>
            <translation>No raised hands</translation>
        </message>
    </context>
    <context>
        <name>QLKickoutWnd</name>
        <message>
            <source>您的账号已在其他设备登录</source>
            <translation>Your account signed in on another device</translation>
        </message>
    </context>
    <context>
        <name>QLLeaveControls</name>
        <message>
            <source>离开课堂</source>
            <translation>Leave class</translation>
        </message>
        <message>
            <source>结束课堂</source>
            <translation>End class</translation>
        </message>
        <message>
            <source>为所有人结束本节课</source>
            <translation>End the class for everybody</translation>
        </message>
        <message>
            <source>离开后课堂继续进行，学生仍在课堂中。确定离开吗？</source>
            <translation>The class goes on without you and the students stay in it. Leave?</translation>
        </message>
        <message>
            <source>确定要离开课堂吗？</source>
            <translation>Do you want to leave the class?</translation>
        </message>
        <message>
            <source>离开</source>
            <translation>Leave</translation>
        </message>
        <message>
            <source>课堂将为所有人结束，所有成员都会离开。确定结束吗？</source>
            <translation>The class ends for everybody and all members leave. End it?</translation>
        </message>
    </context>
    <context>
        <name>QLLoginForm</name>
        <message>
            <source>验证码登录</source>
            <translation>SMS code</translation>
        </message>
        <message>
            <source>密码登录</source>
            <translation>Password</translation>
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
        <message>
            <source>请输入手机号</source>
            <translation>Enter your phone number</translation>
        </message>
        <message>
            <source>请输入短信验证码</source>
            <translation>Enter the code from the SMS</translation>
        </message>
        <message>
            <source>请输入手机号或邮箱</source>
            <translation>Enter your phone number or e-mail</translation>
        </message>
        <message>
            <source>请输入密码</source>
            <translation>Enter your password</translation>
        </message>
        <message>
            <source>正在登录…</source>
            <translation>Signing in…</translation>
        </message>
        <message>
            <source>验证码已发送，请稍后再试</source>
            <translation>A code was sent; try again shortly</translation>
        </message>
        <message>
            <source>%1 秒后重发</source>
            <translation>Resend in %1 s</translation>
        </message>
        <message>
            <source>获取验证码</source>
            <translation>Get code</translation>
        </message>
        <message>
            <source>服务器没有响应，请检查网络</source>
            <translation>The server does not answer; check the network</translation>
        </message>
        <message>
            <source>重试</source>
            <translation>Retry</translation>
        </message>
    </context>
    <context>
        <name>QLLoginManager</name>
        <message>
            <source>您已在其他设备登录或课堂结束,请确认并重试</source>
            <translation>You signed in elsewhere or the class ended. Please check and try again.</translation>
        </message>
        <message>
            <source>网络异常，请稍后重试</source>
            <translation>Network error. Please try again later.</translation>
        </message>
        <message>
            <source>手机号输入错误</source>
            <translation>The phone number is wrong</translation>
        </message>
        <message>
            <source>服务异常，请稍后再试</source>
            <translation>The service has a problem. Please try again later.</translation>
        </message>
        <message>
            <source>验证码输入错误</source>
            <translation>The code is wrong</translation>
        </message>
        <message>
            <source>验证码发送失败</source>
            <translation>The code could not be sent</translation>
        </message>
        <message>
            <source>该账号不存在</source>
            <translation>This account does not exist</translation>
        </message>
        <message>
            <source>该手机号已被注册</source>
            <translation>This phone number is already registered</translation>
        </message>
        <message>
            <source>邮箱输入错误</source>
            <translation>The e-mail address is wrong</translation>
        </message>
        <message>
            <source>该邮箱已被注册</source>
            <translation>This e-mail address is already registered</translation>
        </message>
        <message>
            <source>密码格式输入错误</source>
            <translation>The password does not meet the rules</translation>
        </message>
        <message>
            <source>密码输入错误</source>
            <translation>The password is wrong</translation>
        </message>
        <message>
            <source>身份验证超时，请重新验证身份</source>
            <translation>Verification timed out. Please verify again.</translation>
        </message>
        <message>
            <source>解绑邮箱失败，用户未绑定邮箱</source>
            <translation>Could not unbind: no e-mail address is bound</translation>
        </message>
        <message>
            <source>解绑邮箱失败，用户至少绑定一个手机号或邮箱</source>
            <translation>Could not unbind: keep at least one phone number or e-mail address</translation>
        </message>
        <message>
            <source>新密码和原密码不能一致</source>
            <translation>The new password must differ from the old one</translation>
        </message>
        <message>
            <source>短信验证码发送次数已达上限，请24小时后重试</source>
            <translation>Too many codes sent. Please try again in 24 hours.</translation>
        </message>
        <message>
            <source>60秒内验证码不可重复发送，请耐心等待</source>
            <translation>A new code can be sent after 60 seconds</translation>
        </message>
        <message>
            <source>未知错误</source>
            <translation>Unknown error</translation>
        </message>
        <message>
            <source>本地文件不存在</source>
            <translation>The file does not exist</translation>
        </message>
        <message>
            <source>本地上传文件大小不能超过5M</source>
            <translation>Files to upload must be 5 MB or smaller</translation>
        </message>
        <message>
            <source>登录失败，请重试。</source>
            <translation>Sign-in failed. Please try again.</translation>
        </message>
    </context>
    <context>
        <name>QLLoginWnd</name>
        <message>
            <source>登录</source>
            <translation>Sign in</translation>
        </message>
        <message>
            <source>注册账号</source>
            <translation>Create an account</translation>
        </message>
        <message>
            <source>忘记密码</source>
            <translation>Forgot password</translation>
        </message>
    </context>
    <context>
        <name>QLMainClassWnd</name>
        <message>
            <source>课堂开始后显示画板</source>
            <translation>The board appears once the class starts</translation>
        </message>
        <message>
            <source>老师邀请你上台</source>
            <translation>The teacher invited you on stage</translation>
        </message>
        <message>
            <source>你已回到座位</source>
            <translation>You are back in your seat</translation>
        </message>
        <message>
            <source>老师奖励了你一个奖杯（共 %1 个）</source>
            <translation>The teacher gave you a cup (%1 in all)</translation>
        </message>
        <message>
            <source>老师授予你画笔权限</source>
            <translation>The teacher let you draw on the board</translation>
        </message>
        <message>
            <source>老师收回了你的画笔权限</source>
            <translation>The teacher took back your drawing right</translation>
        </message>
    </context>
    <context>
        <name>QLMessageNotifyCaller</name>
        <message>
            <source>加入申请：%1人</source>
            <translation>Join requests: %1</translation>
        </message>
        <message>
            <source>老师进入</source>
            <translation>Teacher joined</translation>
        </message>
        <message>
            <source>教师退出</source>
            <translation>Teacher left</translation>
        </message>
        <message>
            <source>黑板启用</source>
            <translation>Blackboard on</translation>
        </message>
        <message>
            <source>黑板禁用</source>
            <translation>Blackboard off</translation>
        </message>
    </context>
    <context>
        <name>QLMessageWnd</name>
        <message>
            <source>确定</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
    </context>
    <context>
        <name>QLRecordController</name>
        <message>
            <source>录制启动失败</source>
            <translation>Recording could not start</translation>
        </message>
        <message>
            <source>推流没有启动（错误 %1）</source>
            <translation>The push did not start (error %1)</translation>
        </message>
        <message>
            <source>没有取得直播间的推流地址（错误 %1）</source>
            <translation>No push address from the live room (error %1)</translation>
        </message>
    </context>
    <context>
        <name>QLRouteMgr</name>
        <message>
            <source>教室已被老师关闭</source>
            <translation>The teacher closed the classroom</translation>
        </message>
        <message>
            <source>您已被老师移出教室</source>
            <translation>The teacher removed you from the class</translation>
        </message>
        <message>
            <source>其他设备登录(异地登录)：您已在其他设备登录</source>
            <translation>Signed in elsewhere: you signed in on another device</translation>
        </message>
        <message>
            <source>上课时间结束,教室已关闭</source>
            <translation>Class time is over; the classroom is closed</translation>
        </message>
        <message>
            <source>系统繁忙，请稍后重试</source>
            <translation>The system is busy. Please try again later.</translation>
        </message>
        <message>
            <source>您已退出教室</source>
            <translation>You left the classroom</translation>
        </message>
    </context>
    <context>
        <name>QLScreenShareController</name>
        <message>
            <source>屏幕共享启动失败</source>
            <translation>Screen sharing could not start</translation>
        </message>
        <message>
            <source>其他成员正在共享屏幕，请稍后再试</source>
            <translation>Someone else is sharing a screen; try again later</translation>
        </message>
        <message>
            <source>未能获得屏幕共享权限（%1），请稍后再试</source>
            <translation>Screen sharing was not allowed (%1); try again later</translation>
        </message>
        <message>
            <source>要共享的窗口已不存在，屏幕共享已结束</source>
            <translation>The window to share is gone; screen sharing ended</translation>
        </message>
        <message>
            <source>要共享的屏幕已不存在，屏幕共享已结束</source>
            <translation>The screen to share is gone; screen sharing ended</translation>
        </message>
        <message>
            <source>共享的窗口已关闭，屏幕共享已结束</source>
            <translation>The shared window was closed; screen sharing ended</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsButton</name>
        <message>
            <source>设置</source>
            <translation>Settings</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsWnd</name>
        <message>
            <source>设置</source>
            <translation>Settings</translation>
        </message>
        <message>
            <source>摄像头</source>
            <translation>Camera</translation>
        </message>
        <message>
            <source>麦克风</source>
            <translation>Microphone</translation>
        </message>
        <message>
            <source>扬声器</source>
            <translation>Speaker</translation>
        </message>
        <message>
            <source>录制</source>
            <translation>Recording</translation>
        </message>
        <message>
            <source>设备</source>
            <translation>Devices</translation>
        </message>
        <message>
            <source>网络</source>
            <translation>Network</translation>
        </message>
        <message>
            <source>屏幕共享</source>
            <translation>Screen share</translation>
        </message>
        <message>
            <source>存储</source>
            <translation>Storage</translation>
        </message>
        <message>
            <source>语言</source>
            <translation>Language</translation>
        </message>
        <message>
            <source>日志</source>
            <translation>Logs</translation>
        </message>
        <message>
            <source>关于</source>
            <translation>About</translation>
        </message>
    </context>
    <context>
        <name>QLSplashWnd</name>
        <message>
            <source>正在启动…</source>
            <translation>Starting…</translation>
        </message>
    </context>
    <context>
        <name>QLUserCentre</name>
        <message>
            <source>修改昵称</source>
            <translation>Change nickname</translation>
        </message>
        <message>
            <source>更换头像</source>
            <translation>Change picture</translation>
        </message>
        <message>
            <source>退出学校</source>
            <translation>Leave school</translation>
        </message>
        <message>
            <source>请输入昵称</source>
            <translation>Enter a nickname</translation>
        </message>
        <message>
            <source>正在上传头像…</source>
            <translation>Uploading the avatar…</translation>
        </message>
        <message>
            <source>未加入学校</source>
            <translation>Not in a school</translation>
        </message>
        <message>
            <source>新昵称</source>
            <translation>New nickname</translation>
        </message>
        <message>
            <source>正在上传头像</source>
            <translation>Uploading the avatar</translation>
        </message>
        <message>
            <source>还没有加入学校</source>
            <translation>You have not joined a school</translation>
        </message>
        <message>
            <source>退出后将看不到学校的课程。确定退出吗？</source>
            <translation>After leaving you will no longer see the school's classes. Leave the school?</translation>
        </message>
        <message>
            <source>选择头像图片</source>
            <translation>Choose a picture for the avatar</translation>
        </message>
        <message>
            <source>图片 (*.png *.jpg *.jpeg *.bmp)</source>
            <translation>Pictures (*.png *.jpg *.jpeg *.bmp)</translation>
        </message>
        <message>
            <source>无法读取这张图片</source>
            <translation>This picture cannot be read</translation>
        </message>
        <message>
            <source>头像已更新</source>
            <translation>The avatar was changed</translation>
        </message>
        <message>
            <source>昵称已修改</source>
            <translation>The nickname was changed</translation>
        </message>
        <message>
            <source>已退出学校</source>
            <translation>You left the school</translation>
        </message>
        <message>
            <source>账号安全</source>
            <translation>Account security</translation>
        </message>
    </context>
    <context>
        <name>QLUserDataItem</name>
        <message>
            <source>共享屏幕</source>
            <translation>Share</translation>
        </message>
    </context>
    <context>
        <name>WebNativeProtocolViewModel</name>
        <message>
            <source>计时器</source>
            <translation>Timer</translation>
        </message>
        <message>
            <source>抢答器</source>
            <translation>Responder</translation>
        </message>
        <message>
            <source>多选题</source>
            <translation>Multiple choice</translation>
        </message>
        <message>
            <source>随堂测</source>
            <translation>Class test</translation>
        </message>
        <message>
            <source>云盘</source>
            <translation>Cloud storage</translation>
        </message>
    </context>
    <context>
        <name>appmain</name>
        <message>
            <source>登录异常，请关闭后重试</source>
            <translation>Sign-in problem. Please close the client and try again.</translation>
        </message>
    </context>
    <context>
        <name>QLBoardArea</name>
        <message>
            <source>不支持这种文件，请选择 .QorJson 或 .QorDoc 画板文件。</source>
            <translation>This kind of file is not supported. Choose a .QorJson or .QorDoc board file.</translation>
        </message>
        <message>
            <source>保存画板</source>
            <translation>Save the board</translation>
        </message>
        <message>
            <source>保存画板失败</source>
            <translation>Could not save the board</translation>
        </message>
        <message>
            <source>图片 (*.png *.jpg *.jpeg *.bmp *.gif *.webp)</source>
            <translation>Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.webp)</translation>
        </message>
        <message>
            <source>这个文件不是可以读取的图片。</source>
            <translation>The file is not a picture that can be read.</translation>
        </message>
        <message>
            <source>图片文件不能超过 10 MB。</source>
            <translation>A picture file must be smaller than 10 MB.</translation>
        </message>
        <message>
            <source>打开画板文件</source>
            <translation>Open a board file</translation>
        </message>
        <message>
            <source>打开画板文件失败</source>
            <translation>Could not open the board file</translation>
        </message>
        <message>
            <source>插入图片</source>
            <translation>Insert a picture</translation>
        </message>
        <message>
            <source>操作失败（错误 %1）。</source>
            <translation>The operation failed (error %1).</translation>
        </message>
        <message>
            <source>无法写入这个文件。</source>
            <translation>This file cannot be written.</translation>
        </message>
        <message>
            <source>无法打开这个文件。</source>
            <translation>This file cannot be opened.</translation>
        </message>
        <message>
            <source>无法插入图片</source>
            <translation>Could not insert the picture</translation>
        </message>
        <message>
            <source>清空</source>
            <translation>Clear</translation>
        </message>
        <message>
            <source>清空画板</source>
            <translation>Clear the board</translation>
        </message>
        <message>
            <source>画板上没有可保存的内容。</source>
            <translation>There is nothing on the board to save.</translation>
        </message>
        <message>
            <source>画板上的全部内容将被清除，课堂里的每个人都会看到。确定清空吗？</source>
            <translation>Everything on the board will be removed, for everyone in the class. Clear the board?</translation>
        </message>
        <message>
            <source>画板内容没有改变。</source>
            <translation>The board has not changed.</translation>
        </message>
        <message>
            <source>画板文件 (*.QorJson *.QorDoc)</source>
            <translation>Board files (*.QorJson *.QorDoc)</translation>
        </message>
        <message>
            <source>知道了</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>老师授权后才能在画板上书写</source>
            <translation>You can draw on the board once the teacher allows it</translation>
        </message>
        <message>
            <source>这个文件已损坏或不是画板文件。</source>
            <translation>This file is damaged or is not a board file.</translation>
        </message>
        <message>
            <source>这个文件里没有画板内容，或文件已损坏。</source>
            <translation>This file holds no board, or it is damaged.</translation>
        </message>
    </context>
    <context>
        <name>QLBoardPageBar</name>
        <message>
            <source>%1 / %2</source>
            <translation>%1 / %2</translation>
        </message>
        <message>
            <source>上一页</source>
            <translation>Previous page</translation>
        </message>
        <message>
            <source>下一页</source>
            <translation>Next page</translation>
        </message>
        <message>
            <source>保存画板到文件</source>
            <translation>Save the board to a file</translation>
        </message>
        <message>
            <source>打开画板文件</source>
            <translation>Open a board file</translation>
        </message>
        <message>
            <source>打开画板文件：老师授权后可用</source>
            <translation>Open a board file: available once the teacher allows drawing</translation>
        </message>
    </context>
    <context>
        <name>QLBoardToolPalette</name>
        <message>
            <source>删除选中的内容 (Delete)</source>
            <translation>Delete the selection (Delete)</translation>
        </message>
        <message>
            <source>圆</source>
            <translation>Circle</translation>
        </message>
        <message>
            <source>插入图片</source>
            <translation>Insert a picture</translation>
        </message>
        <message>
            <source>文字</source>
            <translation>Text</translation>
        </message>
        <message>
            <source>椭圆</source>
            <translation>Ellipse</translation>
        </message>
        <message>
            <source>橡皮擦</source>
            <translation>Eraser</translation>
        </message>
        <message>
            <source>清空画板</source>
            <translation>Clear the board</translation>
        </message>
        <message>
            <source>激光笔</source>
            <translation>Laser pointer</translation>
        </message>
        <message>
            <source>画笔</source>
            <translation>Pen</translation>
        </message>
        <message>
            <source>直线</source>
            <translation>Line</translation>
        </message>
        <message>
            <source>矩形</source>
            <translation>Rectangle</translation>
        </message>
        <message>
            <source>线条粗细</source>
            <translation>Line width</translation>
        </message>
        <message>
            <source>选择和移动</source>
            <translation>Select and move</translation>
        </message>
        <message>
            <source>颜色</source>
            <translation>Colour</translation>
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
        <message>
            <source>声音服务和摄像头已断开：课堂继续，白板可用。设备恢复后会自动重新连接。</source>
            <translation>The sound service and the camera stopped: the class goes on, the board works. They reconnect by themselves once they are back.</translation>
        </message>
        <message>
            <source>声音服务已断开，麦克风和扬声器暂不可用：课堂继续，视频和白板可用。恢复后会自动重新连接。</source>
            <translation>The sound service stopped, so the microphone and speaker are unavailable for now: the class goes on with video and the board. Sound reconnects by itself once the service is back.</translation>
        </message>
        <message>
            <source>摄像头已断开：课堂继续，其他人暂时看不到您的画面。摄像头恢复后会自动重新连接。</source>
            <translation>The camera stopped working: the class goes on, others cannot see you for now. It reconnects by itself once the camera is back.</translation>
        </message>
        <message>
            <source>未找到麦克风：课堂继续，其他人听不到您的声音。请连接麦克风后在设备设置中选择。</source>
            <translation>No microphone found: the class goes on, others do not hear you. Connect a microphone, then choose it in the device settings.</translation>
        </message>
        <message>
            <source>未找到扬声器：课堂继续，您听不到其他人的声音。请连接扬声器后在设备设置中选择。</source>
            <translation>No speaker found: the class goes on, you do not hear the others. Connect a speaker, then choose it in the device settings.</translation>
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
    <context>
        <name>QLJoinByNumber</name>
        <message>
            <source>请输入课堂号</source>
            <translation>Enter the class number</translation>
        </message>
        <message>
            <source>正在进入…</source>
            <translation>Joining…</translation>
        </message>
        <message>
            <source>进入课堂</source>
            <translation>Join</translation>
        </message>
    </context>
    <context>
        <name>QLAccountMenu</name>
        <message>
            <source>正在退出登录…</source>
            <translation>Logging out…</translation>
        </message>
        <message>
            <source>账号</source>
            <translation>Account</translation>
        </message>
        <message>
            <source>退出登录</source>
            <translation>Log out</translation>
        </message>
        <message>
            <source>退出登录将离开课堂。确定退出吗？</source>
            <translation>Logging out leaves the class. Log out?</translation>
        </message>
        <message>
            <source>个人中心</source>
            <translation>My account</translation>
        </message>
    </context>
    <context>
        <name>main</name>
        <message>
            <source>Starting</source>
            <translation>Starting</translation>
        </message>
    </context>
    <context>
        <name>QLClassChat</name>
        <message>
            <source>分组讨论聊天：只有本组成员能看到</source>
            <translation>Breakout room chat: only the room&apos;s members see it</translation>
        </message>
    </context>
    <context>
        <name>QLChatPanel</name>
        <message>
            <source>聊天暂时无法打开，请检查网络后重试</source>
            <translation>The chat cannot be opened right now. Check the network and try again.</translation>
        </message>
        <message>
            <source>重试</source>
            <translation>Try again</translation>
        </message>
        <message>
            <source>保存成功,您可在通用设置中打开文件夹查看</source>
            <translation>Saved. You can open the folder from the general settings.</translation>
        </message>
    </context>
    <context>
        <name>QLChatNoticeBoard</name>
        <message>
            <source>班级公告</source>
            <translation>Class notice</translation>
        </message>
        <message>
            <source>输入公告内容</source>
            <translation>Type the notice</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>发布</source>
            <translation>Publish</translation>
        </message>
    </context>
    <context>
        <name>QLChatPhotoViewer</name>
        <message>
            <source>图片加载失败</source>
            <translation>The picture could not be loaded</translation>
        </message>
        <message>
            <source>保存图片</source>
            <translation>Save picture</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
    </context>
    <context>
        <name>QLBreakoutPanel</name>
        <message>
            <source>分组讨论</source>
            <translation>Breakout room</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
        <message>
            <source>共享屏幕时不能分组讨论</source>
            <translation>No breakout room while the screen is shared</translation>
        </message>
        <message>
            <source>讨论进行中：%1 人</source>
            <translation>In progress: %1 people</translation>
        </message>
        <message>
            <source>未开始</source>
            <translation>Not started</translation>
        </message>
        <message>
            <source>选择和你一起讨论的成员</source>
            <translation>Pick the members who talk with you</translation>
        </message>
        <message>
            <source>讨论中</source>
            <translation>In the room</translation>
        </message>
        <message>
            <source>课堂里还没有学生</source>
            <translation>No students in the class yet</translation>
        </message>
        <message>
            <source>开始讨论</source>
            <translation>Start</translation>
        </message>
        <message>
            <source>请先选择成员</source>
            <translation>Pick members first</translation>
        </message>
        <message>
            <source>更新成员</source>
            <translation>Update members</translation>
        </message>
        <message>
            <source>同步</source>
            <translation>Sync</translation>
        </message>
        <message>
            <source>把讨论组再发给课堂里的每个成员</source>
            <translation>Send the room again to every member of the class</translation>
        </message>
        <message>
            <source>结束讨论</source>
            <translation>End</translation>
        </message>
    </context>
    <context>
        <name>QLBreakoutBanner</name>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>你在分组讨论中：%1</source>
            <translation>You are in the breakout room: %1</translation>
        </message>
        <message>
            <source>分组讨论进行中：%1</source>
            <translation>Breakout room in progress: %1</translation>
        </message>
    </context>
    <context>
        <name>QLSharePicker</name>
        <message>
            <source>选择要共享的屏幕或窗口</source>
            <translation>Choose a screen or window to share</translation>
        </message>
        <message>
            <source>没有可以共享的屏幕或窗口</source>
            <translation>There is no screen or window to share</translation>
        </message>
        <message>
            <source>共享电脑声音</source>
            <translation>Share computer sound</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>开始共享</source>
            <translation>Share</translation>
        </message>
    </context>
    <context>
        <name>QLShareBar</name>
        <message>
            <source>正在共享：%1</source>
            <translation>Sharing: %1</translation>
        </message>
        <message>
            <source>正在共享屏幕</source>
            <translation>Sharing your screen</translation>
        </message>
        <message>
            <source>停止共享</source>
            <translation>Stop sharing</translation>
        </message>
    </context>
    <context>
        <name>QLRecordSavedNotice</name>
        <message>
            <source>录制已保存：%1</source>
            <translation>Recording saved: %1</translation>
        </message>
        <message>
            <source>打开文件夹</source>
            <translation>Open folder</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
    </context>
    <context>
        <name>QLRecordOutputPage</name>
        <message>
            <source>未指定</source>
            <translation>Not set</translation>
        </message>
        <message>
            <source>录制文件</source>
            <translation>Recordings</translation>
        </message>
        <message>
            <source>保存位置</source>
            <translation>Saved in</translation>
        </message>
        <message>
            <source>打开文件夹</source>
            <translation>Open folder</translation>
        </message>
        <message>
            <source>录制上传</source>
            <translation>Recording uploads</translation>
        </message>
        <message>
            <source>本课堂视频输出</source>
            <translation>Video output of this class</translation>
        </message>
        <message>
            <source>进入课堂后显示本课堂的视频输出设置</source>
            <translation>The class's video output shows here once you are in a class</translation>
        </message>
        <message>
            <source>分辨率</source>
            <translation>Resolution</translation>
        </message>
        <message>
            <source>最高码率</source>
            <translation>Highest bitrate</translation>
        </message>
        <message>
            <source>%1 kbps</source>
            <translation>%1 kbps</translation>
        </message>
        <message>
            <source>默认</source>
            <translation>Default</translation>
        </message>
        <message>
            <source>编码</source>
            <translation>Codec</translation>
        </message>
        <message>
            <source>自动</source>
            <translation>Automatic</translation>
        </message>
    </context>
    <context>
        <name>QLRecordUploadList</name>
        <message>
            <source>上传中 %1/%2</source>
            <translation>Uploading %1/%2</translation>
        </message>
        <message>
            <source>上传中</source>
            <translation>Uploading</translation>
        </message>
        <message>
            <source>已上传</source>
            <translation>Uploaded</translation>
        </message>
        <message>
            <source>上传失败</source>
            <translation>Upload failed</translation>
        </message>
        <message>
            <source>等待上传</source>
            <translation>Waiting</translation>
        </message>
        <message>
            <source>没有要上传的录制文件</source>
            <translation>No recordings to upload</translation>
        </message>
        <message>
            <source>重试</source>
            <translation>Retry</translation>
        </message>
    </context>
    <context>
        <name>QLShareTargets</name>
        <message>
            <source>屏幕 %1</source>
            <translation>Screen %1</translation>
        </message>
    </context>
    <context>
        <name>QLMemberRow</name>
        <message>
            <source>老师</source>
            <translation>Teacher</translation>
        </message>
        <message>
            <source>助教</source>
            <translation>Assistant</translation>
        </message>
        <message>
            <source>学生</source>
            <translation>Student</translation>
        </message>
        <message>
            <source>只有老师和助教可以操作</source>
            <translation>Only the teacher and the assistant can change this</translation>
        </message>
        <message>
            <source>麦克风由老师控制</source>
            <translation>The teacher controls your microphone</translation>
        </message>
        <message>
            <source>麦克风已打开</source>
            <translation>Microphone on</translation>
        </message>
        <message>
            <source>麦克风已关闭</source>
            <translation>Microphone off</translation>
        </message>
        <message>
            <source>关闭麦克风</source>
            <translation>Turn the microphone off</translation>
        </message>
        <message>
            <source>打开麦克风</source>
            <translation>Turn the microphone on</translation>
        </message>
        <message>
            <source>摄像头已打开</source>
            <translation>Camera on</translation>
        </message>
        <message>
            <source>摄像头已关闭</source>
            <translation>Camera off</translation>
        </message>
        <message>
            <source>关闭摄像头</source>
            <translation>Turn the camera off</translation>
        </message>
        <message>
            <source>打开摄像头</source>
            <translation>Turn the camera on</translation>
        </message>
        <message>
            <source>关闭扬声器</source>
            <translation>Turn the speaker off</translation>
        </message>
        <message>
            <source>打开扬声器</source>
            <translation>Turn the speaker on</translation>
        </message>
        <message>
            <source>可以使用画笔</source>
            <translation>May draw on the board</translation>
        </message>
        <message>
            <source>没有画笔权限</source>
            <translation>May not draw on the board</translation>
        </message>
        <message>
            <source>收回画笔权限</source>
            <translation>Take back the drawing right</translation>
        </message>
        <message>
            <source>授予画笔权限</source>
            <translation>Give the drawing right</translation>
        </message>
        <message>
            <source>放下手</source>
            <translation>Lower the hand</translation>
        </message>
        <message>
            <source>已举手</source>
            <translation>Hand raised</translation>
        </message>
        <message>
            <source>奖励一个奖杯（已有 %1 个）</source>
            <translation>Give a cup (has %1)</translation>
        </message>
        <message>
            <source>奖杯 %1 个</source>
            <translation>%1 cups</translation>
        </message>
        <message>
            <source>更多操作</source>
            <translation>More</translation>
        </message>
        <message>
            <source>邀请上台</source>
            <translation>Invite on stage</translation>
        </message>
        <message>
            <source>设为主讲</source>
            <translation>Make the speaker</translation>
        </message>
        <message>
            <source>与 %1 交换</source>
            <translation>Swap with %1</translation>
        </message>
        <message>
            <source>回到座位</source>
            <translation>Back to the seat</translation>
        </message>
        <message>
            <source>上黑板</source>
            <translation>Put on the board</translation>
        </message>
        <message>
            <source>奖励奖杯</source>
            <translation>Give a cup</translation>
        </message>
        <message>
            <source>设为助教</source>
            <translation>Make assistant</translation>
        </message>
        <message>
            <source>通话统计</source>
            <translation>Call statistics</translation>
        </message>
        <message>
            <source>移出课堂</source>
            <translation>Remove from the class</translation>
        </message>
    </context>
    <context>
        <name>QLMemberStatsPanel</name>
        <message>
            <source>%1 的通话统计</source>
            <translation>Call statistics of %1</translation>
        </message>
        <message>
            <source>视频分辨率</source>
            <translation>Video resolution</translation>
        </message>
        <message>
            <source>视频帧率</source>
            <translation>Video frame rate</translation>
        </message>
        <message>
            <source>%1 帧/秒</source>
            <translation>%1 fps</translation>
        </message>
        <message>
            <source>往返延迟</source>
            <translation>Round trip</translation>
        </message>
        <message>
            <source>上行丢包</source>
            <translation>Upstream loss</translation>
        </message>
        <message>
            <source>下行丢包</source>
            <translation>Downstream loss</translation>
        </message>
        <message>
            <source>上行带宽</source>
            <translation>Upstream bandwidth</translation>
        </message>
        <message>
            <source>下行带宽</source>
            <translation>Downstream bandwidth</translation>
        </message>
        <message>
            <source>延迟、丢包和带宽为本机的通话数据</source>
            <translation>Round trip, loss and bandwidth are this computer's call figures</translation>
        </message>
    </context>
    <context>
        <name>QLClassToolsMenu</name>
        <message>
            <source>视频 (*.mp4 *.mkv *.avi *.mov *.flv *.wmv *.webm)</source>
            <translation>Videos (*.mp4 *.mkv *.avi *.mov *.flv *.wmv *.webm)</translation>
        </message>
        <message>
            <source>所有文件 (*)</source>
            <translation>All files (*)</translation>
        </message>
        <message>
            <source>音频 (*.mp3 *.wav *.aac *.m4a *.flac *.ogg *.wma)</source>
            <translation>Audio (*.mp3 *.wav *.aac *.m4a *.flac *.ogg *.wma)</translation>
        </message>
        <message>
            <source>选择要播放的视频</source>
            <translation>Choose a video to play</translation>
        </message>
        <message>
            <source>选择在课堂播放的音乐</source>
            <translation>Choose music to play in class</translation>
        </message>
        <message>
            <source>二维码</source>
            <translation>QR code</translation>
        </message>
        <message>
            <source>视频播放</source>
            <translation>Video playback</translation>
        </message>
        <message>
            <source>课堂播放音乐</source>
            <translation>Play music in class</translation>
        </message>
    </context>
    <context>
        <name>QLGadgetWnd</name>
        <message>
            <source>二维码</source>
            <translation>QR code</translation>
        </message>
        <message>
            <source>已收到手机上传的照片</source>
            <translation>Photo received from the phone</translation>
        </message>
    </context>
    <context>
        <name>QLPageFailure</name>
        <message>
            <source>页面没有打开。请检查网络连接后重试。</source>
            <translation>The page did not open. Check the network connection and try again.</translation>
        </message>
        <message>
            <source>重试</source>
            <translation>Try again</translation>
        </message>
    </context>
    <context>
        <name>QLPlaybackWnd</name>
        <message>
            <source>声音只在你的扬声器播放，学生听不到。</source>
            <translation>The sound plays on your speakers only; the students do not hear it.</translation>
        </message>
        <message>
            <source>只在你的电脑上播放，学生看不到也听不到。</source>
            <translation>Plays on your computer only; the students neither see nor hear it.</translation>
        </message>
        <message>
            <source>暂停</source>
            <translation>Pause</translation>
        </message>
        <message>
            <source>播放</source>
            <translation>Play</translation>
        </message>
        <message>
            <source>音量</source>
            <translation>Volume</translation>
        </message>
        <message>
            <source>文件已损坏或不完整，有一部分无法播放。</source>
            <translation>The file is damaged or incomplete: part of it cannot be played.</translation>
        </message>
        <message>
            <source>无法播放这个文件：文件已损坏，或格式不受支持。</source>
            <translation>This file cannot be played: it is damaged or its format is not supported.</translation>
        </message>
    </context>
    <context>
        <name>QLCloudDiskWnd</name>
        <message>
            <source>云盘</source>
            <translation>Cloud storage</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsNetworkPage</name>
        <message>
            <source>使用测试线路</source>
            <translation>Use the test line</translation>
        </message>
        <message>
            <source>线路切换在重新启动后生效</source>
            <translation>The new line takes effect after a restart</translation>
        </message>
        <message>
            <source>退出客户端</source>
            <translation>Quit the client</translation>
        </message>
        <message>
            <source>允许点对点连接 (P2P)</source>
            <translation>Allow peer-to-peer connections (P2P)</translation>
        </message>
        <message>
            <source>点对点连接在下一节课生效</source>
            <translation>The peer-to-peer setting applies from the next class</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsSharePage</name>
        <message>
            <source>共享屏幕时静音</source>
            <translation>Mute the class while sharing the screen</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsStoragePage</name>
        <message>
            <source>截图和录制文件保存在</source>
            <translation>Screenshots and recordings are saved in</translation>
        </message>
        <message>
            <source>更改文件夹</source>
            <translation>Change folder</translation>
        </message>
        <message>
            <source>打开文件夹</source>
            <translation>Open folder</translation>
        </message>
        <message>
            <source>选择保存文件夹</source>
            <translation>Choose the folder to save in</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsLanguagePage</name>
        <message>
            <source>跟随系统语言</source>
            <translation>Follow the system language</translation>
        </message>
        <message>
            <source>正在跟随系统语言</source>
            <translation>The language follows the system</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsLogPage</name>
        <message>
            <source>上一次上传还没有结束，请稍后再试</source>
            <translation>The last upload has not finished yet; try again later</translation>
        </message>
        <message>
            <source>没有找到日志文件夹</source>
            <translation>The log folder was not found</translation>
        </message>
        <message>
            <source>日志打包失败</source>
            <translation>The logs could not be packed</translation>
        </message>
        <message>
            <source>服务器没有应答，请检查网络后重试</source>
            <translation>The server did not answer; check the network and try again</translation>
        </message>
        <message>
            <source>上传失败（%1）</source>
            <translation>Upload failed (%1)</translation>
        </message>
        <message>
            <source>遇到问题时，上传日志可以帮助我们找到原因。</source>
            <translation>When something goes wrong, uploading the logs helps us find the cause.</translation>
        </message>
        <message>
            <source>正在上传</source>
            <translation>Uploading</translation>
        </message>
        <message>
            <source>上传日志</source>
            <translation>Upload logs</translation>
        </message>
        <message>
            <source>正在上传日志…</source>
            <translation>Uploading the logs…</translation>
        </message>
        <message>
            <source>日志已上传</source>
            <translation>The logs were uploaded</translation>
        </message>
    </context>
    <context>
        <name>QLSettingsAboutPage</name>
        <message>
            <source>版本 %1</source>
            <translation>Version %1</translation>
        </message>
        <message>
            <source>正在检查更新</source>
            <translation>Checking for updates</translation>
        </message>
        <message>
            <source>检查更新</source>
            <translation>Check for updates</translation>
        </message>
        <message>
            <source>正在检查更新…</source>
            <translation>Checking for updates…</translation>
        </message>
        <message>
            <source>已是最新版本</source>
            <translation>This is the newest version</translation>
        </message>
        <message>
            <source>检查更新失败，请稍后重试</source>
            <translation>The check failed; try again later</translation>
        </message>
    </context>
    <context>
        <name>QLUserCentreWnd</name>
        <message>
            <source>个人中心</source>
            <translation>My account</translation>
        </message>
    </context>
    <context>
        <name>QLUpgradeWnd</name>
        <message>
            <source>发现新版本</source>
            <translation>A new version is available</translation>
        </message>
        <message>
            <source>无法开始更新，请稍后重试或到官网下载新版本</source>
            <translation>The update could not start; try again later or download the new version from the website</translation>
        </message>
        <message>
            <source>新版本 %1</source>
            <translation>New version %1</translation>
        </message>
        <message>
            <source>当前版本已停止使用，请更新后继续使用</source>
            <translation>This version can no longer be used; update to go on</translation>
        </message>
        <message>
            <source>以后再说</source>
            <translation>Later</translation>
        </message>
        <message>
            <source>跳过此版本</source>
            <translation>Skip this version</translation>
        </message>
        <message>
            <source>退出</source>
            <translation>Quit</translation>
        </message>
        <message>
            <source>立即更新</source>
            <translation>Update now</translation>
        </message>
    </context>
    <context>
        <name>QLPhoneCodeFields</name>
        <message>
            <source>请输入手机号</source>
            <translation>Enter the phone number</translation>
        </message>
        <message>
            <source>请输入短信验证码</source>
            <translation>Enter the SMS code</translation>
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
            <source>验证码已发送，请稍后再试</source>
            <translation>A code was sent; try again shortly</translation>
        </message>
        <message>
            <source>%1 秒后重发</source>
            <translation>Resend in %1 s</translation>
        </message>
        <message>
            <source>获取验证码</source>
            <translation>Get code</translation>
        </message>
    </context>
    <context>
        <name>QLRegisterWnd</name>
        <message>
            <source>注册账号</source>
            <translation>Create an account</translation>
        </message>
        <message>
            <source>密码需为6-20位字母、数字或符号</source>
            <translation>The password needs 6 to 20 letters, digits or symbols</translation>
        </message>
        <message>
            <source>密码</source>
            <translation>Password</translation>
        </message>
        <message>
            <source>6-20位字母、数字或符号</source>
            <translation>6 to 20 letters, digits or symbols</translation>
        </message>
        <message>
            <source>正在注册…</source>
            <translation>Creating the account…</translation>
        </message>
        <message>
            <source>注册并登录</source>
            <translation>Create and sign in</translation>
        </message>
    </context>
    <context>
        <name>QLResetPasswordWnd</name>
        <message>
            <source>重置密码</source>
            <translation>Reset the password</translation>
        </message>
        <message>
            <source>密码需为6-20位字母、数字或符号</source>
            <translation>The password needs 6 to 20 letters, digits or symbols</translation>
        </message>
        <message>
            <source>新密码</source>
            <translation>New password</translation>
        </message>
        <message>
            <source>6-20位字母、数字或符号</source>
            <translation>6 to 20 letters, digits or symbols</translation>
        </message>
        <message>
            <source>正在提交…</source>
            <translation>Sending…</translation>
        </message>
        <message>
            <source>密码已重置，请用新密码登录</source>
            <translation>The password was reset; sign in with the new one</translation>
        </message>
    </context>
    <context>
        <name>QLAccountSecurityWnd</name>
        <message>
            <source>账号安全</source>
            <translation>Account security</translation>
        </message>
        <message>
            <source>请输入密码</source>
            <translation>Enter the password</translation>
        </message>
        <message>
            <source>请输入正确的邮箱</source>
            <translation>Enter a valid e-mail address</translation>
        </message>
        <message>
            <source>请输入邮箱验证码</source>
            <translation>Enter the e-mail code</translation>
        </message>
        <message>
            <source>手机号：%1</source>
            <translation>Phone: %1</translation>
        </message>
        <message>
            <source>未绑定</source>
            <translation>not bound</translation>
        </message>
        <message>
            <source>邮箱：%1</source>
            <translation>E-mail: %1</translation>
        </message>
        <message>
            <source>更换手机</source>
            <translation>Change phone</translation>
        </message>
        <message>
            <source>绑定手机</source>
            <translation>Bind a phone</translation>
        </message>
        <message>
            <source>更换邮箱</source>
            <translation>Change e-mail</translation>
        </message>
        <message>
            <source>绑定邮箱</source>
            <translation>Bind an e-mail</translation>
        </message>
        <message>
            <source>还没有绑定邮箱</source>
            <translation>No e-mail is bound</translation>
        </message>
        <message>
            <source>解绑邮箱</source>
            <translation>Unbind the e-mail</translation>
        </message>
        <message>
            <source>请输入登录密码验证身份</source>
            <translation>Enter your password to prove it is you</translation>
        </message>
        <message>
            <source>请用绑定的手机号验证身份</source>
            <translation>Prove it is you with the bound phone</translation>
        </message>
        <message>
            <source>密码</source>
            <translation>Password</translation>
        </message>
        <message>
            <source>下一步</source>
            <translation>Next</translation>
        </message>
        <message>
            <source>邮箱</source>
            <translation>E-mail</translation>
        </message>
        <message>
            <source>邮箱验证码</source>
            <translation>E-mail code</translation>
        </message>
        <message>
            <source>获取验证码</source>
            <translation>Get code</translation>
        </message>
        <message>
            <source>解绑后将不能用邮箱登录。确定解绑吗？</source>
            <translation>After unbinding you can no longer sign in with the e-mail. Unbind it?</translation>
        </message>
        <message>
            <source>确定</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>已保存</source>
            <translation>Saved</translation>
        </message>
    </context>
</TS>
