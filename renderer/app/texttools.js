// @ts-check
// Text tools of the menus: highlight marks, spacing between Chinese and Latin text, clearing
// formatting, case, date and time, footnotes, a new paragraph and copies as HTML.

const _CJK = '\\u3400-\\u9FFF\\uF900-\\uFAFF';
const _CJK_THEN_LATIN = new RegExp(`([${_CJK}])([A-Za-z0-9])`, 'g');
const _LATIN_THEN_CJK = new RegExp(`([A-Za-z0-9])([${_CJK}])`, 'g');

/** One space between Chinese characters and ASCII letters or digits that touch them. @param {string} text */
function pangu(text) {
  return String(text ?? '').replace(_CJK_THEN_LATIN, '$1 $2').replace(_LATIN_THEN_CJK, '$1 $2');
}

/** Inline pieces spacing never touches: code, link targets, tags, addresses, formulas. */
const _PANGU_KEEP = /(`+)[^\n]*?\1|\]\([^)\n]*\)|<[^>\n]+>|https?:\/\/\S+|\$[^$\n]+\$/g;

/**
 * The whole Markdown with spacing added outside code, HTML lines and the inline pieces above.
 * @param {string} md
 */
function panguMarkdown(md) {
  let fence = false;
  return String(md ?? '').split('\n').map((line) => {
    if (/^\s*(```|~~~)/.test(line)) {
      fence = !fence;
      return line;
    }
    if (fence || /^\s*</.test(line) || line.startsWith('    ')) return line;
    /** @type {string[]} */
    const kept = [];
    const masked = line.replace(_PANGU_KEEP, (m) => {
      kept.push(m);
      return '\u0000' + (kept.length - 1) + '\u0000';
    });
    return pangu(masked).replace(/\u0000(\d+)\u0000/g, (_, i) => kept[Number(i)]);
  }).join('\n');
}

function panguDocument() {
  if (!vditor) return;
  const md = vditor.getValue();
  const next = panguMarkdown(md);
  if (next === md) { toast('全文已经很整齐了'); return; }
  replaceDocument(next);
  toast('已在中英文之间加上空格');
}

/** Markdown marks taken off a text, leaving what a reader sees. @param {string} text */
function stripMd(text) {
  return String(text ?? '')
    .replace(/^ {0,3}#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*>[ \t]?/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+(?:\[[ xX]\][ \t]+)?/gm, '')
    .replace(/!\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/(\*\*|__|~~|==)(?=\S)([^\n]*?\S)\1/g, '$2')
    .replace(/\*(?=[^\s*])([^*\n]*?[^\s*])\*/g, '$1')
    .replace(/(^|[^\w])_(?=[^\s_])([^_\n]*?[^\s_])_(?!\w)/g, '$1$2')
    .replace(/`([^`\n]+)`/g, '$1');
}

/** A block's text for comparing with Markdown: no zero-width marks, white space runs as one. */
function _clearText(/** @type {string} */ s) {
  return String(s).replace(/[\u200b\ufeff]/g, '').replace(/\s+/g, ' ').trim();
}

function clearFormat() {
  if (!vditor) return;
  const sel = selText();
  if (!isSV()) {
    const root = editorEl();
    const block = currentBlock();
    const blockText = block ? _clearText(block.textContent || '') : '';
    // The rich view hides marks away from the caret: a selection of the whole block may lack them.
    const shown = block && typeof block.innerText === 'string' ? _clearText(block.innerText) : blockText;
    const whole = !!blockText && (_clearText(sel) === blockText || _clearText(sel) === shown);
    if (root && block && whole) {
      const md = vditor.getValue();
      const pieces = md.replace(/\n+$/, '').split(/\n{2,}/);
      const k = Array.from(root.children).indexOf(block);
      // Pieces and blocks pair up by count only while the piece also holds that block's text;
      // a blank line inside a fence or a heading glued to a line would shift the pairing.
      if (pieces.length === root.children.length && k >= 0 && _clearText(pieces[k]) === blockText) {
        pieces[k] = stripMd(pieces[k]).trim();
        replaceDocument(pieces.join('\n\n') + '\n');
        toast('已清除格式');
        return;
      }
    }
  }
  replaceSelection(stripMd(sel));
  toast('已清除格式');
}

/** @param {string} mark */
function wrapSelection(mark) {
  const m = String(mark);
  const sel = selText();
  if (!sel) replaceSelection(m + m);
  else if (sel.length >= 2 * m.length && sel.startsWith(m) && sel.endsWith(m)) replaceSelection(sel.slice(m.length, sel.length - m.length));
  else replaceSelection(m + sel + m);
  runSafely(onInput);
}

/** @param {boolean} upper */
function changeCase(upper) {
  const sel = selText();
  if (!sel) return;
  replaceSelection(upper ? sel.toUpperCase() : sel.toLowerCase());
  runSafely(onInput);
}

/** The local date and time as "YYYY-MM-DD hh:mm". @param {Date} [d] */
function dateTimeText(d = new Date()) {
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function insertDateTime() {
  replaceSelection(dateTimeText());
  runSafely(onInput);
}

/** @param {string} text */
async function copyAsHTML(text) {
  let html = String(text ?? '');
  try {
    const lute = vditor && vditor.vditor && vditor.vditor.lute;
    if (lute) html = lute.Md2HTML(html);
  } catch {
    html = String(text ?? '');
  }
  try {
    const item = new ClipboardItem({
      'text/html': new Blob([html], { type: 'text/html' }),
      'text/plain': new Blob([html], { type: 'text/plain' }),
    });
    await navigator.clipboard.write([item]);
  } catch {
    try { await navigator.clipboard.writeText(html); } catch {}
  }
  toast('已复制 HTML');
}

/** One more than the largest numbered footnote mark of a text. @param {string} text */
function nextNoteNo(text) {
  let max = 0;
  for (const m of String(text ?? '').matchAll(/\[\^(\d+)\]/g)) max = Math.max(max, Number(m[1]));
  return max + 1;
}

/** Adds a paragraph after the document's last text. @param {string} text */
function appendToEnd(text) {
  if (!vditor) return;
  replaceDocument(vditor.getValue().replace(/\s+$/, '') + '\n\n' + text + '\n');
}

function insertFootnote() {
  if (!vditor) return;
  const n = nextNoteNo(vditor.getValue());
  vditor.insertValue(`[^${n}]`);
  setTimeout(() => {
    appendToEnd(`[^${n}]: 在这里填写脚注内容`);
    toast(`已在文末添加脚注 ${n}`);
  }, 60);
}

/** A new empty paragraph after the caret's line or block. @param {'below'} [_where] */
function insertParagraph(_where = 'below') {
  const el = editorEl();
  if (!el) return;
  if (isSV()) {
    let end = el.value.indexOf('\n', el.selectionEnd);
    if (end < 0) end = el.value.length;
    el.focus();
    el.setRangeText('\n\n', end, end, 'end');
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  const block = currentBlock();
  if (!block) return;
  caretToEnd(block);
  el.focus();
  document.execCommand('insertParagraph');
}
