// Behaviour of the main window's start function, all its parts together, in
// a fake page: node start_test.js
'use strict';
const assert = require('assert');
const { readScript, startFunction, makePage, addDocument, runTests } = require('./page_test_support');

const KEY = 'KEY0123456789abcdefg';
const startScript = startFunction([
  readScript('bridge.js'),
  readScript('opener.js'),
  readScript('dialog.js'),
  "window.__KIV_PDF__ = '1.2.2';",
  readScript('splash.js', { '@@KIV_WEB_HOST@@': 'kiv\\.quellin\\.example' })
]);

// A new window as the extension finds it, with the message channel it puts
// there; the start function is called with the key and a native road that
// records its calls.
function started() {
  const requests = [];
  const nativeCalls = [];
  const fetch = async (url, init) => {
    requests.push({ url, headers: new Headers(init.headers), body: init.body });
    return new Response('1', { headers: { 'Content-Type': 'application/json', 'x-kiv-status': 'ok' } });
  };
  const p = makePage({
    fetch, Headers, Response, TextEncoder, crypto, setTimeout,
    location: { hostname: 'other.example' }
  });
  addDocument(p.context, { addEventListener() {} });
  Object.defineProperty(p.context, 'ipc', { value: Object.freeze({ postMessage() {} }) });
  const native = (text, raw, done) => { nativeCalls.push({ text, raw }); done(true, '2'); };
  p.run(startScript)(KEY, native);
  return Object.assign(p, { requests, nativeCalls });
}

// Every value reachable from the window's own properties, functions' source
// texts included, as text.
function everythingReachable(p) {
  return p.run(`(function () {
    var seen = new Set(), texts = [];
    function walk(value, depth) {
      if (value === null || depth > 6) return;
      if (typeof value === 'string') { texts.push(value); return; }
      if (typeof value !== 'object' && typeof value !== 'function') return;
      if (seen.has(value)) return;
      seen.add(value);
      if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
      for (var name of Reflect.ownKeys(value)) {
        var d = Object.getOwnPropertyDescriptor(value, name);
        walk(d.value, depth + 1);
        walk(d.get, depth + 1);
        walk(d.set, depth + 1);
      }
    }
    walk(window, 0);
    return texts;
  })()`);
}

// A TypeError of the page's own realm.
const pageTypeError = (e) => e.name === 'TypeError';

const tests = {
  async 'runs the bridge, the version script and the opening screen, in that order'() {
    const p = started();
    assert.strictEqual(p.run('window.__KIV_PDF__'), '1.2.2');
    assert.strictEqual(p.run('typeof __KIV_BRIDGE__.invoke'), 'function');
    assert.strictEqual(await p.run("__KIV_BRIDGE__.invoke('kiv_pdf_count')"), 1);
    assert.strictEqual(p.requests[0].headers.get('x-kiv-invoke-key'), KEY);
    assert.strictEqual(await p.run("__KIV_BRIDGE__.invoke('kiv_write', new Uint8Array([1]))"), 2);
    assert.strictEqual(p.nativeCalls.length, 1);
  },

  async 'leaves neither the key nor the native road in anything the page can reach'() {
    const p = started();
    assert.strictEqual(startScript.includes(KEY), false);
    const texts = everythingReachable(p);
    assert.ok(texts.some((text) => text.includes('invoke')), 'the walk saw the page object');
    assert.deepStrictEqual(Array.from(texts.filter((text) => text.includes(KEY))), []);
    // The start function itself is strict, so no function of the page can
    // reach its arguments through a caller chain.
    assert.throws(() => p.run(startScript).arguments, pageTypeError);
  },

  async 'its marks can be neither replaced nor removed'() {
    const p = started();
    const bridge = p.run('__KIV_BRIDGE__');
    for (const name of ['__KIV_SHELL__', '__KIV_BRIDGE__', 'ipc']) {
      const descriptor = p.run(`Object.getOwnPropertyDescriptor(window, '${name}')`);
      assert.strictEqual(descriptor.writable, false, name);
      assert.strictEqual(descriptor.configurable, false, name);
      assert.throws(() => p.run(`'use strict'; window.${name} = {}`), pageTypeError, name);
      p.run(`delete window.${name}`);
    }
    assert.strictEqual(p.run('__KIV_BRIDGE__'), bridge);
    assert.strictEqual(p.run('__KIV_SHELL__'), true);
    assert.strictEqual(p.run('typeof ipc.postMessage'), 'function');
  },
};

runTests(tests);
