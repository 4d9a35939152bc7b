// The calls of the hostile-table pages: JSON and raw bodies, byte replies,
// headers given as a record, a Headers object and pairs, and a refusal.
(async function () {
  var out = {};
  var headers = function (path) { return { 'x-kiv-at': '0', 'x-kiv-last': '1', 'x-kiv-path': path }; };
  out.count = await kit.call('kiv_pdf_count', {});
  out.list = await kit.call('kiv_list', { dir: '' }, { headers: [['x-kiv-note', 'pairs']] });
  out.read = await kit.call('kiv_pdf_read', { n: 0, at: 0, len: 4 });
  out.bytes = await kit.call('kiv_write', kit.bytes('kept'), { headers: new Headers(headers('bytes.txt')) });
  out.plain = await kit.call('kiv_write', [1, 2, 3], { headers: headers('plain.txt') });
  out.refused = await kit.call('kiv_nope', {});
  var findings = window.hostileFindings();
  out.leaked = findings.leaked;
  out.consulted = findings.consulted;
  out.page = location.pathname;
  await kit.report('hostile-table', out);
  if (location.pathname !== '/hostile-table-channel.html') location.href = '/hostile-table-channel.html';
})();
