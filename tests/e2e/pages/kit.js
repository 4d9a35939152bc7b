// Helpers for the test pages: call commands through the bridge and report
// what came back to the test server.
(function () {
  var realFetch = window.fetch.bind(window);

  // Values as JSON can carry them: buffers become their bytes.
  function plain(value) {
    if (value instanceof ArrayBuffer) return { buffer: Array.from(new Uint8Array(value)) };
    return value === undefined ? null : value;
  }

  window.kit = {
    report: function (name, data) {
      var item = Object.assign({ name: name }, data || {});
      return realFetch('/report', { method: 'POST', body: JSON.stringify(item) });
    },
    // Answers {ok, value} once the command replied; never rejects.
    call: function (cmd, payload, options) {
      return window.__KIV_BRIDGE__.invoke(cmd, payload, options).then(
        function (value) { return { cmd: cmd, ok: true, value: plain(value) }; },
        function (error) { return { cmd: cmd, ok: false, value: plain(error) }; });
    },
    // The call's outcome, or {pending: true} when no reply came in `ms`.
    within: function (promise, ms) {
      return Promise.race([promise, new Promise(function (resolve) {
        setTimeout(function () { resolve({ pending: true }); }, ms);
      })]);
    },
    // Reports `name` once the opening screen, which covers the page, has gone.
    reportUncovered: function (name) {
      var wait = setInterval(function () {
        if (document.getElementById('kiv-splash')) return;
        clearInterval(wait);
        window.kit.report(name, {});
      }, 100);
    },
    bytes: function (text) { return new TextEncoder().encode(text); },
    text: function (value) {
      var bytes = value && value.buffer ? value.buffer : value;
      return String.fromCharCode.apply(null, bytes);
    }
  };
})();
