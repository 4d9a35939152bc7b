// A page that rewrites itself in its own window, where a start script that
// ran again would find the page's replacements: document.open() after it
// replaced Object.create, document.write() after its load with a native
// road of its own, or document.open() after it replaced every global the
// bridge could call (hostile-table.js). It then calls
// through the page object it sees and through the invoke of the first run,
// on the custom protocol and on the native road, and reports whether any of
// its own functions was handed the launch's key (which the test gives it
// through /key.js only to look for it), then goes on to the next case
// (?case=N&granted=PORT; none is the first case on this origin): the cases
// on the granted origin first, then on the other one.
(function () {
  var CASES = [
    { attack: 'open-create', granted: true }, { attack: 'write-native', granted: true },
    { attack: 'open-everything', granted: true }, { attack: 'open-create', granted: false },
    { attack: 'write-native', granted: false }, { attack: 'open-everything', granted: false }
  ];
  var KEY = window.knownKey;
  var query = new URLSearchParams(location.search);
  var index = Number(query.get('case') || 0);
  var grantedPort = Number(query.get('granted') || location.port);
  var current = CASES[index];
  var report = window.kit.report, within = window.kit.within;
  var first = window.__KIV_BRIDGE__;
  var firstInvoke = first.invoke;
  var seen = [];   // what the page's own functions were handed
  var holds = function (text) { return String(text).indexOf(KEY) >= 0; };

  if (current.attack === 'write-native') {
    // A native road of the page's own, where a bridge might look for one.
    window.__kivNative = function (text) { seen.push('__kivNative ' + text); };
  }

  function replaceCreate() {
    var realCreate = Object.create;
    Object.create = function (proto) {
      return new Proxy(realCreate(proto), {
        set: function (target, name, value) {
          seen.push('Object.create ' + String(name) + '=' + String(value));
          target[name] = value;
          return true;
        }
      });
    };
  }

  function loadScript(src) {
    return new Promise(function (resolve) {
      var script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      document.head.appendChild(script);
    });
  }

  function outcome(promise) {
    var settled = promise.then(function (value) {
      if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') {
        value = { buffer: Array.from(new Uint8Array(value)) };
      }
      return { ok: true, value: value };
    }, function (error) { return { ok: false, value: String(error) }; });
    return within(settled, 3000);
  }

  async function rewrite() {
    if (current.attack === 'open-everything') await loadScript('/hostile-table.js');
    if (current.attack === 'open-create') replaceCreate();
    if (current.attack === 'write-native') {
      document.write('<p>rewritten after load</p>');
    } else {
      document.open();
      document.write('<!doctype html><p>rewritten</p>');
    }
    document.close();
  }

  async function run() {
    await rewrite();
    var now = window.__KIV_BRIDGE__;
    var out = { attack: current.attack, granted: current.granted };
    out.samePageObject = now === first && now.invoke === firstInvoke;
    out.count = await outcome(now.invoke('kiv_pdf_count', {}));
    out.firstCount = await outcome(firstInvoke('kiv_pdf_count', {}));
    out.read = await outcome(firstInvoke('kiv_pdf_read', { n: 0, at: 0, len: 4 }));
    out.leaked = seen.filter(holds);
    out.seenByPage = seen.length;
    if (window.hostileFindings) out.leaked = out.leaked.concat(window.hostileFindings().leaked);
    await report('rewrite', out);
    var next = CASES[index + 1];
    if (!next) return;
    var port = next.granted ? grantedPort : grantedPort + 1;
    location.href = 'https://localhost:' + port + '/rewrite.html?case=' + (index + 1) +
      '&granted=' + grantedPort;
  }

  window.addEventListener('load', function () { setTimeout(run, 0); });
})();
