// @ts-check
// The editor's context menu with its table submenu, and the floating selection toolbar.

/** @typedef {{link?: string | null, img?: string | null, imgEl?: Element | null, table?: boolean}} CtxFlags */

/** @param {HTMLElement | null} el */
function _focusEditing(el) {
  if (el) focusEditor();
}

/**
 * Sends the editor one of its own table shortcuts on the caret's cell.
 * @param {string} key one letter, "=" or "-" @param {boolean} shift
 */
function tableKey(key, shift) {
  const el = editorEl();
  if (!el) return;
  _focusEditing(el);
  const k = String(key);
  const code = k === '=' ? 'Equal' : k === '-' ? 'Minus' : 'Key' + k.toUpperCase();
  const shown = shift && k === '=' ? '+' : shift && k === '-' ? '_' : k;
  const mac = /Mac/.test(navigator.platform);
  el.dispatchEvent(new KeyboardEvent('keydown', {
    bubbles: true, cancelable: true, code, key: shown, shiftKey: !!shift, ctrlKey: !mac, metaKey: mac,
  }));
  setTimeout(() => runSafely(onInput), 30);
}

/** @returns {any[]} */
function tableMenuItems() {
  const row = (/** @type {string} */ label, /** @type {string} */ key, /** @type {string} */ k, /** @type {boolean} */ shift) =>
    ({ label, key, run: () => tableKey(k, shift) });
  // Ctrl+Shift+F searches the folder; that row shows no key.
  return [
    row('上方插入行', '', 'f', true),
    row('下方插入行', `${MOD}+=`, '=', false),
    row('左侧插入列', `${MOD}+Shift+G`, 'g', true),
    row('右侧插入列', `${MOD}+Shift+=`, '=', true),
    '-',
    row('删除当前行', `${MOD}+-`, '-', false),
    row('删除当前列', `${MOD}+Shift+-`, '-', true),
    '-',
    row('本列左对齐', '', 'l', true),
    row('本列居中', '', 'c', true),
    row('本列右对齐', '', 'r', true),
  ];
}

/** The editor's hidden undo or redo button. @param {string} name */
function _historyButton(name) {
  const v = vditor && vditor.vditor;
  const item = v && v.toolbar && v.toolbar.elements ? v.toolbar.elements[name] : null;
  return item ? item.querySelector('button') : null;
}

/** @param {string} name "undo" or "redo" */
function canHistory(name) {
  const b = _historyButton(name);
  return !!b && !b.classList.contains('vditor-menu--disabled');
}

/** @param {string} name "undo" or "redo" */
function historyStep(name) {
  _focusEditing(editorEl());
  const b = _historyButton(name);
  if (b) b.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  setTimeout(() => {
    runSafely(onInput);
    runSafely(refreshOutline);
  }, 30);
}

/** @param {string} text @param {string} done */
function _copyText(text, done) {
  navigator.clipboard.writeText(text).then(() => toast(done), () => {});
}

/**
 * A row, chip or button that runs a page action: a row shows the action's key, a title only when
 * asked (the short strips leave it out).
 * @param {string} id @param {Record<string, any>} shown its label or title, icon and the rest
 * @param {boolean} [keyInTitle]
 */
function _actionItem(id, shown, keyInTitle = false) {
  /** @type {Record<string, any>} */
  const item = { ...shown, run: actionRun(action(id)) };
  if ('label' in shown) item.key = keyText(id);
  if (keyInTitle) item.title = shown.title + '  ' + keyText(id);
  return item;
}

/** The colour button of the format strips. */
function _colorButton() {
  return { html: colorButtonHTML(), title: `文字颜色  ${keyText('color-last')} 重复上次`, sub: () => colorPanelItems() };
}

/** The format buttons shared by the menu and the toolbar. @param {boolean} short */
function _formatButtons(short) {
  return [
    _colorButton(),
    _actionItem('bold', { icon: 'c-bold', title: '加粗' }, true),
    _actionItem('italic', { icon: 'c-italic', title: '斜体' }, true),
    _actionItem('strike', { icon: 'c-strike', title: '删除线' }, !short),
    { icon: 'c-mark', title: short ? '高亮' : '高亮（==文字==）', run: () => wrapSelection('==') },
    _actionItem('inline-code', { icon: 'c-code', title: '行内代码' }),
    _actionItem('link', { icon: 'c-link', title: '插入链接' }, true),
  ];
}

/**
 * What features add to the context menu and the selection toolbar, in the order they register:
 * `menu` gives rows placed after the heading chips, `bar` buttons placed after the heading chip.
 * @type {{menu?: (flags: CtxFlags) => any[], bar?: () => any[]}[]}
 */
const ctxProviders = [];

/**
 * The entries of every provider for one place; a failing provider only loses its own.
 * @param {'menu' | 'bar'} place @param {CtxFlags} flags
 */
function _provided(place, flags) {
  /** @type {any[]} */
  const out = [];
  for (const p of ctxProviders) {
    const fn = p[place];
    if (typeof fn !== 'function') continue;
    try {
      const got = fn(flags);
      if (Array.isArray(got)) out.push(...got);
    } catch (e) {
      console.error(e);
    }
  }
  return out;
}

/** Search pages of the three engines, by label. */
const _SEARCH = [
  ['百度', 'https://www.baidu.com/s?wd='],
  ['Google', 'https://www.google.com/search?q='],
  ['必应', 'https://www.bing.com/search?q='],
];

/**
 * Builds and shows the context menu at a window point.
 * @param {number} x @param {number} y @param {CtxFlags} [flags]
 */
function openCtx(x, y, flags = {}) {
  const sel = selText();
  const short = sel.trim().replace(/\s+/g, ' ');
  const preview = short.length > 12 ? short.slice(0, 12) + '…' : short;
  const level = currentHeadingLevel();
  const has = !!sel;
  /** @type {any[]} */
  const items = [];
  if (short) {
    const words = countWords(sel);
    items.push({ info: `已选 <b>${words.toLocaleString()}</b> 字 · ${sel.length.toLocaleString()} 字符` });
  }
  const link = flags.link;
  if (link) {
    items.push(
      { label: '在浏览器中打开链接', icon: 'c-globe', key: `${MOD}+单击`, run: () => openUrl(link) },
      { label: '复制链接地址', icon: 'c-link', run: () => _copyText(link, '已复制链接') },
      '-');
  }
  if (flags.img && flags.imgEl) items.push(...(imageMenuItems(flags.imgEl) || []), '-');
  items.push({ bar: _formatButtons(false) });
  items.push({
    chips: [
      ...['正文', '一级标题', '二级标题', '三级标题'].map((title, n) =>
        _actionItem('heading-' + n, { text: n ? 'H' + n : '正文', title, active: level === n }, true)),
      '|',
      _actionItem('list', { icon: 'c-ul', title: '无序列表' }),
      _actionItem('ordered-list', { icon: 'c-ol', title: '有序列表' }),
      _actionItem('check', { icon: 'c-task', title: '待办清单' }),
      _actionItem('quote', { icon: 'c-quote', title: '引用' }),
    ],
  });
  items.push('-');
  items.push(..._provided('menu', flags));
  if (flags.table) items.push({ label: '表格', icon: 'c-table', sub: tableMenuItems() });
  // Undo and redo here take the editor back first and redraw the outline after the step; the
  // formula goes in at the caret without the blank lines a block from the menus gets.
  items.push('-',
    { label: '撤销', icon: 'c-undo', key: keyText('undo'), disabled: !canHistory('undo'), run: () => historyStep('undo') },
    { label: '重做', icon: 'c-redo', key: keyText('redo'), disabled: !canHistory('redo'), run: () => historyStep('redo') },
    '-',
    _actionItem('cut', { label: '剪切', icon: 'c-cut', disabled: !has }),
    _actionItem('copy', { label: '复制', icon: 'c-copy', disabled: !has }),
    _actionItem('paste', { label: '粘贴', icon: 'c-paste' }),
    {
      label: '更多复制方式', icon: 'c-more', sub: [
        _actionItem('copy-md', { label: '复制为 Markdown 源码' }),
        { label: '复制为纯文本', disabled: !has, run: () => _copyText(sel, '已复制纯文本') },
        { label: '复制为 HTML', disabled: !has, run: () => copyAsHTML(sel) },
        '-',
        _actionItem('paste-plain', { label: '粘贴为纯文本' }),
      ],
    },
    '-',
    {
      label: '插入', icon: 'c-plus', sub: [
        _actionItem('insert-image', { label: '图片…', icon: 'c-image' }),
        _actionItem('table', { label: '表格', icon: 'c-table' }),
        _actionItem('code-block', { label: '代码块', icon: 'c-cblock' }),
        { label: '数学公式', icon: 'c-math', key: keyText('math-block'), run: () => vditor && vditor.insertValue('\n$$\n\n$$\n') },
        _actionItem('line', { label: '分割线', icon: 'c-hr' }),
        '-',
        _actionItem('toc', { label: '文章目录', icon: 'c-toc' }),
        { label: '脚注', icon: 'c-note', run: () => insertFootnote() },
        { label: '当前日期时间', icon: 'c-clock', run: () => insertDateTime() },
        '-',
        { label: '在下方新建段落', icon: 'c-para', run: () => insertParagraph('below') },
      ],
    },
    {
      label: '排版工具', icon: 'c-magic', sub: [
        {
          label: '中英文之间加空格（选中内容）', disabled: !has,
          run: () => { replaceSelection(pangu(sel)); runSafely(onInput); toast('已整理选中内容'); },
        },
        _actionItem('pangu-doc', { label: '中英文之间加空格（全文）' }),
        '-',
        { label: '清除选中内容的格式', disabled: !has, run: () => clearFormat() },
        { label: '英文转大写', disabled: !has, run: () => changeCase(true) },
        { label: '英文转小写', disabled: !has, run: () => changeCase(false) },
      ],
    });
  if (short) {
    const q = encodeURIComponent(short.slice(0, 200));
    items.push({
      label: `搜索「${esc(preview)}」`, icon: 'i-search', sub: _SEARCH.map(([label, base]) =>
        ({ label, run: () => openUrl(base + q) })),
    });
  }
  closeCtx();
  ctxMenu.classList.remove('menubar-menu');
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, x + 4, y + 4);
}

/**
 * The cell's end as a collapsed caret, inside its last text when it has one: the editor finds
 * the cell of some table shortcuts from the caret's text node.
 * @param {Element} cell
 */
function _caretToCellEnd(cell) {
  const r = document.createRange();
  const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
  /** @type {Node | null} */
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
  if (last) r.setStart(last, (last.nodeValue || '').length);
  else {
    r.selectNodeContents(cell);
    r.collapse(false);
  }
  const s = window.getSelection();
  if (s) { s.removeAllRanges(); s.addRange(r); }
}

{
  const wrap = document.getElementById('editor-wrap');
  if (wrap) {
    wrap.addEventListener('contextmenu', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest('#vditor .vditor-reset')) return;
      e.preventDefault();
      const addr = linkAddressOf(t) || urlAtPoint(e.clientX, e.clientY);
      const link = addr ? webUrl(addr) : null;
      const imgEl = t.closest('img');
      const img = imgEl ? imgEl.getAttribute('src') : null;
      const cell = !isSV() ? t.closest('td, th') : null;
      const table = !!cell && !!cell.closest('table') && !!editorEl() && editorEl().contains(cell);
      if (table && cell && !selText()) _caretToCellEnd(cell);
      openCtx(e.clientX, e.clientY, { link, img, imgEl, table });
    });
  }
}

// ---- selection toolbar ----

const selBar = document.createElement('div');
selBar.id = 'sel-bar';
selBar.hidden = true;
selBar.addEventListener('mousedown', (e) => e.preventDefault());
document.body.appendChild(selBar);

/**
 * The selection's rectangle, or the fallback.
 * @param {{left: number, top: number, right: number, bottom: number}} fallback
 */
function selRect(fallback) {
  if (isSV()) return fallback;
  const s = window.getSelection();
  if (!s || !s.rangeCount) return fallback;
  const rects = Array.from(s.getRangeAt(0).getClientRects()).filter((r) => r.width > 0 || r.height > 0);
  if (!rects.length) return fallback;
  const top = Math.min(...rects.map((r) => r.top));
  const bottom = Math.max(...rects.map((r) => r.bottom));
  return { left: rects[0].left, right: rects[0].right, top, bottom };
}

function hideSelBar() {
  selBar.hidden = true;
}

/** The next heading level of the toolbar's chip. @param {number} level */
function _nextLevel(level) {
  return level >= 3 ? 0 : level + 1;
}

/** @param {{x: number, y: number}} point */
function showSelBar(point) {
  const sel = selText();
  if (!sel.trim() || !ctxMenu.hidden) return;
  const level = currentHeadingLevel();
  const buttons = [
    ..._formatButtons(true),
    '|',
    {
      text: level ? 'H' + level : '正文', title: '切换为 H1 / H2 / H3 / 正文（再点继续切换）',
      run: () => setHeading(_nextLevel(level)),
    },
    ..._provided('bar', {}),
    { icon: 'c-copy', title: '复制  ' + keyText('copy'), run: () => { editOp('copy'); toast('已复制'); } },
    {
      icon: 'c-more', title: '更多功能（同右键菜单）',
      run: () => {
        const r = selBar.getBoundingClientRect();
        openCtx(r.left, r.bottom + 2);
      },
    },
  ];
  closeSubs();
  selBar.textContent = '';
  renderItems(selBar, [{ bar: buttons }], 0);
  selBar.hidden = false;
  const fb = { left: point.x, right: point.x, top: point.y - 10, bottom: point.y + 10 };
  const r = selRect(fb);
  const w = selBar.offsetWidth;
  const h = selBar.offsetHeight;
  let x = (r.left + r.right) / 2 - w / 2;
  let y = r.top - h - 10;
  const bar = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--titlebar-h')) || 0;
  if (y < bar + 6) y = r.bottom + 10;
  x = Math.max(8, Math.min(x, window.innerWidth - w - 8));
  selBar.style.left = x + 'px';
  selBar.style.top = y + 'px';
}

{
  const later = debounce((/** @type {{x: number, y: number}} */ p) => showSelBar(p), 30);
  const wrap = document.getElementById('editor-wrap');
  if (wrap) {
    wrap.addEventListener('mouseup', (e) => {
      if (e.button !== 0) return;
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest('#vditor .vditor-reset') || t.closest('#sel-bar, #ctx-menu, .ctx-panel')) return;
      later({ x: e.clientX, y: e.clientY });
    });
    wrap.addEventListener('keyup', (e) => {
      if (!e.shiftKey || !/^(Arrow(Left|Right|Up|Down)|Home|End)$/.test(e.key)) return;
      const none = { left: NaN, right: NaN, top: NaN, bottom: NaN };
      const r = selRect(none);
      if (Number.isNaN(r.top)) return;
      later({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });
    });
    wrap.addEventListener('keydown', (e) => {
      if (['Shift', 'Control', 'Meta', 'Alt'].includes(e.key)) return;
      if (popupShown()) closeCtx();
    });
  }
  document.addEventListener('selectionchange', () => {
    if (selBar.hidden || ctxSubs.length) return;
    if (!selText()) hideSelBar();
  });
}
