// @ts-check
// Window chrome: window buttons, resize edges, the drag region, links and drops that never
// navigate the page, and `ShellUI`, through which the bridge reaches the menus, the edit
// operations and the file menus.

// Links of the page open in the browser; the page itself never navigates away (a followed link
// would replace the page and its unsaved text). A click another handler took is left to it.
document.addEventListener('click', (e) => {
  if (e.defaultPrevented) return;
  const a = e.target instanceof Element ? e.target.closest('a') : null;
  // SVG links may carry their address in the XLink namespace.
  const href = a && (a.getAttribute('href') ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href'));
  if (!a || href == null) return;
  if (href.startsWith('#')) return;
  e.preventDefault();
  if (a.closest('.vditor')) return;
  const ext = webUrl(href);
  if (ext) window.api.openExternal(ext).catch(() => {});
});

// A drop the editor does not take is never the web view's to follow (it would load the dropped
// address in place of the page); files dropped from outside arrive through the layer's drop events.
document.addEventListener('dragover', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.vditor')) e.preventDefault();
});
document.addEventListener('drop', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.vditor')) e.preventDefault();
});

// Images of unsaved documents are referenced by file URLs, which the web view does not load:
// the displayed element is pointed at the same file through the asset protocol. The text keeps
// the file URL; the element remembers it for the image menu.
const _FILE_URL = /^file:\/\/(?:localhost)?\/?(.*)$/i;

/** @param {Element} img */
function _showFileImage(img) {
  const src = img.getAttribute('src') || '';
  const m = _FILE_URL.exec(src);
  if (!m) return;
  let path;
  try { path = decodeURIComponent(m[1]); } catch { return; }
  if (!/^[A-Za-z]:/.test(path)) path = '/' + path;
  img.setAttribute('data-file-src', src);
  img.setAttribute('src', window.api.assetFile(path));
}

new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === 'attributes') {
      if (r.target instanceof Element && r.target.tagName === 'IMG') _showFileImage(r.target);
      continue;
    }
    for (const n of Array.from(r.addedNodes)) {
      if (!(n instanceof Element)) continue;
      if (n.tagName === 'IMG') _showFileImage(n);
      for (const img of Array.from(n.querySelectorAll('img'))) _showFileImage(img);
    }
  }
}).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });

const _SVG = 'xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10" fill="none" stroke="currentColor" stroke-width="1"';
const _WIN_ICONS = {
  min: `<svg ${_SVG}><path d="M0 5.5h10"/></svg>`,
  max: `<svg class="ic-max" ${_SVG}><rect x=".5" y=".5" width="9" height="9"/></svg>`
    + `<svg class="ic-restore" ${_SVG}><rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5V.5h7v7h-2"/></svg>`,
  close: `<svg ${_SVG}><path d="M.5.5l9 9M9.5.5l-9 9"/></svg>`,
};

/** Presses on these move the window; the icon and the menu buttons do not. @param {EventTarget | null} t */
function _isDragTarget(t) {
  if (!(t instanceof Element)) return false;
  return t.id === 'titlebar' || !!t.closest('#tb-title') || t.classList.contains('tb-right');
}

function setupChrome() {
  document.body.classList.add('shell');
  const right = document.querySelector('.tb-right');
  if (right) {
    const box = document.createElement('div');
    box.className = 'win-ctl';
    const mk = (/** @type {string} */ title, /** @type {string} */ svg, /** @type {() => any} */ act, cls = '') => {
      const b = document.createElement('button');
      b.type = 'button';
      b.title = title;
      if (cls) b.className = cls;
      b.innerHTML = svg;
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => runSafely(act));
      box.appendChild(b);
    };
    mk('最小化', _WIN_ICONS.min, () => window.api.window.minimize(), 'min');
    mk('最大化', _WIN_ICONS.max, () => window.api.window.toggleMaximize(), 'max');
    mk('关闭', _WIN_ICONS.close, () => window.api.emitLocal('request-close'), 'close');
    right.appendChild(box);
  }
  Promise.resolve().then(() => window.api.window.isMaximized()).then(
    (/** @type {any} */ m) => document.body.classList.toggle('maximized', !!m), () => {});

  // The move starts only once the pointer travelled 3 px, so a double click still reaches us.
  const bar = document.getElementById('titlebar');
  /** @type {{x: number, y: number} | null} */
  let press = null;
  if (bar) {
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !_isDragTarget(e.target)) return;
      e.preventDefault();
      press = e.detail >= 2 ? null : { x: e.screenX, y: e.screenY };
    });
    bar.addEventListener('dblclick', (e) => {
      if (e.button !== 0 || !_isDragTarget(e.target)) return;
      press = null;
      runSafely(() => window.api.window.toggleMaximize());
    });
  }
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if (!(e.buttons & 1)) { press = null; return; }
    if (Math.abs(e.screenX - press.x) < 3 && Math.abs(e.screenY - press.y) < 3) return;
    press = null;
    runSafely(() => window.api.window.startDragging());
  });
  window.addEventListener('mouseup', () => { press = null; });

  // Resize edges of the frameless window.
  for (const edge of ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']) {
    const d = document.createElement('div');
    d.className = 'rz rz-' + edge;
    d.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      runSafely(() => window.api.window.startResizeDragging(edge));
    });
    document.body.appendChild(d);
  }
}

// A right click nobody answered shows no menu of the web view, except in text fields.
window.addEventListener('contextmenu', (e) => {
  if (e.defaultPrevented || inField(e.target)) return;
  e.preventDefault();
});

/** What the bridge reaches of the page: thin calls into the main script. */
const ShellUI = {
  labels: () => menuLabels(),
  popup: (/** @type {number} */ index, /** @type {number} */ x, /** @type {number} */ y) => popupMenu(index, x, y),
  editOp: (/** @type {string} */ op) => editOp(op),
  fileContext: (/** @type {string} */ file, /** @type {boolean | undefined} */ isDir) => fileContext(file, isDir),
};
Object.defineProperty(window, 'ShellUI', { value: ShellUI, enumerable: true, configurable: true, writable: true });

setupChrome();
