// The opening screen: covers the first page of a launch on the web host (or a
// sub-domain of it) while it loads, draws the logo, and fades out once the page
// has loaded, at least 1.8 s and at most 6 s after it appeared.
(function () {
  'use strict';
  try {
    if (!/(^|\.)@@KIV_WEB_HOST@@$/.test(location.hostname)) return;
    if (sessionStorage.getItem('kiv-splash')) return;
    sessionStorage.setItem('kiv-splash', '1');
  } catch (e) {
    return;
  }

  var logo =
    '<svg xmlns="http://www.w3.org/2000/svg" width="132" height="132" viewBox="0 0 512 512">' +
    '<style>' +
    '.kiv-splash-outer,.kiv-splash-inner{stroke-dasharray:1;stroke-dashoffset:1;' +
    'animation:kiv-splash-draw 1.6s cubic-bezier(.6,0,.3,1) 0s 1 both}' +
    '.kiv-splash-inner{animation-delay:.25s}' +
    '.kiv-splash-window{transform-box:fill-box;transform-origin:center;' +
    'animation:kiv-splash-grow .35s ease-out .75s 1 both}' +
    '.kiv-splash-w2{animation-delay:.85s}.kiv-splash-w3{animation-delay:.95s}' +
    '.kiv-splash-w4{animation-delay:1.05s}' +
    '@keyframes kiv-splash-draw{from{stroke-dashoffset:1}to{stroke-dashoffset:0}}' +
    '@keyframes kiv-splash-grow{from{opacity:0;transform:scale(.4)}to{opacity:1;transform:scale(1)}}' +
    '@media (prefers-reduced-motion:reduce){' +
    '.kiv-splash-outer,.kiv-splash-inner,.kiv-splash-window{animation:none}' +
    '.kiv-splash-outer,.kiv-splash-inner{stroke-dashoffset:0}}' +
    '</style>' +
    '<rect width="512" height="512" rx="112" fill="#0B302D"/>' +
    '<g transform="translate(256 262) scale(1.45) translate(-256 -231)">' +
    '<path class="kiv-splash-outer" pathLength="1" d="M141.5 341V190L256 121L370.5 190V341" ' +
    'fill="none" stroke="#C8653A" stroke-width="24" stroke-linecap="round" stroke-linejoin="round"/>' +
    '<path class="kiv-splash-inner" pathLength="1" d="M184 341V214L256 171L328 214V341" ' +
    'fill="none" stroke="#F4EFE6" stroke-width="24" stroke-linecap="round" stroke-linejoin="round"/>' +
    '<rect class="kiv-splash-window" x="224" y="261" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="kiv-splash-window kiv-splash-w2" x="259" y="261" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="kiv-splash-window kiv-splash-w3" x="224" y="296" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="kiv-splash-window kiv-splash-w4" x="259" y="296" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '</g></svg>';

  var el = document.createElement('div');
  el.id = 'kiv-splash';
  el.setAttribute('aria-hidden', 'true');
  el.style.cssText =
    'position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;' +
    'align-items:center;justify-content:center;gap:18px;background:#0B302D;' +
    'transition:opacity .45s ease;font:600 15px/1.2 system-ui,\'Segoe UI\',sans-serif;' +
    'letter-spacing:.2em;color:#F4EFE6';
  el.innerHTML = logo;
  el.appendChild(document.createTextNode('\n'));
  var name = document.createElement('span');
  name.textContent = 'KIV';
  name.style.opacity = '.85';
  el.appendChild(name);

  // The script runs before the markup is parsed; the root element may not be
  // there yet. The screen sits beside the body, never inside it.
  if (document.documentElement) {
    document.documentElement.appendChild(el);
  } else {
    var observer = new MutationObserver(function () {
      if (!document.documentElement) return;
      observer.disconnect();
      document.documentElement.appendChild(el);
    });
    observer.observe(document, { childList: true });
  }

  var t0 = Date.now();
  var hiding = false;
  function hide() {
    if (hiding) return;
    hiding = true;
    setTimeout(function () {
      el.style.opacity = '0';
      setTimeout(function () { el.remove(); }, 500);
    }, Math.max(0, 1800 - (Date.now() - t0)));
  }
  if (document.readyState === 'complete') hide();
  else window.addEventListener('load', hide);
  setTimeout(hide, 6000);
})();
