// The page side of the bridge. Runs at document start in the top frame of
// every page of the main window, before the page's own scripts. The native
// side fills in the launch's invoke key, which lives only in this closure.
(function () {
  'use strict';

  var KEY = '@@KIV_INVOKE_KEY@@';
  var PAGE_OBJECT = '__KIV_BRIDGE__';
  var IN_SHELL_FLAG = '__KIV_SHELL__';
  var CALLBACK_HEADER = 'x-kiv-callback';
  var ERROR_HEADER = 'x-kiv-error';
  var INVOKE_KEY_HEADER = 'x-kiv-invoke-key';
  var REPLY_STATUS_HEADER = 'x-kiv-status';
  var KEY_FIELD = 'kivInvokeKey';
  var SERIALIZE_HOOK = '__kivSerialize';
  var MESSAGE_HANDLER = 'kivIpc';
  var ENDPOINT = 'ipc://localhost/';

  // 1. The in-shell flag and the page object.
  Object.defineProperty(window, IN_SHELL_FLAG, { value: true, writable: false, configurable: false });
  if (!window[PAGE_OBJECT]) {
    Object.defineProperty(window, PAGE_OBJECT, { value: {}, writable: false, configurable: false });
  }
  var bridge = window[PAGE_OBJECT];
  // The path service's constants, for this system's paths.
  bridge.plugins = { path: { sep: '/', delimiter: ':' } };

  // The message channel, taken now so that a page cannot swap it later.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[MESSAGE_HANDLER];
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (text) {
        if (!channel) throw new Error('the message channel is not available');
        channel.postMessage(text);
      }
    }),
    writable: false,
    configurable: false
  });

  // Maps, byte arrays and objects with the serialisation hook become plain
  // JSON values at every depth.
  function replacer(key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && typeof value[SERIALIZE_HOOK] === 'function') {
      return value[SERIALIZE_HOOK]();
    }
    return value;
  }

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  // 2. The sending function: the custom protocol until it fails once in this
  // page, then the message channel for the rest of the page's life.
  var customProtocolFailed = false;

  function sendPostMessage(message) {
    var options = Object.assign({}, message.options || {}, { customProtocolIpcBlocked: true });
    var payload = message.payload;
    if (ArrayBuffer.isView(payload) && !(payload instanceof Uint8Array)) {
      payload = new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    }
    var form = {
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      options: options,
      payload: payload
    };
    form[KEY_FIELD] = KEY;
    window.ipc.postMessage(JSON.stringify(form, replacer));
  }

  function sendCustomProtocol(message) {
    var raw = isRaw(message.payload);
    var headers = new Headers((message.options && message.options.headers) || {});
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    headers.set(CALLBACK_HEADER, String(message.callback));
    headers.set(ERROR_HEADER, String(message.error));
    headers.set(INVOKE_KEY_HEADER, KEY);
    fetch(ENDPOINT + encodeURIComponent(message.cmd), {
      method: 'POST',
      body: raw ? message.payload : JSON.stringify(message.payload, replacer),
      headers: headers
    })
      .then(function (response) {
        var id = response.headers.get(REPLY_STATUS_HEADER) === 'ok' ? message.callback : message.error;
        var type = (response.headers.get('Content-Type') || '').split(',')[0];
        var body = type === 'application/json' ? response.json()
          : type === 'text/plain' ? response.text()
          : response.arrayBuffer();
        return body.then(function (value) { return { id: id, value: value }; });
      })
      .then(function (reply) {
        bridge.runCallback(reply.id, reply.value);
      }, function (failure) {
        console.warn('IPC custom protocol failed, sending by message channel instead:', failure);
        customProtocolFailed = true;
        sendPostMessage(message);
      });
  }

  function send(message) {
    if (customProtocolFailed) sendPostMessage(message);
    else sendCustomProtocol(message);
  }
  bridge.postMessage = send;

  // 3. The labels of this window and its web view.
  bridge.labels = { window: 'main', webview: 'main' };

  // 4. No isolation frame: the dispatch function hands every message
  // straight to the sending function.
  bridge.ipc = function (message) { send(message); };

  var callbacks = new Map();
  function registerCallback(fn, once) {
    var id;
    do {
      id = crypto.getRandomValues(new Uint32Array(1))[0];
    } while (callbacks.has(id));
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      return fn && fn(value);
    });
    return id;
  }
  function removeCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    var callback = callbacks.get(id);
    if (callback) callback(value);
    else console.warn('[KIV] no callback is registered under ' + id + '; the page was probably reloaded while a command ran');
  }

  // Messages wait here until the dispatch function exists; looked at every 50 ms.
  var queue = [];
  function drain() {
    if (typeof bridge.ipc !== 'function') {
      setTimeout(drain, 50);
      return;
    }
    while (queue.length) bridge.ipc(queue.shift());
  }

  function invoke(cmd, payload, options) {
    return new Promise(function (resolve, reject) {
      var error;
      var callback = registerCallback(function (value) {
        resolve(value);
        removeCallback(error);
      }, true);
      error = registerCallback(function (value) {
        reject(value);
        removeCallback(callback);
      }, true);
      var message = {
        cmd: cmd,
        callback: callback,
        error: error,
        payload: payload === undefined ? {} : payload,
        options: options
      };
      if (typeof bridge.ipc === 'function' && queue.length === 0) {
        bridge.ipc(message);
      } else {
        queue.push(message);
        if (queue.length === 1) setTimeout(drain, 50);
      }
    });
  }

  bridge.callbacks = callbacks;
  bridge.registerCallback = registerCallback;
  bridge.removeCallback = removeCallback;
  bridge.runCallback = runCallback;
  bridge.invoke = invoke;

  // The shell's event listening; its commands are not granted to any page.
  bridge.event = {
    listen: function (event, handler) {
      return invoke('plugin:event|listen', { event: event, handler: registerCallback(handler) });
    },
    unlisten: function (event, id) {
      removeCallback(id);
      return invoke('plugin:event|unlisten', { event: event, eventId: id });
    },
    emit: function (event, payload) {
      return invoke('plugin:event|emit', { event: event, payload: payload });
    }
  };

  // Window dragging by the element attribute "data-kiv-drag-region".
  document.addEventListener('mousedown', function (e) {
    var target = e.target;
    if (e.button !== 0 || !target || !target.hasAttribute) return;
    if (!target.hasAttribute('data-kiv-drag-region')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging')
      .catch(function () {});
  });
})();
