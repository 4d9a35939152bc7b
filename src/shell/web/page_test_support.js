// Helpers for running the page scripts under node in a fake page: a vm context
// whose global object is the window, with a controllable fetch and clock.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

function readScript(name, replacements) {
  let text = fs.readFileSync(path.join(__dirname, name), 'utf8');
  for (const [from, to] of Object.entries(replacements || {})) text = text.split(from).join(to);
  return text;
}

// The main window's start function around the given scripts, as the program
// puts them together.
function startFunction(parts) {
  return readScript('start.js', { '// @@KIV_START_PARTS@@': parts.join('\n') });
}

// A manual clock: timers run only when the test advances time.
function makeClock() {
  let now = 1000000;
  let timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) {
      timers.push({ at: now + Math.max(0, ms || 0), fn });
      return timers.length;
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        now = next.at;
        next.fn();
      }
      now = end;
    }
  };
}

function makePage(globals) {
  const listeners = {};
  const page = Object.assign({
    console: { warn: () => {}, error: () => {}, log: () => {} },
    addEventListener(type, fn) {
      (listeners[type] = listeners[type] || []).push(fn);
    },
    dispatch(type, event) {
      for (const fn of listeners[type] || []) fn(event);
    }
  }, globals);
  const context = vm.createContext(page);
  context.window = context;
  return {
    context,
    run: (code) => vm.runInContext(code, context)
  };
}

// Gives the page's window a document, as the bridge finds it: its window is
// the page's own while the window shows it, and none once `leave()` has
// taken the window on to another page.
function addDocument(context, members) {
  let shown = true;
  // The page's own name for its window, which is not the context object.
  const window = vm.runInContext('globalThis', context);
  class Document {
    get defaultView() { return shown ? window : null; }
  }
  context.Document = Document;
  context.document = Object.assign(new Document(), members);
  return { leave() { shown = false; } };
}

// Runs each named test (async or not) and ends the process with 1 on a failure.
async function runTests(tests) {
  // A test that waits for something that never comes would otherwise end
  // the process quietly, with status 0, once nothing else is left to run.
  process.on('beforeExit', () => {
    console.log('FAIL a test never finished');
    process.exit(1);
  });
  let failed = 0;
  for (const [name, test] of Object.entries(tests)) {
    try {
      await test();
      console.log('ok   ' + name);
    } catch (e) {
      failed++;
      console.log('FAIL ' + name + '\n' + (e && e.stack));
    }
  }
  process.exit(failed ? 1 : 0);
}

module.exports = { readScript, startFunction, makeClock, makePage, addDocument, runTests };
