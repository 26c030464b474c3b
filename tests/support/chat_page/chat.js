// The class chat of the loopback stand-in: messages with their sender and
// time, the input (one paste puts at most kPasteLimit characters in), the
// class notice and, for the teacher and the assistant, its edit. Everything
// goes through the client's bridge: what is typed goes to the client, which
// sends it to the class and hands it back; other members' messages come in
// with their sender ("remote"). With "room=1" it is the chat of a breakout
// room: no notice, a title saying so.
(function () {
  'use strict';
  var kPasteLimit = 200;

  // "#/group?token=...&q=...&language=zh": the route and its keys.
  var hash = location.hash.replace(/^#/, '');
  var route = hash.split('?')[0];
  var keys = {};
  (hash.indexOf('?') >= 0 ? hash.slice(hash.indexOf('?') + 1) : '').split('&').forEach(function (part) {
    var eq = part.indexOf('=');
    if (eq <= 0) return;
    var key = part.slice(0, eq).trim();
    try { keys[key] = decodeURIComponent(part.slice(eq + 1).replace(/\+/g, ' ')).trim(); } catch (e) { keys[key] = ''; }
  });
  function parse(text) {
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
    } catch (e) {
      return null;
    }
  }
  function el(id) { return document.getElementById(id); }

  var texts = {
    en: { '公告': 'Notice', '编辑公告': 'Edit notice', '还没有消息': 'No messages yet', '发送': 'Send',
          '我': 'Me', '随堂测': 'Class test', '云盘': 'Cloud storage', '扫码上传': 'Scan to upload',
          '页面': 'Page', '已由客户端登录': 'Signed in by the client', '未登录': 'Not signed in',
          '分组讨论': 'Breakout room' }
  };
  var lang = keys.language === 'en' ? 'en' : 'zh';
  function t(key) {
    var table = texts[lang] || {};
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  }
  Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (n) {
    n.textContent = t(n.getAttribute('data-text'));
  });
  document.documentElement.lang = lang === 'en' ? 'en' : 'zh-CN';

  if (route !== '/group') {
    var titles = { '/classroomtest': '随堂测', '/cloudstorage': '云盘', '/cloudstorageouter': '云盘',
                   '/qrcode': '扫码上传' };
    document.body.className = 'server-page';
    el('title').textContent = t(titles[route] || '页面');
    el('state').textContent = t(keys.token ? '已由客户端登录' : '未登录');
    el('other').hidden = false;
    return;
  }
  el('chat').hidden = false;

  var start = parse(keys.q || '') || {};
  var local = start.local && typeof start.local === 'object' ? start.local : {};
  var me = { uid: typeof local.uid === 'string' ? local.uid : '', nn: typeof local.nn === 'string' ? local.nn : '',
             role: typeof local.r === 'number' ? local.r : -1 };
  var inRoom = keys.room === '1';
  el('roomTitle').hidden = !inRoom;
  el('teacherBar').hidden = inRoom || !(me.role === 1 || me.role === 3);
  var notice = '';

  // The bridge to the client; bridgeReady once it is up.
  var bridge = null;
  var waiting = [];
  window.bridgeReady = false;
  function send(m) {
    var text = JSON.stringify(m);
    if (bridge) bridge.startNativeWithInfo(text);
    else waiting.push(text);
  }
  function connect() {
    if (typeof QWebChannel !== 'function' || typeof qt !== 'object' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.webEngineView;
      while (waiting.length) bridge.startNativeWithInfo(waiting.shift());
      window.bridgeReady = true;
    });
    return true;
  }
  if (!connect()) window.addEventListener('load', connect);

  function two(n) { return (n < 10 ? '0' : '') + n; }
  function clock(ms) {
    var d = new Date(ms);
    return two(d.getHours()) + ':' + two(d.getMinutes());
  }
  var unread = 0;
  function addMessage(m) {
    var p = m.p && typeof m.p === 'object' ? m.p : {};
    var r = m.remote && typeof m.remote === 'object' ? m.remote : null;
    var own = !r || (typeof r.uid === 'string' && r.uid === me.uid);
    var name = own ? (me.nn || t('我')) : (typeof r.nn === 'string' && r.nn ? r.nn : (r.uid || ''));
    var when = !own && typeof r.st === 'number' ? r.st : Date.now();
    var li = document.createElement('li');
    li.className = 'message' + (own ? ' own' : '');
    var head = document.createElement('div');
    head.className = 'head';
    var nameSpan = document.createElement('span');
    nameSpan.className = 'name';
    nameSpan.textContent = name;
    var time = document.createElement('span');
    time.className = 'time';
    time.textContent = clock(when);
    head.appendChild(nameSpan);
    head.appendChild(time);
    var body = document.createElement('div');
    body.className = 'body';
    if (p.type === 'image' && typeof p.url === 'string' && /^https?:/.test(p.url)) {
      var img = document.createElement('img');
      img.src = p.url;
      img.alt = '';
      img.addEventListener('click', function () { send({ a: 'file', c: 'im', p: { url: p.url } }); });
      body.appendChild(img);
    } else {
      body.textContent = typeof p.content === 'string' ? p.content : '';
    }
    li.appendChild(head);
    li.appendChild(body);
    el('messages').appendChild(li);
    el('empty').hidden = true;
    el('messages').scrollTop = el('messages').scrollHeight;
    if (!own && document.hidden) {
      ++unread;
      send({ a: 'sy', c: 'im', p: { totalUnreadCount: unread } });
    }
  }
  function showNotice(text) {
    notice = text;
    el('noticeText').textContent = text;
    el('notice').hidden = text === '';
  }
  document.addEventListener('visibilitychange', function () { if (!document.hidden) unread = 0; });

  window.HXBridge = {
    send2Js: function (text) {
      var m = parse(text);
      if (!m || m.c !== 'im') return;
      if (m.a === 'speak') addMessage(m);
      else if (m.a === 'notice' && !inRoom && m.p && typeof m.p.content === 'string') showNotice(m.p.content);
    }
  };

  el('composer').addEventListener('submit', function (e) {
    e.preventDefault();
    var text = el('input').value.trim();
    if (text === '') return;
    send({ a: 'speak', c: 'im', p: { type: 'text', content: text } });
    el('input').value = '';
  });
  el('input').addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      el('send').click();
    }
  });
  // One paste puts at most kPasteLimit characters in.
  el('input').addEventListener('paste', function (e) {
    var text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
    if (text.length <= kPasteLimit) return;
    e.preventDefault();
    var input = el('input');
    input.setRangeText(text.slice(0, kPasteLimit), input.selectionStart, input.selectionEnd, 'end');
  });
  el('editNotice').addEventListener('click', function () {
    send({ a: 'notice', c: 'im', p: { content: notice } });
  });
})();
