// @ts-check
// Shared state and the page helpers every later script uses at load time.

/* global Vditor */
const VDITOR_CDN = '../vendor/vditor';
const VDITOR_ABS = new URL(VDITOR_CDN, location.href).href + '/';

/** The product's website, shown in About and in the preferences. */
const PRODUCT_SITE = 'https://www.norva.com/mirelo';

/**
 * The first element matching a selector.
 * @param {string} sel
 * @returns {any}
 */
const $ = (sel) => document.querySelector(sel);

/**
 * An open document.
 * @typedef {object} TabRecord
 * @property {string} id identity of the tab and of its crash draft
 * @property {string | null} filePath the document's file; null while untitled
 * @property {string} baseUrl asset URL of the document's folder
 * @property {string} content the text while the tab is not in the editor
 * @property {string} saved the text as last saved or loaded, in the editor's form
 * @property {boolean} normalized whether `saved` is in the editor's form yet
 * @property {string} [mode] the editor mode whose form `saved` and `content` are in
 * @property {string} [chosenMode] the mode the user switched this document to, which holds over the large-document rule
 * @property {boolean} dirty unsaved changes exist; set through `setDirty`
 * @property {boolean} forceDirty dirty whatever the text (encoding change, kept outside change, deletion)
 * @property {string} encoding @property {string} eol @property {boolean} bom how the file is written back
 * @property {number} size file size in bytes when read
 * @property {number} scrollTop editor scroll position while not active
 * @property {CaretPlace | null} [caret] the editor's caret while not active
 * @property {number} untitled number of the untitled tab, 0 with a path
 * @property {OutsideChange | null} external a pending change made by another program
 * @property {boolean} deleted the file was removed or moved by another program
 * @property {boolean} recovered restored from a crash draft
 * @property {number} mtime the file's time when this text was read or written
 * @property {string | null} disk the text as it is in the file, when known
 * @property {number} [autoSavedAt] time of the last automatic save
 * @property {boolean} [isHelp] the tab shows the help document
 * @property {boolean} [goalCelebrated] the goal toast was shown since the goal was last set
 * @property {'failed' | 'slow'} [sourceOnly] the rich view's engine failed or overran on this text: source mode only
 * @property {number} [edits] the writer's edits counted, and [editsSaved] their count in the text last saved
 * @property {number} [editsSaved]
 */
/** @typedef {{path: string, content: string, encoding: string, eol: string, bom: boolean}} OutsideChange */

/** Open documents in tab-bar order. @type {TabRecord[]} */
let tabs = [];
/** The tab whose text is in the editor. @type {TabRecord | null} */
let activeTab = null;

/** The one editor instance. @type {any} */
let vditor = null;

/** The tab's current text: the editor's for the active tab. @param {TabRecord} tab */
function vditorValueOf(tab) {
  if (tab && tab === activeTab && vditor) return vditor.getValue();
  return tab ? tab.content : '';
}

/** Dirty rule. @param {TabRecord} tab @param {string} [text] */
function isDirty(tab, text) {
  return !!tab.forceDirty || (text === undefined ? vditorValueOf(tab) : text) !== tab.saved;
}

/** Whether the editor shows the source text. */
function isSV() {
  return !!vditor && vditor.getCurrentMode() === 'sv';
}

/** @returns {any} the active tab of the tab model, when there is one */
function activeTabOrNull() {
  return activeTab || null;
}

/** @param {string} name */
function _tabAccessor(name, /** @type {any} */ none) {
  return {
    get() { const t = activeTabOrNull(); return t ? t[name] : none; },
    set(/** @type {any} */ v) { const t = activeTabOrNull(); if (t) t[name] = v; },
    enumerable: true,
  };
}

/**
 * Shared page state. `settings` is the core's answer from the boot on; until then (and for good
 * if the core cannot be asked) it is an empty object, every member absent, which readers take as
 * off (the type says so: every member may be absent). What must see the core's settings awaits
 * `settingsLoaded`.
 */
const state = /** @type {{folder: string | null, settings: Partial<Settings>, words?: number,
  filePath: string | null, baseUrl: string | null, saved: string, dirty: boolean}} */ (
  Object.defineProperties({ folder: null, settings: {} }, {
    filePath: _tabAccessor('filePath', null),
    baseUrl: _tabAccessor('baseUrl', null),
    saved: _tabAccessor('saved', ''),
    dirty: _tabAccessor('dirty', false),
  }));

/** The boot's word that `settingsLoaded` holds. @type {() => void} */
let markSettingsLoaded = () => {};
/**
 * Resolves once the boot has taken in the core's settings, the last folder included (or has
 * given up asking for them). @type {Promise<void>}
 */
const settingsLoaded = new Promise((resolve) => { markSettingsLoaded = resolve; });

/**
 * @template {(...a: any[]) => any} F
 * @param {F} fn @param {number} ms
 * @returns {(...a: Parameters<F>) => void}
 */
function debounce(fn, ms) {
  /** @type {any} */
  let t = null;
  return (...args) => {
    clearTimeout(t);
    t = setTimeout(() => fn(...args), ms);
  };
}

/** @param {string | null | undefined} p */
function basename(p) {
  if (p == null) return '';
  const s = String(p);
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

/** @param {string | null | undefined} p */
function dirname(p) {
  return dirOf(p);
}

/**
 * A path with its "." segments, repeated separators and each ".." with the segment before it
 * taken out, on the text alone: the one spelling tabs are matched and documents opened by.
 * @param {string} p
 */
function normPath(p) {
  if (typeof p !== 'string' || !p) return p;
  const abs = p.startsWith('/');
  /** @type {string[]} */
  const out = [];
  for (const seg of p.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg !== '..') out.push(seg);
    else if (out.length && out[out.length - 1] !== '..') out.pop();
    else if (!abs) out.push(seg);
  }
  const s = out.join('/');
  return abs ? '/' + s : s || '.';
}

/** @param {string | null | undefined} p */
function fileBaseUrl(p) {
  return window.api.fileBase(p);
}

/**
 * One short message at a time; with an action it stays at least 6 s.
 * @param {any} message @param {number} [ms] @param {{label: string, run: () => any}} [action]
 */
function toast(message, ms = 1800, action) {
  for (const t of Array.from(document.querySelectorAll('.toast'))) t.remove();
  const box = document.createElement('div');
  box.className = action ? 'toast has-action' : 'toast';
  const text = document.createElement('span');
  text.textContent = String(message ?? '');
  box.appendChild(text);
  let life = ms;
  if (action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(action.label);
    b.addEventListener('click', () => {
      box.remove();
      runSafely(action.run);
    });
    box.appendChild(b);
    life = Math.max(ms, 6000);
  }
  document.body.appendChild(box);
  setTimeout(() => box.remove(), life);
}

/**
 * Text made safe for markup: & < > and the double quote become character references.
 * @param {any} v
 */
function esc(v) {
  return String(v ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** @param {any} tab */
function tabName(tab) {
  if (tab && tab.filePath) return basename(tab.filePath);
  const n = tab && tab.untitled;
  return n >= 2 ? '未命名-' + n : '未命名';
}

function docName() {
  const t = activeTabOrNull();
  return t ? tabName(t) : '未命名';
}

/** @returns {any} the editing element of the current mode */
function editorEl() {
  if (!vditor) return undefined;
  const root = document.getElementById('vditor');
  if (!root) return undefined;
  return isSV() ? root.querySelector('.vditor-sv') : root.querySelector('.vditor-ir .vditor-reset');
}

function isDark() {
  return document.body.classList.contains('dark');
}

/**
 * Named user actions: the menus, keys, palette and the core's "menu" event run them by name.
 * The main script's commands come first; later scripts add their own entries.
 * @type {Record<string, (...a: any[]) => any>}
 */
const commands = {};

/** A row's action: the page command of that name; a name no script registered is said. */
function commandAction(/** @type {string} */ name, /** @type {any[]} */ ...args) {
  return () => {
    const fn = commands[name];
    if (typeof fn !== 'function') { console.error('未知命令', name); return; }
    return fn(...args);
  };
}

/**
 * A step that a script loaded later puts into an earlier one's registry at load; called before
 * that, it is refused with the script's name.
 * @param {string} script
 */
function notLoaded(script) {
  return () => { throw new Error('组件加载失败：' + script); };
}

/**
 * The tab model's steps for the scripts loaded before tabs.js, which puts them in at load: the
 * editor's change hook, the dirty mark, and the tabs' texts mended when a text taken of the rich
 * view proved wrong.
 * @type {{onInput: (text?: string) => void, setDirty: (tab: TabRecord, dirty: boolean) => void,
 *   textMended: (wrong: string, right: string) => void}}
 */
const tabModel = { onInput: notLoaded('tabs.js'), setDirty: notLoaded('tabs.js'), textMended: notLoaded('tabs.js') };

/**
 * The editor's text for the scripts loaded before editor-text.js, which puts its steps in at load:
 * the text without converting a long view on the page's thread, and whether it would be made
 * off that thread.
 * @type {{soon: (exact?: boolean) => Promise<string>, isLong: () => boolean}}
 */
const viewText = { soon: notLoaded('editor-text.js'), isLong: notLoaded('editor-text.js') };

/** What a sidebar pane does each time it is chosen, by pane; its script puts it in at load. @type {Record<string, () => void>} */
const paneShown = Object.create(null);
/** What a sidebar pane does when the writer chooses it (its tab, its shortcut), by pane. @type {Record<string, () => void>} */
const paneChosen = Object.create(null);

/** Whether a key or click happens in a text field (the source view's text area is the editor). @param {EventTarget | null} t */
function inField(t) {
  if (!(t instanceof Element)) return false;
  const tag = t.tagName;
  if (tag === 'INPUT' || tag === 'SELECT') return true;
  return tag === 'TEXTAREA' && !t.classList.contains('vditor-sv');
}

/**
 * A group of the settings, or an empty one where a hand-edited file has nulled it (the core keeps
 * such a null; every member of a group that is there has its default's kind).
 * @template {'ai' | 'sync' | 'pdf' | 'customUpload'} K @param {K} name
 * @returns {Partial<NonNullable<Settings[K]>>}
 */
function settingsGroup(name) {
  return state.settings[name] || {};
}

/**
 * Tells features which sidebar pane is chosen and whether the sidebar is on view (the folder
 * search ends a search nobody sees); before the settings are in, neither may be known.
 * @param {string | undefined} pane @param {boolean | undefined} shown
 */
function _sidebarShown(pane, shown) {
  document.dispatchEvent(new CustomEvent('sidebar-view', { detail: { pane, shown } }));
}

/** Shows one sidebar pane. @param {string} pane */
function switchTab(pane) {
  for (const b of Array.from(document.querySelectorAll('.side-tabs [data-tab]'))) {
    b.classList.toggle('active', /** @type {HTMLElement} */ (b).dataset.tab === pane);
  }
  for (const p of Array.from(document.querySelectorAll('#sidebar .side-pane'))) {
    p.classList.toggle('active', p.id === 'pane-' + pane);
  }
  const shown = paneShown[pane];
  if (shown) runSafely(shown);
  _sidebarShown(pane, state.settings.sidebar);
  state.settings.sidebarTab = pane;
  window.api.setSettings({ sidebarTab: pane }).catch(() => {});
}

/** Shows the pane the writer chose; one with a box to type in gets the caret there. @param {string} pane */
function choosePane(pane) {
  switchTab(pane);
  const chosen = paneChosen[pane];
  if (chosen) runSafely(chosen);
}

/** Shows or hides the sidebar. @param {boolean} [force] */
function toggleSidebar(force) {
  const s = state.settings;
  const show = typeof force === 'boolean' ? force : !s.sidebar;
  s.sidebar = show;
  const side = document.getElementById('sidebar');
  if (side) document.documentElement.style.setProperty('--sidebar-w', side.offsetWidth + 'px');
  document.body.classList.toggle('no-sidebar', !show);
  _sidebarShown(s.sidebarTab, show);
  // The editor centres its column on resize; let it see the slid sidebar.
  setTimeout(() => window.dispatchEvent(new Event('resize')), 60);
  setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
  const b = document.getElementById('sb-sidebar');
  if (b) b.classList.toggle('on', show);
  window.api.setSettings({ sidebar: show }).catch(() => {});
}

/** @type {Record<string, Promise<void> | undefined>} */
const _scriptLoads = Object.create(null);

/** Loads a script of ours once; rejects with the component text on failure. */
function loadScript(/** @type {string} */ src, doc = document) {
  const key = doc === document ? src : '';
  if (key && _scriptLoads[key]) return _scriptLoads[key];
  const p = new Promise((resolve, reject) => {
    const s = doc.createElement('script');
    s.src = src;
    s.onload = () => resolve(undefined);
    s.onerror = () => reject(new Error('组件加载失败：' + src));
    doc.head.appendChild(s);
  });
  if (key) _scriptLoads[key] = p.catch((e) => { delete _scriptLoads[key]; throw e; });
  return p;
}

// Rendered documents are shown in our page and written into files that other browsers open, so
// nothing a document holds may run, load a plug-in, navigate or change where the page points.

/** Elements dropped whole: they run, embed, navigate or parse differently a second time. */
const _DROP_TAGS = new Set(['script', 'noscript', 'object', 'embed', 'applet', 'base', 'meta', 'link', 'frame',
  'frameset', 'template', 'portal', 'xmp', 'noembed', 'noframes', 'plaintext', 'iframe']);
/** Attributes whose value is an address (or a list of them) that a browser may follow or load. */
const _URL_ATTRS = /^(?:href|src|xlink:href|action|formaction|data|poster|background|srcset|codebase|cite|lowsrc|dynsrc|values|to|from|by|ping)$/;

/** Style text that calls script or binds behaviour (old engines did both). */
const _UNSAFE_CSS = /url\s*\(\s*['"]?\s*(?:javascript|vbscript):|expression\s*\(|-moz-binding|behavior\s*:/i;

/** The scheme a browser reads from an address: controls and spaces around and inside ignored. @param {string} v */
function _schemeOf(v) {
  const m = /^([a-z][a-z0-9+.-]*):/.exec(String(v).replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase());
  return m ? m[1] : '';
}

/**
 * Whether an address value (or any address of a list value) can run script or open a document
 * of its own. @param {string} v @param {boolean} img @param {boolean} list
 */
function _unsafeAddress(v, img, list) {
  for (const part of list ? String(v).split(/[;,\s]+/) : [String(v)]) {
    const s = _schemeOf(part);
    if (s === 'javascript' || s === 'vbscript' || s === 'livescript') return true;
    if (s === 'data') {
      const type = part.replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase().slice(5);
      if (!/^(?:image|audio|video)\//.test(type)) return true;
      if (/^image\/svg/.test(type) && !img) return true;
    }
  }
  return false;
}

/** A frame we keep: a web page in a frame of its own, such as an embedded video player. @param {Element} el */
function _webFrame(el) {
  if (el.localName !== 'iframe' || el.hasAttribute('srcdoc')) return false;
  const s = _schemeOf(el.getAttribute('src') || '');
  return s === 'https' || s === 'http';
}

/**
 * Removes in place everything of a rendered tree that could run or navigate; answers whether
 * anything was removed.
 * @param {Element | DocumentFragment} root
 */
function defuseTree(root) {
  let changed = false;
  for (const el of Array.from(root.querySelectorAll('*'))) {
    if (!root.contains(el)) continue; // inside something already dropped
    const name = el.localName.toLowerCase();
    if (_DROP_TAGS.has(name) && !_webFrame(el)) {
      el.remove();
      changed = true;
      continue;
    }
    if (name === 'form') {
      // Its fields stay readable; only the sending goes.
      el.replaceWith(...Array.from(el.childNodes));
      changed = true;
      continue;
    }
    if (name === 'style' && (/@import/i.test(el.textContent || '') || _UNSAFE_CSS.test(el.textContent || ''))) {
      el.remove();
      changed = true;
      continue;
    }
    const animated = el.getAttribute('attributeName') || el.getAttribute('attributename');
    if (animated && /^(?:xlink:)?href$|^on|^src$|^action$/i.test(animated.trim())) {
      el.remove();
      changed = true;
      continue;
    }
    for (const a of Array.from(el.attributes)) {
      const n = a.name.toLowerCase();
      const bad = n.startsWith('on') || n === 'srcdoc' || n === 'formaction'
        || (_URL_ATTRS.test(n) && _unsafeAddress(a.value, name === 'img' && (n === 'src' || n === 'srcset'), /^(?:values|srcset|ping)$/.test(n)))
        || (n === 'style' && _UNSAFE_CSS.test(a.value.replace(/[\u0000-\u001f]/g, '')));
      if (bad) {
        el.removeAttribute(a.name);
        changed = true;
      }
    }
  }
  return changed;
}

/**
 * Rendered HTML without anything that runs: parsed in an inert document, defused, and written
 * again until a fresh parse of the text finds nothing more, so markup that only turns hostile
 * on a second parse never survives. Text that will not settle is kept as text only.
 * @param {string} html
 */
function inertHTML(html) {
  let text = String(html ?? '');
  for (let round = 0; round < 4; round++) {
    const doc = new DOMParser().parseFromString('<!DOCTYPE html><html><body>' + text, 'text/html');
    const changed = defuseTree(doc.body);
    const next = doc.body.innerHTML;
    if (!changed && next === text) return next;
    text = next;
  }
  const doc = new DOMParser().parseFromString('<!DOCTYPE html><html><body>' + text, 'text/html');
  return esc(doc.body.textContent || '');
}

// The diagram library is loaded on demand by the editor library, which sets it up "loose": a
// diagram could then call page functions by name and keep script addresses on its links. It
// is held to "strict" whoever sets it up.
{
  /** @type {any} */
  let lib;
  Object.defineProperty(window, 'mermaid', {
    configurable: true,
    get: () => lib,
    set: (v) => {
      lib = v;
      if (!v || typeof v.initialize !== 'function') return;
      const init = v.initialize.bind(v);
      v.initialize = (/** @type {any} */ cfg) => init({ ...(cfg || {}), securityLevel: 'strict' });
    },
  });
}

// The mind-map library draws every heading and item of a block as a node of its own and knows
// no limit (20,000 headings took the web process past 3 GB). As the diagram library refuses a
// text past its own limits (50,000 characters, 500 edges), a larger map is drawn as a notice.
const MARKMAP_MAX_CHARS = 50000;
const MARKMAP_MAX_NODES = 500;

/** Whether a map's tree holds more than `max` nodes. @param {any} root @param {number} max */
function _mapNodesOver(root, max) {
  const stack = root ? [root] : [];
  let n = 0;
  while (stack.length) {
    const node = stack.pop();
    if (++n > max) return true;
    if (node && Array.isArray(node.children)) for (const c of node.children) stack.push(c);
  }
  return false;
}

/** The library's text transformer, held to the limits above. @param {any} T */
function _boundedMapTransformer(T) {
  if (typeof T !== 'function') return T;
  return class extends T {
    /** @param {any} content @param {...any} rest */
    transform(content, ...rest) {
      const text = String(content ?? '');
      const notice = `# 导图太大，没有绘制（最多 ${MARKMAP_MAX_NODES} 个节点、${MARKMAP_MAX_CHARS} 个字符）`;
      if (text.length > MARKMAP_MAX_CHARS) return super.transform(notice, ...rest);
      const r = super.transform(text, ...rest);
      return r && _mapNodesOver(r.root, MARKMAP_MAX_NODES) ? super.transform(notice, ...rest) : r;
    }
  };
}

// The library is loaded on demand too, and fills its global object after creating it.
{
  /** @type {any} */
  let lib;
  Object.defineProperty(window, 'markmap', {
    configurable: true,
    get: () => lib,
    set: (v) => {
      lib = v;
      if (!v || (typeof v !== 'object' && typeof v !== 'function')) return;
      let T = _boundedMapTransformer(v.Transformer);
      Object.defineProperty(v, 'Transformer', {
        configurable: true,
        enumerable: true,
        get: () => T,
        set: (t) => { T = _boundedMapTransformer(t); },
      });
    },
  });
}
