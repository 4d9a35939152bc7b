// The main window's start function: the bridge's scripts, the version script
// and the opening-screen script, in that order. The web-process extension
// calls it in the main frame of the main window alone, with the launch's
// invoke key and the native road, when WebKit has made the window for a new
// document and before any script, the page's own or another window's, can
// reach that window: what the bridge takes from the window then is the
// window's own, and the key is never in the window or in any script's text.
(function (key, native) {
  'use strict';
// @@KIV_START_PARTS@@
})
