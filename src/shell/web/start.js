// The main window's start script: the bridge's scripts, the version script
// and the opening-screen script, in that order, for the top frame of every
// page. WebKit runs it again in the same window, where the page's globals
// and its replacements of them live on, when the page calls document.open()
// or writes to itself after its load. So the first run in a window leaves a
// mark that no page can take away (neither writable nor configurable), and
// every later run stops at it by plain syntax, before it reads or calls
// anything a page could have put in place. Pop-ups get the mark from the
// web-process extension before any script runs in them; where the
// extension is missing, their first run leaves it and then finds the
// pop-up mark of their user agent.
if (!('__kivStarted' in window)) {
  Object.defineProperty(window, '__kivStarted', { value: true });
  if (navigator.userAgent.indexOf(' KIVPopup/') < 0) {
// @@KIV_START_PARTS@@
  }
}
