// @ts-check
// The word count (the status bar, its card and the selection's count), the help document and the
// small writing commands: copy as Markdown, callouts, front matter and immersive writing.

/**
 * Words, visible characters and lines of a Markdown text; code blocks, images and markup do
 * not count.
 * @param {string} md
 * @returns {{words: number, chars: number, lines: number}}
 */
function textStats(md) {
  const src = String(md ?? '');
  const text = src
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    // Neither a tag nor a link's text runs over its own opening mark: a long run of "<" or "["
    // is then read once, not once per mark.
    .replace(/<[^<>]+>/g, ' ')
    .replace(/\[([^[\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[#>*_`~\-|=]+/g, ' ');
  // One pass: wide characters count one each and end a Latin run; white space is not a character.
  let words = 0;
  let chars = 0;
  let inRun = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0xfeff || c === 0x1680 || (c >= 0x2000 && c <= 0x200a)
      || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000) {
      inRun = false;
      continue;
    }
    chars++;
    if ((c >= 0x3400 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0xac00 && c <= 0xd7af)) {
      words++;
      inRun = false;
    } else if ((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 39 || (c >= 0xc0 && c <= 0x24f)) {
      if (!inRun) words++;
      inRun = true;
    } else {
      inRun = false;
    }
  }
  return { words, chars, lines: src ? src.split('\n').length : 0 };
}

/**
 * The page's one word count, for documents, selections and the AI panel alike: the words
 * textStats finds, so a selection of everything reads the document's number.
 * @param {string} text
 */
function countWords(text) {
  return textStats(text).words;
}

/** @param {number | undefined} n */
function _grouped(n) {
  return Number(n || 0).toLocaleString();
}

function updateCount() {
  withEditorText(_showCount);
}

/** @param {string} text the document's text */
function _showCount(text) {
  const st = textStats(text);
  state.words = st.words;
  const set = (/** @type {string} */ id, /** @type {string} */ v) => {
    const el = document.getElementById(id);
    if (el) el.textContent = v;
  };
  const count = document.getElementById('sb-count');
  if (count) {
    count.textContent = _grouped(st.words) + ' 字';
    count.classList.remove('sel');
  }
  set('cp-words', _grouped(st.words));
  set('cp-chars', _grouped(st.chars));
  set('cp-lines', _grouped(st.lines));
  set('cp-read', String(Math.max(1, Math.ceil(st.words / 400))));
  // Features that follow the count (the writing goal) listen for this.
  document.dispatchEvent(new CustomEvent('words-counted', { detail: { words: st.words } }));
}

const _updateCountLater = debounce(updateCount, 400);
function updateCountDebounced() {
  _updateCountLater();
}
tabViews.updateCount = updateCount;
tabViews.updateCountDebounced = updateCountDebounced;

/** Whether the page's selection lies in the editing surface. */
function _selectionInEditor() {
  const el = editorEl();
  if (!el) return false;
  if (isSV()) return document.activeElement === el;
  const s = window.getSelection();
  return !!(s && s.anchorNode && el.contains(s.anchorNode));
}

const _showSelectionCount = debounce(() => {
  const count = document.getElementById('sb-count');
  if (!count) return;
  const sel = selText();
  if (sel.trim() && _selectionInEditor()) {
    count.textContent = '已选 ' + _grouped(countWords(sel)) + ' / ' + _grouped(state.words) + ' 字';
    count.classList.add('sel');
  } else if (count.classList.contains('sel')) {
    count.classList.remove('sel');
    count.textContent = _grouped(state.words) + ' 字';
  }
}, 120);
document.addEventListener('selectionchange', () => _showSelectionCount());
// The source text area's selection does not always reach the document's selection events.
document.addEventListener('select', () => _showSelectionCount(), true);

async function showHelp() {
  const open = tabs.find((t) => t.isHelp);
  if (open) {
    activateTab(open);
    return;
  }
  let text = '';
  try {
    text = await window.api.readAsset('renderer/help.md');
  } catch (e) {
    toast('帮助文档读取失败：' + String(e), 3000);
    return;
  }
  const tab = activeTab && isPristine(activeTab) ? activeTab : newTab();
  tab.content = text;
  tab.saved = text;
  tab.normalized = false;
  tab.isHelp = true;
  loadTab(tab);
}

async function copyMarkdown() {
  const sel = selText();
  const text = sel ? sel : (vditor ? vditor.getValue() : '');
  try {
    await window.api.writeClipboardText(text);
  } catch (e) {
    toast('复制失败：' + String(e), 3000);
    return;
  }
  toast('已复制 Markdown 源码');
}

/** @param {string} type */
function insertCallout(type) {
  if (!vditor) return;
  vditor.insertValue('\n> [!' + String(type || 'NOTE') + ']\n> 在这里输入内容\n');
}

/**
 * Replaces the whole document as one undoable step, keeping the scroll position.
 * @param {string} text
 */
function replaceDocument(text) {
  if (!vditor) return;
  const before = scroller();
  const top = before ? before.scrollTop : 0;
  vditor.setValue(text);
  const after = scroller();
  if (after) after.scrollTop = top;
  onInput();
}

function _localStamp(/** @type {Date} */ d) {
  const p = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
}

function insertFrontMatter() {
  if (!vditor) return;
  const md = vditor.getValue();
  if (/^---\r?\n[\s\S]*?\r?\n---/.test(md)) {
    toast('文档开头已经有 YAML 属性了');
    return;
  }
  const title = firstHeading(md) || docName().replace(/\.[^.]*$/, '');
  const head = ['---', 'title: ' + title, 'date: ' + _localStamp(new Date()), 'tags: []', '---', '', ''].join('\n');
  replaceDocument(head + md);
  toast('已在文档开头添加 YAML 属性（博客 / Hexo / Hugo 通用）');
}

/**
 * Inserts text at the caret. Text framed by single line breaks is a block ("[toc]", a formula):
 * a blank line on each side keeps the engine from reading it as more of the paragraph there.
 * @param {any} text
 */
function insertBlock(text) {
  if (!vditor) return;
  const t = String(text ?? '');
  const framed = /^\n[^\n]/.test(t) && /[^\n]\n$/.test(t);
  vditor.insertValue(framed ? '\n' + t + '\n' : t);
  if (framed && !isSV()) _dropEmptyAfterBlock();
}

/**
 * A block inserted at the end of a paragraph leaves the caret in an empty paragraph after it,
 * which the text keeps as a second blank line when more blocks follow: the caret goes to the
 * start of the next block instead. At the document's end the empty paragraph is where typing goes on.
 */
function _dropEmptyAfterBlock() {
  const root = editorEl();
  const sel = window.getSelection();
  const at = sel && sel.rangeCount ? sel.getRangeAt(0).startContainer : null;
  const el = at ? (at instanceof Element ? at : at.parentElement) : null;
  const p = el && root ? el.closest('p') : null;
  if (!p || !root || p.parentElement !== root || (p.textContent || '').replace(/[\u200b\n]/g, '') !== '' || p.querySelector('img')) return;
  const next = p.nextElementSibling;
  const prev = p.previousElementSibling;
  if (!next || !prev) return;
  p.remove();
  const r = document.createRange();
  r.selectNodeContents(next);
  r.collapse(true);
  if (sel) { sel.removeAllRanges(); sel.addRange(r); }
}

function toggleImmersive() {
  const on = !document.body.classList.contains('immersive');
  const side = document.getElementById('sidebar');
  if (side && side.offsetWidth) document.documentElement.style.setProperty('--sidebar-w', side.offsetWidth + 'px');
  document.body.classList.toggle('immersive', on);
  window.api.setFullScreen(on);
  if (on) toast('沉浸写作：按 F11 或 Esc 退出', 2200);
  setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
}

// The editor cancels every Escape it sees; one that reached it untaken still leaves immersive
// writing. Handlers on the window (popups, modals, the AI panel) run before this capture listener.
/** @type {KeyboardEvent | null} */
let _escUntaken = null;
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') _escUntaken = e.defaultPrevented ? null : e;
}, true);

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing) return;
  const t = e.target instanceof Element ? e.target : null;
  if (e.defaultPrevented && !(e === _escUntaken && t && t.closest('.vditor'))) return;
  if (!document.body.classList.contains('immersive')) return;
  const find = document.getElementById('findbar');
  if (!ctxMenu.hidden || (find && !find.hidden) || document.querySelector('.modal-mask')) return;
  toggleImmersive();
});
