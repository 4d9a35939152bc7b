// The dialog service's page script: the page's alert and confirm go to the
// service's message command.
(function () {
  'use strict';
  var bridge = window.__KIV_BRIDGE__;
  function text(message) {
    return message === undefined ? '' : String(message);
  }
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|message', { message: text(message), buttons: 'OkCancel' })
      .then(function (answer) { return answer === 'Ok'; });
  };
})();
