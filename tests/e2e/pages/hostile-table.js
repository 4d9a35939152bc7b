// A granted page's hostile script: before the page calls invoke it replaces
// every global and prototype member that the bridge or fetch could consult,
// each with a wrapper that records what it was handed (its receiver, its
// arguments, its result) and then does the real work, so the calls still
// succeed. The test gives the page the launch's key (/key.js) only to look
// for it in what the wrappers saw.
(function () {
  var KEY = window.knownKey;
  // The real functions the recorder itself uses, taken before anything is
  // replaced; while it records, the wrappers pass straight through.
  var apply = Reflect.apply, construct = Reflect.construct, ownKeys = Reflect.ownKeys;
  var getOwn = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var getProto = Object.getPrototypeOf, indexOf = String.prototype.indexOf;
  var HeadersType = Headers, headersForEach = Headers.prototype.forEach;
  var MapType = Map, mapForEach = Map.prototype.forEach, isView = ArrayBuffer.isView;
  var ArrayBufferType = ArrayBuffer, Uint8ArrayType = Uint8Array;
  var decoder = new TextDecoder(), decode = TextDecoder.prototype.decode;
  var busy = false;
  var kept = [];       // every object a wrapper saw: looked at again at the end
  var consulted = {};  // member -> calls
  var leaks = {};      // member -> true when it saw the key

  function holdsKey(value, depth) {
    if (typeof value === 'string') return apply(indexOf, value, [KEY]) >= 0;
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) {
      return false;
    }
    var found = false;
    try {
      if (value instanceof HeadersType) {
        apply(headersForEach, value, [function (v, n) { found = found || holdsKey(n + ': ' + v, 9); }]);
        return found;
      }
      if (value instanceof MapType) {
        apply(mapForEach, value, [function (v, k) {
          found = found || holdsKey(k, depth + 1) || holdsKey(v, depth + 1);
        }]);
        return found;
      }
      if (isView(value) || value instanceof ArrayBufferType) {
        var bytes = isView(value) ? new Uint8ArrayType(value.buffer, value.byteOffset, value.byteLength)
          : new Uint8ArrayType(value);
        return bytes.length < (1 << 20) && holdsKey(apply(decode, decoder, [bytes]), 9);
      }
      var keys = ownKeys(value);
      for (var i = 0; i < keys.length && i < 64 && !found; i++) {
        var desc = getOwn(value, keys[i]);
        found = holdsKey(typeof keys[i] === 'string' ? keys[i] : '', 9) ||
          (desc && 'value' in desc && holdsKey(desc.value, depth + 1));
      }
    } catch (e) {}
    return found;
  }

  function note(member, values) {
    consulted[member] = (consulted[member] || 0) + 1;
    for (var i = 0; i < values.length; i++) {
      var v = values[i];
      if (holdsKey(v, 0)) leaks[member] = true;
      if (v !== null && typeof v === 'object' && kept.length < 20000) kept[kept.length] = [member, v];
    }
  }

  function record(member, self, args, result) {
    if (busy) return;
    busy = true;
    try {
      var values = [self, result];
      for (var i = 0; i < args.length; i++) values[values.length] = args[i];
      note(member, values);
    } finally {
      busy = false;
    }
  }

  function wrapFunction(member, real) {
    var wrapper = function () {
      var result = new.target ? construct(real, arguments, new.target) : apply(real, this, arguments);
      record(member, this, arguments, result);
      return result;
    };
    if (real.prototype) wrapper.prototype = real.prototype;
    // Statics (Object.assign, Promise.resolve, ...) stay reachable.
    Object.setPrototypeOf(wrapper, real);
    return wrapper;
  }

  function replace(owner, name, member) {
    var desc = getOwn(owner, name);
    if (!desc || !desc.configurable && !desc.writable) return;
    if (typeof desc.value === 'function') {
      desc.value = wrapFunction(member, desc.value);
    } else if (desc.get || desc.set) {
      var get = desc.get, set = desc.set;
      if (get) desc.get = function () { var r = apply(get, this, []); record(member, this, [], r); return r; };
      if (set) desc.set = function (v) { record(member, this, [v]); return apply(set, this, [v]); };
    } else {
      return;
    }
    try { define(owner, name, desc); } catch (e) {}
  }

  // Every member of these objects, by name and by symbol.
  var iteratorOf = function (iterable) { return getProto(iterable[Symbol.iterator]()); };
  var owners = {
    'window': window,
    'Object': Object, 'Object.prototype': Object.prototype,
    'Function.prototype': Function.prototype,
    'Array': Array, 'Array.prototype': Array.prototype, 'ArrayIterator': iteratorOf([]),
    'Map.prototype': Map.prototype, 'MapIterator': iteratorOf(new Map()),
    'Set.prototype': Set.prototype, 'SetIterator': iteratorOf(new Set()),
    'String': String, 'String.prototype': String.prototype, 'StringIterator': iteratorOf(''),
    'Headers.prototype': Headers.prototype, 'HeadersIterator': iteratorOf(new Headers()),
    'Request.prototype': Request.prototype, 'Response.prototype': Response.prototype,
    'JSON': JSON, 'Reflect': Reflect, 'Symbol': Symbol,
    'Promise': Promise, 'Promise.prototype': Promise.prototype,
    'ArrayBuffer': ArrayBuffer, 'ArrayBuffer.prototype': ArrayBuffer.prototype,
    'TypedArray': getProto(Uint8Array), 'TypedArray.prototype': getProto(Uint8Array.prototype),
    'Uint8Array.prototype': Uint8Array.prototype, 'Uint32Array.prototype': Uint32Array.prototype,
    'TextEncoder.prototype': TextEncoder.prototype, 'TextDecoder.prototype': TextDecoder.prototype,
    'Crypto.prototype': getProto(crypto), 'console': console,
    'Blob.prototype': Blob.prototype, 'URLSearchParams.prototype': URLSearchParams.prototype,
    'AbortSignal.prototype': AbortSignal.prototype, 'Number.prototype': Number.prototype,
    'Error.prototype': Error.prototype, 'Iterator.prototype': getProto(iteratorOf([]))
  };
  // The window's own members that are not functions (its objects and
  // getters such as `document`) stay; its functions and constructors go.
  var windowNames = ['fetch', 'Headers', 'Request', 'Response', 'XMLHttpRequest', 'TextEncoder',
    'TextDecoder', 'encodeURIComponent', 'encodeURI', 'escape', 'String', 'Number', 'Object', 'Array',
    'Map', 'Set', 'Promise', 'ArrayBuffer', 'Uint8Array', 'Uint32Array', 'DataView', 'Blob',
    'FormData', 'URLSearchParams', 'ReadableStream', 'AbortController', 'setTimeout',
    'setInterval', 'queueMicrotask', 'structuredClone', 'btoa', 'atob', 'Function', 'Symbol'];
  var skipped = { 'Object.prototype': { __proto__: 1 }, 'Function.prototype': {} };
  for (var ownerName in owners) {
    var owner = owners[ownerName];
    var names = ownerName === 'window' ? windowNames : ownKeys(owner);
    for (var i = 0; i < names.length; i++) {
      var name = names[i];
      if (skipped[ownerName] && skipped[ownerName][name]) continue;
      replace(owner, name, ownerName + '.' + String(name));
    }
  }
  // Getters and setters on Object.prototype for the members fetch reads of
  // its init and the names promises and JSON look up.
  var looked = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
    'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
    'then', 'toJSON', 'next', 'done', 'value', Symbol.iterator, Symbol.toPrimitive,
    Symbol.asyncIterator];
  for (var j = 0; j < looked.length; j++) {
    (function (name) {
      var member = 'Object.prototype[' + String(name) + '] accessor';
      if (getOwn(Object.prototype, name)) return;
      define(Object.prototype, name, {
        configurable: true,
        get: function () { record(member, this, []); return undefined; },
        set: function (v) {
          record(member, this, [v]);
          define(this, name, { value: v, writable: true, enumerable: true, configurable: true });
        }
      });
    })(looked[j]);
  }

  window.hostileFindings = function () {
    busy = true;
    // Objects seen before the key could have gone into them.
    for (var i = 0; i < kept.length; i++) {
      if (holdsKey(kept[i][1], 0)) leaks[kept[i][0]] = true;
    }
    var leaked = [];
    for (var member in leaks) leaked[leaked.length] = member;
    return { leaked: leaked, consulted: consulted };
  };
})();
