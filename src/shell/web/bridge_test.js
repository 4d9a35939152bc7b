// Behaviour of the bridge's page scripts in a fake page: node bridge_test.js
'use strict';
const assert = require('assert');
const { readScript, startFunction, makePage, addDocument, runTests } = require('./page_test_support');

const KEY = 'KEY0123456789abcdefg';
const bridgeScripts = startFunction([readScript('bridge.js'), readScript('opener.js'),
  readScript('dialog.js')]);

// A page whose fetch records requests and answers with `reply(request)`, with
// the message channel of the web-process extension, and its native road when
// `native(text, raw, done)` is given.
function page(reply, native) {
  const requests = [];
  const posted = [];
  const warnings = [];
  const fetch = async (url, init) => {
    const request = { url, method: init.method, headers: new Headers(init.headers), body: init.body };
    requests.push(request);
    return reply(request);
  };
  const p = makePage({
    fetch, Headers, Response, TextEncoder, crypto, setTimeout,
    console: { warn: (...a) => warnings.push(a.join(' ')), error() {}, log() {} }
  });
  const shown = addDocument(p.context, { addEventListener() {} });
  // As the extension puts them into the main frame.
  Object.defineProperty(p.context, 'ipc', {
    value: Object.freeze({ postMessage: (text) => posted.push(text) })
  });
  p.run(bridgeScripts)(KEY, native);
  return Object.assign(p, { requests, posted, warnings, leave: shown.leave });
}

function answer(body, type, status) {
  return new Response(body, { headers: { 'Content-Type': type, 'x-kiv-status': status } });
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

const tests = {
  async 'sends JSON calls with the four bridge headers'() {
    const p = page(() => answer('3', 'application/json', 'ok'));
    const value = await p.run("__KIV_BRIDGE__.invoke('kiv_pdf_count')");
    assert.strictEqual(value, 3);
    const [r] = p.requests;
    assert.strictEqual(r.url, 'ipc://localhost/kiv_pdf_count');
    assert.strictEqual(r.method, 'POST');
    assert.strictEqual(r.body, '{}');
    assert.strictEqual(r.headers.get('content-type'), 'application/json');
    assert.strictEqual(r.headers.get('x-kiv-invoke-key'), KEY);
    assert.match(r.headers.get('x-kiv-callback'), /^\d+$/);
    assert.match(r.headers.get('x-kiv-error'), /^\d+$/);
    assert.notStrictEqual(r.headers.get('x-kiv-callback'), r.headers.get('x-kiv-error'));
    // Both callbacks are gone once one has run.
    assert.strictEqual(p.run('__KIV_BRIDGE__.callbacks.size'), 0);
  },

  async 'sends byte payloads raw and lets the bridge headers win'() {
    const p = page(() => answer('5', 'application/json', 'ok'));
    await p.run(`__KIV_BRIDGE__.invoke('kiv_write', new Uint8Array([104, 105]), { headers: {
        'x-kiv-at': '0', 'x-kiv-path': 'a.txt', 'x-kiv-invoke-key': 'forged', 'Content-Type': 'text/plain' } })`);
    const [r] = p.requests;
    assert.deepStrictEqual(Array.from(r.body), [104, 105]);
    assert.strictEqual(r.headers.get('content-type'), 'application/octet-stream');
    assert.strictEqual(r.headers.get('x-kiv-invoke-key'), KEY);
    assert.strictEqual(r.headers.get('x-kiv-at'), '0');
    assert.strictEqual(r.headers.get('x-kiv-path'), 'a.txt');
  },

  async 'sends a plain array as its text form on every road'() {
    const p = page(() => answer('5', 'application/json', 'ok'));
    await p.run(`__KIV_BRIDGE__.invoke('kiv_write', [1, 2, 3], { headers: { 'x-kiv-at': '0' } })`);
    assert.strictEqual(p.requests[0].body, '1,2,3');
    assert.strictEqual(p.requests[0].headers.get('content-type'), 'application/octet-stream');

    const calls = [];
    const n = page(() => answer('1', 'application/json', 'ok'), (text, raw, done) => {
      calls.push({ raw, done });
    });
    const written = n.run(`__KIV_BRIDGE__.invoke('kiv_write', [1, [2, 'é'], null], {
        headers: { 'x-kiv-at': '0' } })`);
    assert.deepStrictEqual(Buffer.from(calls[0].raw).toString('utf8'), '1,2,é,');
    calls[0].done(true, '7');
    assert.strictEqual(await written, 7);
  },

  async 'encodes the command name as a URI component'() {
    const p = page(() => answer('"x"', 'application/json', 'error'));
    await assert.rejects(p.run("__KIV_BRIDGE__.invoke('plugin:opener|open_url', {url: 'a b'})"), (e) => e === 'x');
    assert.strictEqual(p.requests[0].url, 'ipc://localhost/plugin%3Aopener%7Copen_url');
  },

  async 'writes maps, byte arrays and hooked objects as JSON'() {
    const p = page(() => answer('null', 'application/json', 'ok'));
    await p.run(`__KIV_BRIDGE__.invoke('kiv_list', { m: new Map([['a', 1]]), u: new Uint8Array([1, 2]),
        b: new ArrayBuffer(2), h: { __kivSerialize() { return 'H'; } }, n: [{ d: new Map() }] })`);
    assert.strictEqual(p.requests[0].body, '{"m":{"a":1},"u":[1,2],"b":[0,0],"h":"H","n":[{"d":{}}]}');
  },

  async 'reads replies by status header and content type'() {
    const cases = [
      [answer('[1,2]', 'application/json', 'ok'), 'resolve', [1, 2]],
      [answer('"not found"', 'application/json', 'error'), 'reject', 'not found'],
      [answer('plain words', 'text/plain', 'error'), 'reject', 'plain words'],
      [answer('{"a":1}', 'application/json', 'OK'), 'reject', { a: 1 }],
      [answer(new Uint8Array([0, 255]), 'application/octet-stream', 'ok'), 'resolve', [0, 255]],
    ];
    for (const [response, how, expected] of cases) {
      const p = page(() => response);
      let outcome;
      await p.run("__KIV_BRIDGE__.invoke('kiv_read', {})").then(
        (v) => { outcome = ['resolve', v]; }, (e) => { outcome = ['reject', e]; });
      assert.strictEqual(outcome[0], how);
      const value = outcome[1] instanceof ArrayBuffer || Object.prototype.toString.call(outcome[1]) === '[object ArrayBuffer]'
        ? Array.from(new Uint8Array(outcome[1])) : outcome[1];
      assert.deepStrictEqual(JSON.parse(JSON.stringify(value)), expected);
    }
  },

  async 'switches to the message channel for good after one failure'() {
    const p = page(() => { throw new TypeError('Load failed'); });
    p.run(`__KIV_BRIDGE__.invoke('kiv_write', new Uint8Array([7, 8]), { headers: { 'x-kiv-at': '0' } })`);
    await tick();
    await tick();
    assert.strictEqual(p.requests.length, 1);
    assert.strictEqual(p.posted.length, 1);
    assert.ok(p.warnings.length >= 1);
    const form = JSON.parse(p.posted[0]);
    assert.deepStrictEqual(Object.keys(form), ['cmd', 'callback', 'error', 'options', 'payload', 'kivInvokeKey']);
    assert.strictEqual(form.cmd, 'kiv_write');
    assert.deepStrictEqual(form.payload, [7, 8]);
    assert.deepStrictEqual(form.options, { headers: { 'x-kiv-at': '0' }, customProtocolIpcBlocked: true });
    assert.strictEqual(form.kivInvokeKey, KEY);

    // The next call goes straight to the channel; the native side answers by script.
    const next = p.run("__KIV_BRIDGE__.invoke('kiv_folder', { a: new ArrayBuffer(1) })");
    assert.strictEqual(p.requests.length, 1);
    const second = JSON.parse(p.posted[1]);
    assert.deepStrictEqual(second.payload, { a: [0] });
    p.run(`__KIV_BRIDGE__.runCallback(${second.callback}, "/home/u/Documents/KIV")`);
    assert.strictEqual(await next, '/home/u/Documents/KIV');
  },

  async 'warns about replies nobody waits for'() {
    const p = page(() => answer('1', 'application/json', 'ok'));
    p.run('__KIV_BRIDGE__.runCallback(12345, 1)');
    assert.strictEqual(p.warnings.length, 1);
  },

  async 'keeps its flag, page object and key out of reach'() {
    const p = page(() => answer('1', 'application/json', 'ok'));
    assert.strictEqual(p.run('window.__KIV_SHELL__'), true);
    p.run('window.__KIV_SHELL__ = false; window.__KIV_BRIDGE__ = {}; window.ipc = null;');
    assert.strictEqual(p.run('window.__KIV_SHELL__'), true);
    assert.strictEqual(p.run('typeof window.__KIV_BRIDGE__.invoke'), 'function');
    assert.strictEqual(p.run('Object.isFrozen(window.ipc)'), true);
    const exposed = p.run('JSON.stringify(window.__KIV_BRIDGE__)');
    assert.ok(!exposed.includes(KEY));
    assert.deepStrictEqual(JSON.parse(JSON.stringify(p.run('__KIV_BRIDGE__.labels'))),
      { window: 'main', webview: 'main' });
  },

  async 'a page that replaces its globals later never sees the key'() {
    const p = page(() => answer('4', 'application/json', 'ok'));
    const seen = [];
    const spy = (name) => function (...args) {
      seen.push(name + ' ' + JSON.stringify(args.map((a) => (a instanceof Headers ? [...a] : a))));
    };
    const realSet = Headers.prototype.set;
    const realIterator = Headers.prototype[Symbol.iterator];
    const realArrayIterator = Array.prototype[Symbol.iterator];
    try {
      // fetch reads a Headers object through its iterator, and each pair
      // through the array iterator.
      Headers.prototype[Symbol.iterator] = function () {
        seen.push('Headers iterator ' + JSON.stringify([...realIterator.call(this)]));
        return realIterator.call(this);
      };
      Array.prototype[Symbol.iterator] = function () {
        seen.push('Array iterator ' + JSON.stringify(Array.prototype.slice.call(this)));
        return realArrayIterator.call(this);
      };
      p.context.spy = spy;
      p.run(`
        window.fetch = spy('fetch');
        window.XMLHttpRequest = spy('XMLHttpRequest');
        window.Headers = spy('Headers');
        JSON.stringify = spy('JSON.stringify');
        Object.defineProperty(Object.prototype, 'signal', { get: function () { spy('signal')(this); } });`);
      Headers.prototype.set = spy('Headers.set');
      p.run("var realCall = Function.prototype.call; Function.prototype.call = spy('call')");
      const value = p.run("__KIV_BRIDGE__.invoke('kiv_pdf_count', { n: 0 })");
      p.run('Function.prototype.call = realCall; delete Object.prototype.signal');
      assert.strictEqual(await value, 4);
    } finally {
      Headers.prototype.set = realSet;
      Headers.prototype[Symbol.iterator] = realIterator;
      Array.prototype[Symbol.iterator] = realArrayIterator;
    }
    assert.strictEqual(p.requests[0].headers.get('x-kiv-invoke-key'), KEY);
    assert.strictEqual(p.requests[0].body, '{"n":0}');
    assert.deepStrictEqual(seen.filter((entry) => entry.includes(KEY)), []);
  },

  async 'raw bodies and byte replies take the native road, JSON the custom protocol'() {
    const calls = [];
    const p = page(() => answer('1', 'application/json', 'ok'), (text, raw, done) => {
      calls.push({ form: JSON.parse(text), raw, done });
    });
    const written = p.run(`__KIV_BRIDGE__.invoke('kiv_write', new Uint16Array([0x0201]), {
        headers: { 'x-kiv-at': 0 } })`);
    const read = p.run("__KIV_BRIDGE__.invoke('kiv_pdf_read', { n: 0, at: 0, len: 2 })");
    const refused = p.run("__KIV_BRIDGE__.invoke('kiv_read', { path: '../x' })");
    const channel = p.run(`__KIV_BRIDGE__.invoke('__kiv_channel_data', {},
        { headers: { 'x-kiv-channel-id': '7' } })`);
    assert.strictEqual(await p.run("__KIV_BRIDGE__.invoke('kiv_pdf_count')"), 1);
    assert.strictEqual(p.requests.length, 1);
    assert.strictEqual(calls.length, 4);
    const [write, pdf, bad, data] = calls;
    // Channel data goes by the road that names the calling document.
    assert.deepStrictEqual(data.form.options, { headers: { 'x-kiv-channel-id': '7' } });
    data.done(true, '[1]');
    assert.deepStrictEqual(JSON.stringify(await channel), '[1]');
    assert.deepStrictEqual(write.form, { cmd: 'kiv_write', callback: write.form.callback,
      error: write.form.error, options: { headers: { 'x-kiv-at': '0' } }, payload: null,
      kivInvokeKey: KEY });
    assert.deepStrictEqual([...write.raw], [1, 2]);
    assert.deepStrictEqual(pdf.form.payload, { n: 0, at: 0, len: 2 });
    assert.strictEqual(pdf.raw, null);
    write.done(true, '2');
    pdf.done(true, new Uint8Array([37, 80]).buffer);
    bad.done(false, 'bad path');
    assert.strictEqual(await written, 2);
    assert.deepStrictEqual([...new Uint8Array(await read)], [37, 80]);
    await assert.rejects(refused, (e) => e === 'bad path');
  },

  async 'a page its window has left sends nothing, whoever kept its functions'() {
    const calls = [];
    const p = page(() => answer('1', 'application/json', 'ok'), (text, raw, done) => {
      calls.push(text);
      done(true, '1');
    });
    const invoke = p.run('__KIV_BRIDGE__.invoke');
    assert.strictEqual(await invoke('kiv_pdf_count'), 1);
    p.leave();
    let settled = false;
    for (const call of [invoke('kiv_pdf_count'), invoke('kiv_write', new Uint8Array([1])),
      invoke('kiv_read', { path: 'a' })]) {
      call.then(() => { settled = true; }, () => { settled = true; });
    }
    await tick();
    await tick();
    assert.deepStrictEqual([p.requests.length, calls.length, p.posted.length, settled], [1, 0, 0, false]);
  },

  async 'sends only bodies WebKit can hand over, whatever the page says a payload is'() {
    // A page may claim that anything is an ArrayBuffer; a Blob body on the
    // custom protocol would end the program when its body is read.
    const payloads = () => [new Blob(['abc']), new File(['abc'], 'a.txt'), new FormData(),
      new URLSearchParams('a=b'), new ReadableStream()];
    for (const withNative of [false, true]) {
      const raws = [];
      const native = (text, raw, done) => { raws.push(raw); done(true, '1'); };
      const p = page(() => answer('1', 'application/json', 'ok'), withNative ? native : undefined);
      p.run('Object.defineProperty(ArrayBuffer, Symbol.hasInstance, { value: () => true })');
      p.context.payloads = payloads();
      for (let i = 0; i < p.context.payloads.length; i++) {
        await p.run(`__KIV_BRIDGE__.invoke('kiv_write', payloads[${i}],
            { headers: { 'x-kiv-at': '0' } })`);
      }
      const bodies = p.requests.map((r) => r.body).concat(raws);
      assert.strictEqual(bodies.length, p.context.payloads.length);
      for (const body of bodies) {
        assert.ok(typeof body === 'string' || body === null || ArrayBuffer.isView(body),
          Object.prototype.toString.call(body));
      }
    }
  },

  async 'reads each member of a message once and sends what it looked at'() {
    // Each read of the payload answers anew: a plain object, then bytes, then
    // a Blob; a Proxy does the same. Whatever road a read would pick, the
    // bridge sends a text or bytes it made itself, decided on one read.
    const shapes = {
      getter: `(function () {
        var answers = [{}, new ArrayBuffer(3), new Blob(['abc'])], n = 0;
        return { get payload() { reads.payload = (reads.payload || 0) + 1; return answers[Math.min(n++, 2)]; } };
      })()`,
      proxy: `new Proxy({}, { get: function (target, name) {
        reads[name] = (reads[name] || 0) + 1;
        if (name !== 'payload') return undefined;
        return [new ArrayBuffer(3), {}, new Blob(['abc'])][reads.payload % 3];
      } })`,
    };
    for (const withNative of [false, true]) {
      for (const [shape, make] of Object.entries(shapes)) {
        const raws = [];
        const native = (text, raw, done) => { raws.push(raw); done(true, '1'); };
        const p = page(() => answer('1', 'application/json', 'ok'), withNative ? native : undefined);
        p.context.reads = {};
        p.context.Blob = Blob;
        p.run(`var message = ${make};
          var members = { cmd: 'kiv_write', callback: 1, error: 2,
            options: { headers: { 'x-kiv-at': '0', 'x-kiv-path': 'a.txt' } } };
          message = new Proxy(message, { get: function (target, name) {
            if (name in members) { reads[name] = (reads[name] || 0) + 1; return members[name]; }
            return target[name];
          } });
          __KIV_BRIDGE__.postMessage(message);
          __KIV_BRIDGE__.ipc(message);`);
        await tick();
        const what = `${shape}, ${withNative ? 'with' : 'without'} the native road`;
        const bodies = p.requests.map((r) => r.body).concat(raws);
        assert.strictEqual(bodies.length, 2, what);
        for (const body of bodies) {
          assert.ok(typeof body === 'string' || body === null || ArrayBuffer.isView(body),
            `${what}: ${Object.prototype.toString.call(body)}`);
        }
        for (const name of ['cmd', 'callback', 'error', 'options', 'payload']) {
          assert.strictEqual(p.context.reads[name], 2, `${what}: ${name} read ${p.context.reads[name]} times`);
        }
      }
    }
  },

  async 'confirm is refused and alert returns at once'() {
    const refusal = 'Command plugin:dialog|message not allowed by ACL';
    const p = page(() => answer(JSON.stringify(refusal), 'application/json', 'error'));
    assert.strictEqual(p.run("alert('hi')"), undefined);
    await assert.rejects(p.run("confirm('sure?')"), (e) => e === refusal);
    assert.strictEqual(p.requests[0].body, '{"message":"hi"}');
    assert.strictEqual(p.requests[1].body, '{"message":"sure?","buttons":"OkCancel"}');
  },

  async 'link clicks meant for a new window go to the link-opening command'() {
    const cases = [
      [{ target: '_blank', protocol: 'https:', href: 'https://x.test/' }, {}, true],
      [{ target: '', protocol: 'mailto:', href: 'mailto:a@b.test' }, { ctrlKey: true }, true],
      [{ target: '', protocol: 'tel:', href: 'tel:+1' }, { shiftKey: true }, true],
      [{ target: '', protocol: 'https:', href: 'https://x.test/' }, {}, false],
      [{ target: '_blank', protocol: 'file:', href: 'file:///etc/passwd' }, {}, false],
      [{ target: '_blank', protocol: 'https:', href: 'https://x.test/' }, { metaKey: true }, false],
      [{ target: '_blank', protocol: 'https:', href: 'https://x.test/' }, { button: 1 }, false],
      [{ target: '_blank', protocol: 'https:', href: 'https://x.test/' }, { defaultPrevented: true }, false],
    ];
    for (const [link, keys, taken] of cases) {
      const p = page(() => answer('"refused"', 'application/json', 'error'));
      const event = Object.assign({
        button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, defaultPrevented: false,
        target: { closest: (selector) => (selector === 'a' ? link : null) },
        preventDefault() { this.defaultPrevented = true; }
      }, keys);
      const before = event.defaultPrevented;
      p.context.dispatch('click', event);
      await tick();
      assert.strictEqual(!before && event.defaultPrevented, taken, JSON.stringify([link, keys]));
      assert.strictEqual(p.requests.length, taken ? 1 : 0);
      if (taken) {
        assert.strictEqual(p.requests[0].url, 'ipc://localhost/plugin%3Aopener%7Copen_url');
        assert.strictEqual(p.requests[0].body, JSON.stringify({ url: link.href }));
      }
    }
  },
};

runTests(tests);
