// Stand-in tool page: every text the native side hands to send2Js becomes
// one <div> of #log (read back by the tests); window.testSend(text) sends
// a message the way a tool page does; window.ran marks script a peer text
// must never run.
window.ran = false;
window.HXBridge = {
  send2Js: function (text) {
    var d = document.createElement('div');
    d.textContent = text;
    document.getElementById('log').appendChild(d);
  }
};
window.bridgeReady = false;
window.testSend = function (text) { window.bridge.startNativeWithInfo(text); };
window.logTexts = function () {
  return JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#log div'), function (d) {
    return d.textContent;
  }));
};
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.webEngineView;
  window.bridgeReady = true;
});
