// The link-opening service's page script: links meant for a new window (target
// "_blank", or Ctrl or Shift held) to web, mail and telephone addresses go to
// the service's command instead of the web view.
(function () {
  'use strict';
  var bridge = window.__KIV_BRIDGE__;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    if (SCHEMES.indexOf(link.protocol) === -1) return;
    e.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
  });
})();
