#include "qorclass/utils/QLEnum.h"

QString QLEnum::joiningErrorText(int code) {
  QString text;
  bool suffix = true;
  switch (code) {
    case JoiningErrorNetwork:
      text = tr("网络异常,请稍后重试");
      suffix = false;
      break;
    case JoiningErrorNoError:
      return QString();
    case JoiningErrorAudioInputDeviceInitFailed:
      text = tr("麦克风初始化失败");
      suffix = false;
      break;
    case JoiningErrorAudioOutputDeviceInitFailed:
      text = tr("扬声器初始化失败");
      suffix = false;
      break;
    case JoiningErrorVideoDeviceInitFailed:
      text = tr("摄像头初始化失败");
      suffix = false;
      break;
    case JoiningErrorUnknow:
      text = tr("未知错误");
      suffix = false;
      break;
    case JoiningError709:
      text = tr("您未被允许加入该教室，请联系您的教学机构");
      break;
    case JoiningError713:
    case JoiningError732:
      text = tr("进入失败，机构信息错误，请联系您的教学机构");
      break;
    case JoiningError717:
      text = tr("教室未到开放时间，请稍后重试");
      break;
    case JoiningError733:
      text = tr("教室信息不存在或错误，请重试");
      break;
    case JoiningError901:
      text = tr("教室已关闭");
      break;
    case JoiningError927:
      text = tr("进入失败，请稍后重试或联系您的教学机构");
      break;
    case JoiningError935:
      text = tr("该教室不支持进入，请您联系老师确认");
      break;
    case JoiningError1009:
      text = tr("其他设备登录(异地登录)：您已在其他设备登录");
      break;
    case JoiningError2011:
      text = tr("参数错误，请稍后重试或联系您的教学机构");
      break;
    default:
      text = tr("发生错误，请重试。");
      suffix = code > 99;
      break;
  }
  if (suffix) text += tr("（错误码：%1）").arg(code);
  return text;
}
