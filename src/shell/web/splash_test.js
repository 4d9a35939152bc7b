// Behaviour of the opening-screen script in a fake page: node splash_test.js
'use strict';
const assert = require('assert');
const { readScript, makeClock, makePage, runTests } = require('./page_test_support');

const script = readScript('splash.js', { '@@KIV_WEB_HOST@@': 'kiv\\.quellin\\.example' });

function fakeElement(tag) {
  return {
    tag, children: [], attributes: {}, style: {}, parent: null, id: '',
    setAttribute(name, value) { this.attributes[name] = value; },
    appendChild(child) { child.parent = this; this.children.push(child); return child; },
    remove() {
      if (!this.parent) return;
      this.parent.children = this.parent.children.filter((c) => c !== this);
      this.parent = null;
    }
  };
}

// A page at `host`, with or without its root element yet, and a session storage.
function page({ host, storage = new Map(), root = true, readyState = 'loading', storageThrows = false }) {
  const clock = makeClock();
  const observers = [];
  const document = {
    readyState,
    documentElement: root ? fakeElement('html') : null,
    createElement: fakeElement,
    createTextNode: (text) => ({ text }),
  };
  const sessionStorage = {
    getItem(key) { if (storageThrows) throw new Error('denied'); return storage.has(key) ? storage.get(key) : null; },
    setItem(key, value) { if (storageThrows) throw new Error('denied'); storage.set(key, String(value)); }
  };
  class MutationObserver {
    constructor(fn) { this.fn = fn; this.active = false; observers.push(this); }
    observe(target, options) { assert.strictEqual(target, document); assert.ok(options.childList); this.active = true; }
    disconnect() { this.active = false; }
  }
  const p = makePage({
    location: { hostname: host }, document, sessionStorage, MutationObserver,
    setTimeout: clock.setTimeout, Date: { now: clock.now }
  });
  p.run(script);
  const screen = () => {
    const root = document.documentElement;
    return root ? root.children.find((c) => c.id === 'kiv-splash') : undefined;
  };
  return Object.assign(p, { clock, document, storage, observers, screen });
}

const HOST = 'kiv.quellin.example';

const tests = {
  'shows once per launch on the web host and its sub-domains only'() {
    const cases = [
      [HOST, true], ['www.' + HOST, true], ['a.b.' + HOST, true],
      ['evil' + HOST, false], [HOST + '.evil.test', false], ['kivXquellin.example', false],
      ['localhost', false],
    ];
    for (const [host, shown] of cases) {
      const p = page({ host });
      assert.strictEqual(Boolean(p.screen()), shown, host);
      assert.strictEqual(p.storage.get('kiv-splash'), shown ? '1' : undefined, host);
    }
    const again = page({ host: HOST, storage: new Map([['kiv-splash', '1']]) });
    assert.strictEqual(again.screen(), undefined);
    const emptyMark = page({ host: HOST, storage: new Map([['kiv-splash', '']]) });
    assert.ok(emptyMark.screen());
    const noStorage = page({ host: HOST, storageThrows: true });
    assert.strictEqual(noStorage.screen(), undefined);
  },

  'builds the screen as drawn'() {
    const el = page({ host: HOST }).screen();
    assert.strictEqual(el.tag, 'div');
    assert.strictEqual(el.attributes['aria-hidden'], 'true');
    for (const part of ['position:fixed', 'inset:0', 'z-index:2147483647', 'display:flex',
      'flex-direction:column', 'align-items:center', 'justify-content:center', 'gap:18px',
      'background:#0B302D', 'transition:opacity .45s ease',
      "font:600 15px/1.2 system-ui,'Segoe UI',sans-serif", 'letter-spacing:.2em', 'color:#F4EFE6']) {
      assert.ok(el.style.cssText.includes(part), part);
    }
    assert.ok(el.innerHTML.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="132" height="132" viewBox="0 0 512 512">'));
    for (const part of ['rx="112" fill="#0B302D"', 'translate(256 262) scale(1.45) translate(-256 -231)',
      'M141.5 341V190L256 121L370.5 190V341', 'M184 341V214L256 171L328 214V341', 'stroke="#C8653A"',
      'x="259" y="296" width="29" height="29" rx="4" fill="#D9A441"', 'prefers-reduced-motion:reduce',
      'cubic-bezier(.6,0,.3,1)', 'animation-delay:1.05s']) {
      assert.ok(el.innerHTML.includes(part), part);
    }
    assert.deepStrictEqual(el.children.map((c) => c.text || c.textContent), ['\n', 'KIV']);
    assert.strictEqual(el.children[1].style.opacity, '.85');
  },

  'waits for the root element before attaching'() {
    const p = page({ host: HOST, root: false });
    assert.strictEqual(p.observers.length, 1);
    p.observers[0].fn();
    assert.ok(p.observers[0].active);
    p.document.documentElement = fakeElement('html');
    p.observers[0].fn();
    assert.ok(!p.observers[0].active);
    assert.ok(p.screen());
  },

  'fades at 1.8 s after an early load and is gone 0.5 s later'() {
    const p = page({ host: HOST });
    p.clock.advance(300);
    p.context.dispatch('load', {});
    p.clock.advance(1499);
    assert.strictEqual(p.screen().style.opacity, undefined);
    p.clock.advance(1);
    assert.strictEqual(p.screen().style.opacity, '0');
    p.clock.advance(499);
    assert.ok(p.screen());
    p.clock.advance(1);
    assert.strictEqual(p.screen(), undefined);
  },

  'fades at 6 s when the page never loads'() {
    const p = page({ host: HOST });
    p.clock.advance(5999);
    assert.strictEqual(p.screen().style.opacity, undefined);
    p.clock.advance(1);
    assert.strictEqual(p.screen().style.opacity, '0');
    p.clock.advance(500);
    assert.strictEqual(p.screen(), undefined);
  },

  'a page already loaded still keeps the screen 1.8 s, and a late load changes nothing'() {
    const p = page({ host: HOST, readyState: 'complete' });
    p.clock.advance(1799);
    assert.strictEqual(p.screen().style.opacity, undefined);
    p.clock.advance(1);
    assert.strictEqual(p.screen().style.opacity, '0');
    p.context.dispatch('load', {});
    p.clock.advance(10000);
    assert.strictEqual(p.screen(), undefined);
  },
};

runTests(tests);
