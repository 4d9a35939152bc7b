// The page side of the bridge. Runs inside the main window's start function,
// whose parameters it takes: `key`, the launch's invoke key, which lives only
// in this closure and reaches only the functions taken below before the page
// could replace them, and `native`, the native road of the web-process
// extension (a function, or null without one).
(function (KEY, native) {
  'use strict';

  var PAGE_OBJECT = '__KIV_BRIDGE__';
  var IN_SHELL_FLAG = '__KIV_SHELL__';
  var CALLBACK_HEADER = 'x-kiv-callback';
  var ERROR_HEADER = 'x-kiv-error';
  var INVOKE_KEY_HEADER = 'x-kiv-invoke-key';
  var REPLY_STATUS_HEADER = 'x-kiv-status';
  var KEY_FIELD = 'kivInvokeKey';
  var SERIALIZE_HOOK = '__kivSerialize';
  var IPC_GLOBAL = 'ipc';
  var CHANNEL_DATA_COMMAND = '__kiv_channel_data';
  var ENDPOINT = 'ipc://localhost/';

  // The page's globals this script calls, taken now: a page that replaces
  // them later neither sees the key nor redirects a call. Methods are held
  // apart from their prototypes, so that a replaced method or a replaced
  // Function.prototype.call is never looked up. The key itself only ever
  // stands in a text or in an object without a prototype, which no page
  // method, getter, setter or iterator is asked about.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var win = window;
  var defineProperty = Object.defineProperty;
  var createObject = Object.create;
  var assign = Object.assign;
  var freeze = Object.freeze;
  var fromEntries = Object.fromEntries;
  var arrayFrom = Array.from;
  var isArray = Array.isArray;
  var join = uncurry(Array.prototype.join);
  var isView = ArrayBuffer.isView;
  var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  function getter(prototype, name) {
    return uncurry(getOwnPropertyDescriptor(prototype, name).get);
  }
  var arrayBufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  var typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  var viewBuffer = getter(typedArrayPrototype, 'buffer');
  var viewOffset = getter(typedArrayPrototype, 'byteOffset');
  var viewLength = getter(typedArrayPrototype, 'byteLength');
  var dataViewBuffer = getter(DataView.prototype, 'buffer');
  var dataViewOffset = getter(DataView.prototype, 'byteOffset');
  var dataViewLength = getter(DataView.prototype, 'byteLength');
  var ArrayBufferType = ArrayBuffer;
  var Uint8ArrayType = Uint8Array;
  var Uint32ArrayType = Uint32Array;
  var MapType = Map;
  var mapGet = uncurry(Map.prototype.get);
  var mapSet = uncurry(Map.prototype.set);
  var mapHas = uncurry(Map.prototype.has);
  var mapDelete = uncurry(Map.prototype['delete']);
  var PromiseType = Promise;
  var then = uncurry(Promise.prototype.then);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var StringType = String;
  var split = uncurry(String.prototype.split);
  var fetchCall = uncurry(win.fetch);
  var HeadersType = Headers;
  var headersGet = uncurry(Headers.prototype.get);
  var headersForEach = uncurry(Headers.prototype.forEach);
  var encoder = new TextEncoder();
  var encodeText = uncurry(TextEncoder.prototype.encode);
  var responseHeaders = getter(Response.prototype, 'headers');
  var responseJson = uncurry(Response.prototype.json);
  var responseText = uncurry(Response.prototype.text);
  var responseArrayBuffer = uncurry(Response.prototype.arrayBuffer);
  var setTimeoutCall = uncurry(win.setTimeout);
  var cryptoObject = win.crypto;
  var getRandomValues = uncurry(cryptoObject.getRandomValues);
  var consoleObject = win.console;
  var warn = uncurry(consoleObject.warn);
  var pageDocument = document;
  var windowOf = getter(Document.prototype, 'defaultView');

  // 1. The in-shell flag and the page object.
  defineProperty(win, IN_SHELL_FLAG, { value: true, writable: false, configurable: false });
  if (!win[PAGE_OBJECT]) {
    defineProperty(win, PAGE_OBJECT, { value: {}, writable: false, configurable: false });
  }
  var bridge = win[PAGE_OBJECT];
  // The path service's constants, for this system's paths.
  bridge.plugins = { path: { sep: '/', delimiter: ':' } };

  // The program's web-process extension gives the main frame the message
  // channel (window.ipc, fixed and frozen) and hands this script the native
  // road, which no page ever sees. Without the native road every call takes
  // the custom protocol; without the channel, a call that would take it
  // fails in the page.
  if (typeof native !== 'function') native = null;
  var ipc = win[IPC_GLOBAL];
  var channelPost = ipc && typeof ipc.postMessage === 'function' ? ipc.postMessage : null;
  if (!channelPost) {
    defineProperty(win, IPC_GLOBAL, {
      value: freeze({
        postMessage: function () {
          throw new Error('the message channel is not available');
        }
      }),
      writable: false,
      configurable: false
    });
  }

  // Maps, byte arrays and objects with the serialisation hook become plain
  // JSON values at every depth.
  function replacer(key, value) {
    if (value instanceof MapType) return fromEntries(value);
    if (value instanceof Uint8ArrayType) return arrayFrom(value);
    if (value instanceof ArrayBufferType) return arrayFrom(new Uint8ArrayType(value));
    if (value !== null && typeof value === 'object' && typeof value[SERIALIZE_HOOK] === 'function') {
      return value[SERIALIZE_HOOK]();
    }
    return value;
  }

  // By what the value is, not by instanceof, which asks the page's own
  // constructors: a Blob the page passes off as an ArrayBuffer would go as
  // the body, and the program cannot read a Blob body on the custom protocol.
  function isArrayBuffer(value) {
    try {
      arrayBufferLength(value);
      return true;
    } catch (e) {
      return false;
    }
  }

  // The bytes of an ArrayBuffer or of any view of one (typed arrays,
  // DataView) as a Uint8Array of the bridge's own over the same memory,
  // found through the engine's getters, so nothing the page defined on the
  // value is asked; null for any other value.
  function bytesOf(value) {
    if (isArrayBuffer(value)) return new Uint8ArrayType(value);
    if (!isView(value)) return null;
    try {
      return new Uint8ArrayType(viewBuffer(value), viewOffset(value), viewLength(value));
    } catch (e) {
      return new Uint8ArrayType(dataViewBuffer(value), dataViewOffset(value), dataViewLength(value));
    }
  }

  // A call as the bridge sends it, taken from the page's message by one
  // read of each member: the road, the kind of body and everything sent
  // come from these copies, so a getter or a Proxy that answers each read
  // anew cannot turn what was looked at into something else by the time it
  // goes. A raw body is a text or bytes of the bridge's own, never a page
  // object: a plain array is no byte type and goes as its text form, the
  // elements joined by commas.
  function primitive(value) {
    return value !== null && (typeof value === 'object' || typeof value === 'function')
      ? StringType(value) : value;
  }

  function take(message) {
    var options = message.options;
    var call = {
      cmd: primitive(message.cmd),
      callback: primitive(message.callback),
      error: primitive(message.error),
      options: options ? assign({}, options) : null,
      headers: null,
      raw: null,      // the raw body: bytes, or the text of a plain array
      elements: null, // a plain array's elements, for the message channel
      json: undefined // any other payload as JSON text
    };
    // The page's own iterators and getters may read its headers here,
    // before any header of the bridge is near, and before its payload is
    // looked at.
    call.headers = headerRecord(call.options && call.options.headers);
    var payload = message.payload;
    if (isArray(payload)) {
      call.elements = arrayFrom(payload);
      call.raw = join(call.elements, ',');
    } else {
      call.raw = bytesOf(payload);
      if (call.raw === null) call.json = stringify(payload, replacer);
    }
    return call;
  }

  // The page's headers (a record, pairs or a Headers object) as an object
  // without a prototype: lower-case names, texts as the custom protocol
  // would send them.
  function headerRecord(given) {
    var record = createObject(null);
    if (given) {
      headersForEach(new HeadersType(given), function (value, name) { record[name] = value; });
    }
    return record;
  }

  // The message-channel form as text, from JSON texts of the bridge's own.
  // The key goes in by concatenation after the rest is written, so no
  // replacer, serialisation hook or JSON method ever holds it.
  function formText(call, options, payload) {
    var text = '{';
    var members = [['cmd', stringify(call.cmd)], ['callback', stringify(call.callback)],
      ['error', stringify(call.error)], ['options', stringify(options, replacer)],
      ['payload', payload]];
    for (var i = 0; i < members.length; i++) {
      if (members[i][1] !== undefined) text += '"' + members[i][0] + '":' + members[i][1] + ',';
    }
    return text + '"' + KEY_FIELD + '":"' + KEY + '"}';
  }

  // Commands whose reply is bytes: with the native road these bring their
  // bytes through shared memory, as calls with a raw body do.
  function repliesBytes(cmd) {
    return cmd === 'kiv_read' || cmd === 'kiv_pdf_read';
  }

  // 2. The sending function: raw bodies and raw replies by the native road
  // where the extension gave one, everything else by the custom protocol;
  // once that failed in this page, everything by the message channel for the
  // rest of the page's life.
  var customProtocolFailed = false;

  // On the message channel no value travels raw: bytes go as an array of
  // their values.
  function sendPostMessage(call) {
    if (!channelPost) throw new Error('the message channel is not available');
    var options = assign({}, call.options, { customProtocolIpcBlocked: true });
    if (call.options && call.options.headers) options.headers = call.headers;
    var payload = call.elements ? stringify(call.elements, replacer)
      : call.raw ? stringify(call.raw, replacer) : call.json;
    channelPost(formText(call, options, payload));
  }

  function sendNative(call) {
    var raw = typeof call.raw === 'string' ? encodeText(encoder, call.raw) : call.raw;
    var options = createObject(null);
    options.headers = call.headers;
    native(formText(call, options, raw ? 'null' : call.json), raw, function (ok, value) {
      if (ok && typeof value === 'string') value = parse(value);
      runCallback(ok ? call.callback : call.error, value);
    });
  }

  function sendCustomProtocol(call) {
    var raw = call.raw !== null;
    // fetch reads a record like this one by its own keys and values alone; a
    // Headers object it would read through the page's iterators.
    var headers = assign(createObject(null), call.headers);
    headers['content-type'] = raw ? 'application/octet-stream' : 'application/json';
    headers[CALLBACK_HEADER] = StringType(call.callback);
    headers[ERROR_HEADER] = StringType(call.error);
    headers[INVOKE_KEY_HEADER] = KEY;
    // Without a prototype, so that no getter of the page's is asked for a
    // member fetch looks for.
    var init = createObject(null);
    init.method = 'POST';
    init.body = raw ? call.raw : call.json;
    init.headers = headers;
    var replied = then(fetchCall(win, ENDPOINT + encode(call.cmd), init), function (response) {
      var replyHeaders = responseHeaders(response);
      var id = headersGet(replyHeaders, REPLY_STATUS_HEADER) === 'ok' ? call.callback : call.error;
      var type = split(headersGet(replyHeaders, 'Content-Type') || '', ',')[0];
      var body = type === 'application/json' ? responseJson(response)
        : type === 'text/plain' ? responseText(response)
        : responseArrayBuffer(response);
      return then(body, function (value) { return { id: id, value: value }; });
    });
    then(replied, function (reply) {
      bridge.runCallback(reply.id, reply.value);
    }, function (failure) {
      warn(consoleObject, 'IPC custom protocol failed, sending by message channel instead:', failure);
      customProtocolFailed = true;
      sendPostMessage(call);
    });
  }

  // Channel data is handed only to the document that asked for it, which
  // the native road names and the custom protocol cannot.
  function takesNativeRoad(call) {
    return call.raw !== null || repliesBytes(call.cmd) || call.cmd === CHANNEL_DATA_COMMAND;
  }

  // This page is the one its window shows: a page the window has left (kept
  // in memory for the way back, or held by a pop-up) has no window, yet its
  // fetch still reaches the custom protocol, which cannot tell it from the
  // page shown now. Its functions, wherever they were kept, send nothing.
  function shown() {
    return windowOf(pageDocument) === win;
  }

  function send(message) {
    if (!shown()) return;
    var call = take(message);
    if (customProtocolFailed) sendPostMessage(call);
    else if (native && takesNativeRoad(call)) sendNative(call);
    else sendCustomProtocol(call);
  }
  bridge.postMessage = send;

  // 3. The labels of this window and its web view.
  bridge.labels = { window: 'main', webview: 'main' };

  // 4. No isolation frame: the dispatch function hands every message
  // straight to the sending function.
  bridge.ipc = function (message) { send(message); };

  var callbacks = new MapType();
  function registerCallback(fn, once) {
    var id;
    do {
      id = getRandomValues(cryptoObject, new Uint32ArrayType(1))[0];
    } while (mapHas(callbacks, id));
    mapSet(callbacks, id, function (value) {
      if (once) mapDelete(callbacks, id);
      return fn && fn(value);
    });
    return id;
  }
  function removeCallback(id) {
    mapDelete(callbacks, id);
  }
  function runCallback(id, value) {
    var callback = mapGet(callbacks, id);
    if (callback) callback(value);
    else warn(consoleObject, '[KIV] no callback is registered under ' + id + '; the page was probably reloaded while a command ran');
  }

  // Messages wait here until the dispatch function exists; looked at every 50 ms.
  var queue = [];
  function drain() {
    if (typeof bridge.ipc !== 'function') {
      setTimeoutCall(win, drain, 50);
      return;
    }
    while (queue.length) bridge.ipc(queue.shift());
  }

  function invoke(cmd, payload, options) {
    return new PromiseType(function (resolve, reject) {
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
        if (queue.length === 1) setTimeoutCall(win, drain, 50);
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
})(key, native);
