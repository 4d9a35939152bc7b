// The demo page: every feature of the program through the page bridge
// (window.__KIV_BRIDGE__.invoke), as a page of the web platform uses it.
(function () {
  'use strict';
  var bridge = window.__KIV_BRIDGE__;
  var $ = function (id) { return document.getElementById(id); };
  var PIECE = 32 * 1024 * 1024;

  function show(error) { $('error').textContent = String(error); }
  function invoke(cmd, payload, options) {
    return bridge.invoke(cmd, payload || {}, options).catch(function (error) {
      show(cmd + ': ' + error);
      throw error;
    });
  }
  function item(list, text, actions) {
    var li = document.createElement('li');
    li.textContent = text + ' ';
    (actions || []).forEach(function (action) {
      var button = document.createElement('button');
      button.textContent = action[0];
      button.addEventListener('click', action[1]);
      li.appendChild(button);
      li.appendChild(document.createTextNode(' '));
    });
    list.appendChild(li);
  }
  function size(bytes) {
    return bytes < 1024 ? bytes + ' B' : bytes < 1048576 ? (bytes / 1024).toFixed(1) + ' KiB'
      : (bytes / 1048576).toFixed(1) + ' MiB';
  }

  // Writes the bytes to a file of the documents folder in pieces.
  async function writeFile(path, bytes) {
    var at = 0;
    do {
      var piece = bytes.subarray(at, at + PIECE);
      var last = at + piece.length >= bytes.length;
      at = await invoke('kiv_write', piece, { headers: {
        'x-kiv-path': encodeURIComponent(path), 'x-kiv-at': String(at), 'x-kiv-last': last ? '1' : '0' } });
    } while (at < bytes.length);
  }

  async function opened() {
    var count = await invoke('kiv_pdf_count');
    var list = $('opened');
    list.textContent = '';
    if (count === 0) item(list, 'none');
    for (var n = 0; n < count; n++) {
      var pdf = await invoke('kiv_pdf_opened', { n: n });
      (function (n) {
        item(list, '#' + n + ' ' + (pdf ? pdf.name + ' (' + size(pdf.size) + ')' : 'unavailable'), [
          ['First bytes', async function () {
            var head = new Uint8Array(await invoke('kiv_pdf_read', { n: n, at: 0, len: 16 }));
            show('PDF #' + n + ' begins with ' + JSON.stringify(String.fromCharCode.apply(null, head)));
          }]
        ]);
      })(n);
    }
    var recent = await invoke('kiv_pdf_recent');
    $('recent').textContent = '';
    if (recent.length === 0) item($('recent'), 'none');
    recent.forEach(function (entry) {
      item($('recent'), entry.name + ' · ' + new Date(entry.at).toLocaleString(), [
        ['Open', async function () { await invoke('kiv_pdf_reopen', { rec: entry.key }); opened(); }]
      ]);
    });
  }

  async function files() {
    $('folder').textContent = await invoke('kiv_folder');
    var entries = await invoke('kiv_list', { dir: '' });
    var list = $('files');
    list.textContent = '';
    if (entries.length === 0) item(list, 'empty');
    entries.forEach(function (entry) {
      var actions = [];
      if (!entry.dir) {
        actions.push(['Read', async function () {
          var bytes = new Uint8Array(await invoke('kiv_read', { path: entry.name, at: 0, len: Math.min(entry.size, 4096) }));
          $('shown').textContent = new TextDecoder().decode(bytes);
        }]);
        actions.push(['Show', function () { invoke('kiv_show', { path: entry.name }); }]);
      }
      if (/\.ifc$/i.test(entry.name)) {
        actions.push(['Split', async function () {
          $('split').textContent = 'Splitting ' + entry.name + '…';
          var result = await invoke('kiv_ifc_split', { path: entry.name });
          $('split').textContent = result.dir + '\n' + result.pieces.map(function (p) {
            return p.file + ': ' + p.elements + ' elements, ' + size(p.bytes);
          }).join('\n');
          files();
        }]);
      }
      actions.push(['Delete', async function () { await invoke('kiv_delete', { path: entry.name }); files(); }]);
      item(list, (entry.dir ? '📁 ' : '') + entry.name + (entry.dir ? '' : ' (' + size(entry.size) + ')'), actions);
    });
  }

  async function ai() {
    var status = await invoke('kiv_ai_ready');
    $('ai').textContent = status.ready
      ? 'A local model is ready' + (status.vision ? ', with vision.' : '.')
      : 'No local model yet: import a folder with llama-server and model.gguf.';
  }

  if (!bridge) return;
  $('where').textContent = 'Inside KIV, version ' +
    (window.__KIV_PDF__ || window.__KIV_VELMAR__ || window.__KIV_DESKTOP__);
  window.__kivPdfMore = function (numbers) {
    show('Handed over by a later launch: PDF ' + numbers.join(', '));
    opened();
  };
  $('show').addEventListener('click', function () { invoke('kiv_show', { path: '' }); });
  $('write').addEventListener('submit', async function (event) {
    event.preventDefault();
    await writeFile($('name').value, new TextEncoder().encode($('text').value));
    files();
  });
  $('sample').addEventListener('click', async function () {
    var bytes = new Uint8Array(await (await fetch('/sample.ifc')).arrayBuffer());
    await writeFile('sample.ifc', bytes);
    files();
  });
  $('import').addEventListener('click', async function () { await invoke('kiv_ai_add'); ai(); });
  $('chat').addEventListener('submit', async function (event) {
    event.preventDefault();
    $('answer').textContent = 'Asking…';
    var body = { messages: [{ role: 'user', content: $('question').value }] };
    var reply = await invoke('kiv_ai', new TextEncoder().encode(JSON.stringify(body)))
      .catch(function (error) { $('answer').textContent = String(error); });
    if (!reply) return;
    var text = new TextDecoder().decode(new Uint8Array(reply));
    try {
      text = JSON.parse(text).choices[0].message.content;
    } catch (ignored) { /* not the usual reply: show it as it came */ }
    $('answer').textContent = text;
  });
  Promise.all([opened(), files(), ai()]).finally(function () {
    fetch('/loaded', { method: 'POST' });
  });
})();
