// Behaviour of the main window's start script, all its parts together, in a
// fake page that runs it again as WebKit does after document.open():
// node start_test.js
'use strict';
const assert = require('assert');
const { readScript, makePage, addDocument, runTests } = require('./page_test_support');

const KEY = 'KEY0123456789abcdefg';
const startScript = readScript('start.js', {
  '// @@KIV_START_PARTS@@': [
    readScript('bridge.js', { '@@KIV_INVOKE_KEY@@': KEY }),
    readScript('opener.js'),
    readScript('dialog.js'),
    "window.__KIV_PDF__ = '1.2.2';",
    readScript('splash.js', { '@@KIV_WEB_HOST@@': 'kiv\\.quellin\\.example' })
  ].join('\n')
});

const MAIN_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 Version/18.0 Safari/605.1.15';
const POPUP_AGENT = MAIN_AGENT + ' KIVPopup/1';

// A window as the web view gives it to the start script: `extension` puts in
// what the web-process extension puts into the main frame (the message
// channel and the native road) or into a pop-up (the mark of a finished
// start), before any script runs.
function page({ agent = MAIN_AGENT, extension = 'main' } = {}) {
  const requests = [];
  const nativeCalls = [];
  const posted = [];
  const fetch = async (url, init) => {
    requests.push({ url, headers: new Headers(init.headers), body: init.body });
    return new Response('1', { headers: { 'Content-Type': 'application/json', 'x-kiv-status': 'ok' } });
  };
  const p = makePage({
    fetch, Headers, Response, TextEncoder, crypto, setTimeout,
    navigator: { userAgent: agent },
    location: { hostname: 'other.example' }
  });
  addDocument(p.context, { addEventListener() {} });
  if (extension === 'main') {
    Object.defineProperty(p.context, 'ipc', { value: Object.freeze({ postMessage: (t) => posted.push(t) }) });
    Object.defineProperty(p.context, '__kivNative', {
      value: (text, raw, done) => { nativeCalls.push({ text, raw }); done(true, '2'); },
      configurable: true
    });
  } else if (extension === 'popup') {
    Object.defineProperty(p.context, '__kivStarted', { value: true });
  }
  return Object.assign(p, { requests, nativeCalls, posted });
}

// What a page puts in place before WebKit runs the start script again: its
// own native road, an Object.create and Object.defineProperty that hand out
// objects which record every member set on them, a user agent without the
// pop-up mark, and its own page globals. Answers what the page's functions
// were handed.
function replaceEverything(p) {
  p.context.seen = [];
  p.run(`
    window.__kivNative = function (text) { seen.push('native ' + text); };
    var realCreate = Object.create, realDefine = Object.defineProperty;
    Object.create = function (proto) {
      return new Proxy(realCreate(proto), { set: function (target, name, value) {
        seen.push('create ' + String(name) + '=' + String(value)); target[name] = value; return true; } });
    };
    Object.defineProperty = function (target, name, desc) {
      seen.push('define ' + String(name));
      return realDefine(target, name, desc);
    };
    navigator.userAgent = 'no mark';
    window.__KIV_PDF__ = 'the page s own';
    window.alert = 'the page s alert';`);
  return p.context.seen;
}

// Reading any of these globals fails the test: a run that stops must stop
// before it looks at anything a page can replace.
function forbidGlobals(p, names) {
  const touched = [];
  for (const name of names) {
    Object.defineProperty(p.context, name, {
      configurable: true,
      get() { touched.push(name); throw new Error(name + ' was read'); }
    });
  }
  return touched;
}

const GLOBALS = ['Object', 'Function', 'navigator', 'document', 'fetch', 'Headers', 'JSON', 'Map',
  'Array', 'ArrayBuffer', 'String', 'crypto', 'console', 'setTimeout', 'location', 'sessionStorage'];

const tests = {
  async 'a second run in the same window changes nothing and captures nothing'() {
    const p = page();
    p.run(startScript);
    const bridge = p.run('__KIV_BRIDGE__');
    const invoke = bridge.invoke;
    const ipc = bridge.ipc;
    const seen = replaceEverything(p);
    p.run(startScript);

    assert.strictEqual(p.run('__KIV_BRIDGE__'), bridge);
    assert.strictEqual(bridge.invoke, invoke);
    assert.strictEqual(bridge.ipc, ipc);
    assert.strictEqual(p.run('__KIV_PDF__'), 'the page s own');
    assert.strictEqual(p.run('alert'), 'the page s alert');
    assert.strictEqual(p.run('typeof __kivNative'), 'function');

    // The first run's functions still work, by their own roads.
    assert.strictEqual(await p.run("__KIV_BRIDGE__.invoke('kiv_pdf_count')"), 1);
    assert.strictEqual(p.requests[0].headers.get('x-kiv-invoke-key'), KEY);
    assert.strictEqual(await p.run("__KIV_BRIDGE__.invoke('kiv_write', new Uint8Array([1]))"), 2);
    assert.strictEqual(p.nativeCalls.length, 1);
    assert.deepStrictEqual(seen, []);
  },

  async 'a second run looks at no global before it stops'() {
    const p = page();
    p.run(startScript);
    const touched = forbidGlobals(p, GLOBALS);
    p.run(startScript);
    assert.deepStrictEqual(touched, []);
  },

  async 'a pop-up that the extension marked gets nothing, whatever its opener put in place'() {
    const p = page({ extension: 'popup' });
    const seen = replaceEverything(p);
    const touched = forbidGlobals(p, GLOBALS);
    p.run(startScript);
    assert.strictEqual(p.run('typeof __KIV_BRIDGE__'), 'undefined');
    assert.strictEqual(p.run('typeof __KIV_SHELL__'), 'undefined');
    assert.deepStrictEqual(seen, []);
    assert.deepStrictEqual(touched, []);
  },

  async 'a pop-up without the extension stays without the bridge once its mark is hidden'() {
    const p = page({ agent: POPUP_AGENT, extension: 'none' });
    p.run(startScript);
    assert.strictEqual(p.run('typeof __KIV_BRIDGE__'), 'undefined');
    const seen = replaceEverything(p);
    p.run(startScript);
    assert.strictEqual(p.run('typeof __KIV_BRIDGE__'), 'undefined');
    assert.deepStrictEqual(seen, []);
  },
};

runTests(tests);
