// @ts-check
// The command palette, quick open and the shortcut list.

/** A page action the palette lists: its label there and the page command it runs. @typedef {PageAction & {palette: string, command: string}} PaletteCommand */

/** The palette's commands: the page actions it lists, in the order of the list. @type {PaletteCommand[]} */
const PALETTE_COMMANDS = /** @type {PaletteCommand[]} */ (ACTIONS.filter((a) => a.palette && a.command));

/**
 * How well a query matches a text: a whole piece ranks far above scattered characters.
 * @param {string} text @param {string} query
 * @returns {{score: number, hits: number[]} | null}
 */
function fuzzy(text, query) {
  if (!query) return { score: 0, hits: [] };
  const t = String(text).toLowerCase();
  const q = String(query).toLowerCase();
  const p = t.indexOf(q);
  if (p >= 0) {
    const hits = [];
    for (let i = 0; i < q.length; i++) hits.push(p + i);
    return { score: 1000 - 2 * p - 0.1 * t.length, hits };
  }
  const hits = [];
  let score = 0;
  let at = 0;
  let prev = -2;
  for (const ch of q) {
    if (ch === ' ') continue;
    const i = t.indexOf(ch, at);
    if (i < 0) return null;
    score += i === prev + 1 ? 8 : 1;
    if (i === 0 || /[\s/\\_\-.]/.test(t[i - 1])) score += 5;
    hits.push(i);
    prev = i;
    at = i + 1;
  }
  return { score: score - 0.05 * t.length, hits };
}

/** @param {string} text @param {number[]} hits */
function mark(text, hits) {
  const s = String(text);
  if (!hits || !hits.length) return esc(s);
  const on = new Set(hits);
  let out = '';
  let bold = false;
  for (let i = 0; i < s.length; i++) {
    const h = on.has(i);
    if (h !== bold) { out += h ? '<b>' : '</b>'; bold = h; }
    out += esc(s[i]);
  }
  return bold ? out + '</b>' : out;
}

/** @returns {{path: string, open?: boolean, recent?: boolean, title?: string}[]} */
function fileCandidates() {
  const seen = new Set();
  /** @type {{path: string, open?: boolean, recent?: boolean, title?: string}[]} */
  const out = [];
  const add = (/** @type {any} */ p, /** @type {any} */ extra) => {
    if (typeof p !== 'string' || !p) return;
    const k = p.toLowerCase();
    if (seen.has(k)) return;
    seen.add(k);
    out.push({ path: p, ...extra });
  };
  for (const t of tabs) add(t.filePath, { open: true });
  const recent = state.settings.recent;
  for (const p of Array.isArray(recent) ? recent : []) add(p, { recent: true });
  for (const a of Array.isArray(articles) ? articles : []) if (a) add(a.path, { title: typeof a.title === 'string' ? a.title : '' });
  return out;
}

/** @param {string} name @param {...any} args */
function runCommand(name, ...args) {
  const fn = commands[name];
  if (typeof fn === 'function') return fn(...args);
  return undefined;
}

/** @typedef {{html: string, sub?: string, key?: string, icon: string, run: () => any}} PaletteItem */
/** @type {PaletteItem[]} */
let _palItems = [];
let _palSel = 0;
/** Whether the editor had the caret when the palette opened: it gets it back then only. */
let _palFrom = false;

function _palNoteEditor() {
  const el = editorEl();
  if (!el) { _palFrom = false; return; }
  if (isSV()) { _palFrom = document.activeElement === el; return; }
  const sel = window.getSelection();
  const r = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  _palFrom = !!r && el.contains(r.commonAncestorContainer);
}

/** Gives the editor its focus and selection back, so a command sees what the user had selected. */
function _palBackToEditor() {
  const from = _palFrom;
  _palFrom = false;
  if (from) focusEditor();
}

const _palette = (() => {
  const el = document.createElement('div');
  el.id = 'palette';
  el.hidden = true;
  el.innerHTML = '<div class="pal-box"><input id="pal-input" spellcheck="false" autocomplete="off">'
    + '<div id="pal-list"></div><div class="pal-foot"><span>↑↓ 选择</span><span>Enter 打开</span>'
    + '<span><b>&gt;</b> 命令</span><span><b>#</b> 标题</span><span>Esc 关闭</span></div></div>';
  document.body.appendChild(el);
  return el;
})();
const _palInput = /** @type {HTMLInputElement} */ (_palette.querySelector('#pal-input'));
const _palList = /** @type {HTMLElement} */ (_palette.querySelector('#pal-list'));

/** @param {string} [prefix] */
function openPalette(prefix = '') {
  closeCtx();
  if (_palette.hidden) _palNoteEditor();
  _palette.hidden = false;
  _palInput.value = prefix;
  _palInput.placeholder = prefix === '>' ? '输入命令名称…' : '搜索文件名 · 输入 > 执行命令 · # 跳转标题';
  _palInput.focus();
  renderPalette();
  // The core holds the recent list (every open and save updates it): draw from the held one now,
  // again once the core's is in if it differs and quick open still shows.
  const before = JSON.stringify(state.settings.recent || []);
  window.api.getSettings().then((s) => {
    if (!s) return;
    state.settings.recent = Array.isArray(s.recent) ? s.recent : [];
    if (JSON.stringify(state.settings.recent) === before || _palette.hidden) return;
    const v = _palInput.value;
    if (!v.startsWith('>') && !v.startsWith('#') && !v.startsWith(':')) renderPalette();
  }, () => {});
}

/** @param {boolean} [refocus] */
function closePalette(refocus = true) {
  if (_palette.hidden) return;
  _palette.hidden = true;
  if (!refocus) return;
  if (_palFrom) _palBackToEditor();
  else focusEditor();
}

/** A path as the open folder sees it. @param {string} p */
function _palRel(p) {
  const root = state.folder;
  if (root && p.toLowerCase().startsWith(root.toLowerCase())) {
    const rest = p.slice(root.length);
    if (rest.startsWith('/') || rest.startsWith('\\')) return rest.slice(1);
  }
  return p;
}

/**
 * @template {{score: number}} T
 * @param {T[]} list keeps the order of equal scores
 * @returns {T[]}
 */
function _byScore(list) {
  return list.map((x, i) => ({ x, i })).sort((a, b) => b.x.score - a.x.score || a.i - b.i).map((o) => o.x);
}

function renderPalette() {
  const v = _palInput.value;
  /** @type {PaletteItem[]} */
  let items = [];
  if (v.startsWith('>')) {
    const q = v.slice(1).trim();
    const found = [];
    for (const c of PALETTE_COMMANDS) {
      const m = fuzzy(c.palette, q);
      if (m) found.push({ score: m.score, item: { html: mark(c.palette, m.hits), key: c.key || '', icon: 'c-magic', run: () => runCommand(c.command, ...(c.args || [])) } });
    }
    items = _byScore(found).map((f) => f.item);
  } else if (v.startsWith('#')) {
    const q = v.slice(1).trim();
    const found = [];
    const heads = outlineItems();
    for (let i = 0; i < heads.length; i++) {
      const h = heads[i];
      const m = fuzzy(h.text, q);
      if (!m) continue;
      const indent = '\u00a0\u00a0\u00a0'.repeat(Math.max(0, h.level - 1));
      found.push({ score: m.score, item: { html: indent + (h.text ? mark(h.text, m.hits) : '(空标题)'), sub: 'H' + h.level, icon: 'c-toc', run: () => scrollToHeading(i) } });
    }
    items = (q ? _byScore(found) : found).map((f) => f.item);
  } else if (v.startsWith(':')) {
    const rest = v.slice(1).trim();
    const n = /^[+-]?\d+$/.test(rest) ? parseInt(rest, 10) : 0;
    items = [{ html: n ? esc(`跳到第 ${n} 行`) : '输入行号', icon: 'c-para', run: () => { if (n) gotoLine(n); } }];
  } else {
    const q = v.trim();
    const found = [];
    for (const c of fileCandidates()) {
      const name = basename(c.path);
      const rel = _palRel(c.path);
      let m = null;
      let own = null;
      if (!q) m = { score: c.open ? 3 : c.recent ? 2 : 1, hits: [] };
      else {
        own = fuzzy(name, q);
        m = own || (c.title ? fuzzy(c.title, q) : null) || fuzzy(rel, q);
      }
      if (!m) continue;
      const stem = name.replace(/\.[^.]*$/, '');
      const sub = esc(rel) + (c.title && c.title !== stem ? ' · ' + esc(c.title) : '');
      found.push({ score: m.score, item: { html: mark(name, own ? own.hits : []), sub, key: c.open ? '已打开' : c.recent ? '最近' : '', icon: 'i-file', run: () => cmdOpenPath(c.path) } });
    }
    items = _byScore(found).slice(0, 60).map((f) => f.item);
    if (!items.length && !q) items = [{ html: '还没有文件。打开一个文件夹，或输入 <b>&gt;</b> 搜索命令', icon: 'i-folder', run: () => {} }];
  }
  _palItems = items;
  _palSel = 0;
  drawPalette();
}

function drawPalette() {
  if (!_palItems.length) {
    _palList.innerHTML = '<div class="pal-empty">没有匹配的结果</div>';
    return;
  }
  _palList.innerHTML = _palItems.map((it, i) => `<div class="pal-item${i === _palSel ? ' on' : ''}" data-i="${i}">${icon(it.icon)}`
    + `<div class="pal-text"><div class="pal-label">${it.html}</div>${it.sub ? `<div class="pal-sub">${it.sub}</div>` : ''}</div>`
    + `${it.key ? `<span class="pal-key">${esc(it.key)}</span>` : ''}</div>`).join('');
  const on = _palList.querySelector('.pal-item.on');
  if (on && typeof on.scrollIntoView === 'function') on.scrollIntoView({ block: 'nearest' });
}

/** @param {number} i */
function runPalette(i) {
  const it = _palItems[i];
  closePalette(false);
  if (!it) return;
  _palBackToEditor();
  setTimeout(() => runSafely(it.run), 0);
}

/** @param {number} n */
function gotoLine(n) {
  n = Math.max(1, Math.floor(Number(n) || 1));
  if (!isSV()) toggleSource();
  setTimeout(() => {
    const ta = editorEl();
    if (!ta || typeof ta.setSelectionRange !== 'function') return;
    const lines = String(ta.value).split('\n');
    const pos = lines.slice(0, n - 1).join('\n').length + (n > 1 ? 1 : 0);
    const at = Math.min(pos, ta.value.length);
    ta.focus();
    ta.setSelectionRange(at, at);
    ta.scrollTop = Math.max(0, (n / Math.max(1, lines.length)) * ta.scrollHeight - ta.clientHeight / 3);
  }, 60);
}

/**
 * The shortcut list's rows beyond the palette's: an action's keys joined, or the keys as a text
 * (a range of keys, and the editor's own table keys, which no page action runs).
 * @type {[label: string, keys: string[] | string, more?: string][]}
 */
const _SHORTCUT_MORE = [
  ['加粗 / 斜体', ['bold', 'italic']],
  ['1~6 级标题 / 正文', 'Ctrl+1~6 / Ctrl+0'],
  ['超链接', ['link']],
  ['表格 / 代码块 / 公式', ['table', 'code-block', 'math-block']],
  ['表格：下方插入行 / 删除行', 'Ctrl+= / Ctrl+-'],
  ['表格：右侧插入列 / 删除列', 'Ctrl+Shift+= / Ctrl+Shift+-'],
  ['重复上次文字颜色', ['color-last']],
  ['切换标签页', ['next-tab']],
  ['放大 / 缩小字号', ['font-bigger', 'font-smaller'], ' 或 Ctrl+滚轮'],
];

function showShortcuts() {
  const caps = (/** @type {string} */ k) => k.split('+').map((p) => `<kbd>${esc(p)}</kbd>`).join('+');
  const rows = PALETTE_COMMANDS.flatMap((c) => (c.key ? [[esc(c.palette), caps(c.key)]] : []));
  for (const [a, keys, more = ''] of _SHORTCUT_MORE) {
    const k = typeof keys === 'string' ? keys : keys.map((id) => action(id).key).join(' / ');
    rows.push([esc(a), `<kbd>${esc(k + more)}</kbd>`]);
  }
  const body = '<table class="shortcut-table">' + rows.map(([a, k]) => `<tr><td>${a}</td><td>${k}</td></tr>`).join('') + '</table>';
  openModal({ title: '快捷键一览', body, wide: true });
}

{
  const rerender = debounce(renderPalette, 40);
  _palInput.addEventListener('input', () => rerender());
  _palInput.addEventListener('keydown', (e) => {
    // The page's bubbling key listeners (edit keys, F2, Esc of immersive writing) must not see these.
    e.stopPropagation();
    if (e.isComposing) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = _palSel + (e.key === 'ArrowDown' ? 1 : -1);
      if (next >= 0 && next < _palItems.length) { _palSel = next; drawPalette(); }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      runPalette(_palSel);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closePalette();
    }
  });
  for (const type of ['keyup', 'keypress']) _palInput.addEventListener(type, (e) => e.stopPropagation());
  _palList.addEventListener('mousemove', (e) => {
    const row = /** @type {HTMLElement | null} */ (e.target instanceof Element ? e.target.closest('.pal-item') : null);
    const i = row ? Number(row.dataset.i) : -1;
    if (i >= 0 && i !== _palSel) {
      _palSel = i;
      for (const r of Array.from(_palList.querySelectorAll('.pal-item'))) r.classList.toggle('on', r === row);
    }
  });
  _palList.addEventListener('mousedown', (e) => e.preventDefault());
  _palList.addEventListener('click', (e) => {
    const row = /** @type {HTMLElement | null} */ (e.target instanceof Element ? e.target.closest('.pal-item') : null);
    if (row) runPalette(Number(row.dataset.i));
  });
  _palette.addEventListener('mousedown', (e) => {
    if (e.target === _palette) { e.preventDefault(); closePalette(); }
  });
  // The editor takes the focus back the first time it loses it; while open, the input keeps it.
  document.addEventListener('focusin', (e) => {
    if (_palette.hidden || (e.target instanceof Node && _palette.contains(e.target))) return;
    setTimeout(() => { if (!_palette.hidden && document.activeElement !== _palInput) _palInput.focus(); }, 0);
  }, true);
}

commands['quick-open'] = () => openPalette('');
commands['command-palette'] = () => openPalette('>');
commands.shortcuts = () => showShortcuts();
