// The class tools' common part: the start message in the page address, the
// bridge to the client, the texts in the member's language and the class
// clock. Each tool page sets tool.texts, tool.onMessage and tool.onClose.
(function () {
  'use strict';
  var tool = window.tool = {};

  function queryValue(key) {
    var parts = location.search.replace(/^\?/, '').split('&');
    for (var i = 0; i < parts.length; ++i) {
      var eq = parts[i].indexOf('=');
      if (eq > 0 && parts[i].slice(0, eq) === key) {
        try { return decodeURIComponent(parts[i].slice(eq + 1).replace(/\+/g, ' ')); } catch (e) { return ''; }
      }
    }
    return '';
  }
  function parse(text) {
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
    } catch (e) {
      return null;
    }
  }

  // The message the page was opened with: "in" or "sr" when this member
  // opened the tool, the tool's start when following another member.
  tool.start = parse(queryValue('q')) || {};
  tool.local = tool.start.local && typeof tool.start.local === 'object' ? tool.start.local : {};
  tool.role = typeof tool.local.r === 'number' ? tool.local.r : -1;
  tool.uid = typeof tool.local.uid === 'string' ? tool.local.uid : '';
  tool.mayLead = tool.role === 1 || tool.role === 3;
  // The member who opened the tool drives it; everyone else follows.
  tool.leading = tool.mayLead && (tool.start.a === 'in' || tool.start.a === 'sr');
  tool.lang = tool.local.lang === 'en' ? 'en' : 'zh';

  // Class clock: server time is the local clock plus the offset that the
  // newest envelope shows.
  var offset = 0;
  function takeClock(local) {
    if (local && typeof local.st === 'number' && typeof local.lts === 'number') offset = local.st - local.lts;
  }
  takeClock(tool.local);
  tool.serverNow = function () { return Date.now() + offset; };
  // How long ago (ms) another member sent a message; 0 for this page's own.
  tool.age = function (m) {
    if (!m.remote || typeof m.remote.st !== 'number') return 0;
    return Math.max(0, tool.serverNow() - m.remote.st);
  };
  tool.sender = function (m) {
    var r = m.remote && typeof m.remote === 'object' ? m.remote : {};
    return { uid: typeof r.uid === 'string' ? r.uid : '', nn: typeof r.nn === 'string' ? r.nn : '' };
  };

  tool.texts = { zh: {}, en: {} };
  tool.t = function (key) {
    var table = tool.texts[tool.lang] || {};
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  };
  tool.applyTexts = function () {
    var list = document.querySelectorAll('[data-text]');
    for (var i = 0; i < list.length; ++i) list[i].textContent = tool.t(list[i].getAttribute('data-text'));
    document.documentElement.lang = tool.lang === 'en' ? 'en' : 'zh-CN';
  };
  tool.show = function (id, on) { document.getElementById(id).hidden = !on; };
  tool.el = function (id) { return document.getElementById(id); };

  // Messages to the client; the ones sent before the channel is up wait.
  var bridge = null;
  var waiting = [];
  tool.send = function (m) {
    var text = JSON.stringify(m);
    if (bridge) bridge.startNativeWithInfo(text);
    else waiting.push(text);
  };
  tool.onMessage = null;
  tool.onClose = null;
  window.HXBridge = {
    send2Js: function (text) {
      var m = parse(text);
      if (!m) return;
      takeClock(m.local);
      if (tool.onMessage) tool.onMessage(m);
    }
  };
  // Asked by the tool window before it closes: true when the page closes it
  // itself (its close message closes the window).
  window.toolClose = function () { return tool.onClose ? tool.onClose() === true : false; };

  // A student's side of a tool: every message of the tool's channel c goes
  // to follow, starting with the one the page was opened with; closing the
  // window closes it for this member only.
  tool.followChannel = function (c, wid, follow) {
    follow(tool.start);
    tool.onMessage = function (m) { if (m.c === c) follow(m); };
    tool.onClose = function () {
      tool.send({ c: c, a: 'cw', wid: wid, p: { self: 1 } });
      return true;
    };
  };
  window.bridgeReady = false;
  if (typeof QWebChannel === 'function' && typeof qt === 'object' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.webEngineView;
      while (waiting.length) bridge.startNativeWithInfo(waiting.shift());
      window.bridgeReady = true;
    });
  }
})();
