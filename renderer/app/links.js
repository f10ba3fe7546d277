// @ts-check
// Links: following them (Ctrl+click, the context menu), bare addresses in the text, pasted
// addresses that become links, and pasted video addresses that become players.

const _BARE_HOST = /^(?:www\.|(?:[a-z0-9-]+\.)+(?:com|cn|net|org|io|dev|ai|app|me|tv|co|info|xyz|top|site|cc|edu|gov|so|im)(?::\d+)?(?:[/?#]|$))/i;

/**
 * The external address a link text stands for, or null: web and mail addresses as they are,
 * bare host names completed with "https://".
 * @param {any} text
 * @returns {string | null}
 */
function webUrl(text) {
  const t = String(text ?? '').trim();
  if (!t) return null;
  if (/^(?:https?|mailto):/i.test(t)) return t;
  if (_BARE_HOST.test(t)) return 'https://' + t;
  return null;
}

/** Document files a link opens in a tab. */
const _DOC_FILE = /\.(?:md|markdown|mdown|mkd|txt)$/i;

/**
 * A heading's text as an anchor compares it, in the form documents' links write it: lower case,
 * punctuation dropped, spaces as "-" ("7. Additional Terms" and "7-additional-terms" meet).
 * @param {string} s
 */
function _anchorKey(s) {
  return String(s).trim().toLowerCase().replace(/[^\p{L}\p{N}\p{M}\s_-]/gu, '').replace(/\s/g, '-');
}

/** Scrolls to the heading an anchor ("#" and its text) names; nothing when none does. @param {string} anchor */
function _followAnchor(anchor) {
  let want = anchor.slice(1);
  try { want = decodeURIComponent(want); } catch {}
  const key = _anchorKey(want);
  const i = outlineItems().findIndex((h) => _anchorKey(h.text) === key);
  if (i >= 0) scrollToHeading(i);
}

/**
 * Follows a link: the browser for web and mail addresses, the heading for anchors, a tab for
 * documents, the file manager for other files.
 * @param {string} address
 */
async function openUrl(address) {
  const a = String(address ?? '').trim();
  const ext = webUrl(a);
  if (ext) {
    window.api.openExternal(ext).catch(() => {});
    return;
  }
  if (a.startsWith('#')) {
    _followAnchor(a);
    return;
  }
  const hash = a.indexOf('#');
  const ref = hash >= 0 ? a.slice(0, hash) : a;
  const frag = hash >= 0 ? a.slice(hash + 1) : '';
  let path = null;
  try {
    path = await window.api.resolveRef(ref, state.filePath || null);
  } catch {
    path = null;
  }
  if (!path) {
    toast('找不到链接的文件：' + ref);
    return;
  }
  if (_DOC_FILE.test(path)) {
    await cmdOpenPath(path);
    if (frag) setTimeout(() => _followAnchor('#' + frag), 120);
    return;
  }
  window.api.showInFolder(path);
}

/** Plain-text addresses: up to white space, brackets, quotes or Chinese punctuation. */
const _PLAIN_URL = /https?:\/\/[^\s<>()"'，。；、）]+/g;

/**
 * The plain-text address under a window point, or null.
 * @param {number} x @param {number} y
 * @returns {string | null}
 */
function urlAtPoint(x, y) {
  /** @type {Node | null} */
  let node = null;
  let offset = 0;
  const d = /** @type {any} */ (document);
  if (typeof d.caretRangeFromPoint === 'function') {
    const r = d.caretRangeFromPoint(x, y);
    if (r) { node = r.startContainer; offset = r.startOffset; }
  } else if (typeof d.caretPositionFromPoint === 'function') {
    const p = d.caretPositionFromPoint(x, y);
    if (p) { node = p.offsetNode; offset = p.offset; }
  }
  if (!node || node.nodeType !== Node.TEXT_NODE) return null;
  const text = node.nodeValue || '';
  for (const m of text.matchAll(_PLAIN_URL)) {
    const start = m.index || 0;
    if (offset >= start && offset <= start + m[0].length) return m[0];
  }
  return null;
}

/**
 * The destination the document's definition of a reference label gives, or null.
 * @param {string} label
 */
function refDestination(label) {
  if (!vditor) return null;
  const key = labelKey(label);
  const lines = String(vditor.getValue()).split('\n');
  const def = fileDefs(lines).find((d) => d.key === key && d.def);
  let dest = null;
  if (def) {
    dest = def.text.slice(def.def.dest[0], def.def.dest[1]);
    if (def.def.angle) dest = dest.slice(1, -1);
  } else {
    // The editor writes a destination with spaces without its brackets, which no reader takes.
    for (const line of lines) {
      const m = /^ {0,3}\[((?:[^\\[\]]|\\[\s\S])+)\]:[ \t]*<?(.*?)>?[ \t]*$/.exec(line);
      if (m && labelKey(m[1]) === key && m[2]) { dest = m[2]; break; }
    }
  }
  if (!dest) return null;
  // Backslash escapes and character references, as the engine reads them.
  const t = document.createElement('textarea');
  t.innerHTML = dest.replace(/\\([!-/:-@[-`{-~])/g, '$1');
  return t.value;
}

/** The address of the link a page element lies in, as written, or null. @param {Element} t */
function linkAddressOf(t) {
  const ref = t.closest('[data-type="link-ref"]');
  if (ref) {
    const named = ref.querySelector('.vditor-ir__marker--link');
    const own = named && (named.textContent || '').replace(/^\[|\]$/g, '').trim();
    const text = Array.from(ref.children).filter((c) => !c.classList.contains('vditor-ir__marker')).map((c) => c.textContent).join('');
    return refDestination(own || text);
  }
  const node = t.closest('[data-type="a"]');
  const marker = node && node.querySelector('.vditor-ir__marker--link');
  if (marker && marker.textContent) return marker.textContent;
  const a = t.closest('a[href]');
  const href = a && a.getAttribute('href');
  return href || null;
}

/**
 * The player markup for an address of one of the two known video services, or null.
 * @param {any} address
 * @returns {string | null}
 */
function videoEmbed(address) {
  let u;
  try { u = new URL(String(address ?? '').trim()); } catch { return null; }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') return null;
  const host = u.hostname.toLowerCase();
  const q = u.searchParams;
  if (/^(?:(?:www|m|music)\.)?youtube\.com$/.test(host) || host === 'youtu.be') {
    let id = null;
    if (host === 'youtu.be') id = u.pathname.slice(1);
    else if (u.pathname === '/watch') id = q.get('v');
    else {
      const m = /^\/(?:embed|shorts|live)\/([^/]+)/.exec(u.pathname);
      id = m ? m[1] : null;
    }
    if (!id || !/^[A-Za-z0-9_-]{11}$/.test(id)) return null;
    const t = /^(\d+)s?$/.exec(q.get('t') || q.get('start') || '');
    const src = `https://www.youtube.com/embed/${id}` + (t ? `?start=${t[1]}` : '');
    return `<iframe src="${esc(src)}" title="YouTube 视频" allow="accelerometer; autoplay; clipboard-write; `
      + 'encrypted-media; gyroscope; picture-in-picture; web-share" referrerpolicy="strict-origin-when-cross-origin" '
      + 'allowfullscreen></iframe>';
  }
  if (/^(?:(?:www|m)\.)?bilibili\.com$/i.test(host)) {
    const m = /video\/(BV[A-Za-z0-9]{10})(?![A-Za-z0-9])/i.exec(u.pathname);
    if (!m) return null;
    const p = /^\d+$/.test(q.get('p') || '') ? q.get('p') : null;
    const src = `https://player.bilibili.com/player.html?bvid=${m[1]}` + (p ? `&p=${p}` : '') + '&autoplay=0';
    return `<iframe src="${esc(src)}" title="哔哩哔哩视频" allowfullscreen></iframe>`;
  }
  return null;
}

/**
 * A pasted address as link syntax: a ")" that opens no "(" before it would end the link
 * target early, so it is percent-encoded.
 * @param {string} url
 */
function linkTarget(url) {
  let depth = 0;
  let out = '';
  for (const ch of String(url)) {
    if (ch === '(') depth++;
    else if (ch === ')') {
      if (depth === 0) { out += '%29'; continue; }
      depth--;
    }
    out += ch;
  }
  // Openers never closed would swallow the text after the link.
  if (depth > 0) {
    let rest = depth;
    const chars = Array.from(out);
    for (let i = chars.length - 1; i >= 0 && rest > 0; i--) {
      if (chars[i] === '(') { chars[i] = '%28'; rest--; }
    }
    out = chars.join('');
  }
  return out;
}

/** Markdown for a pasted address over the selection. @param {string} url @param {string} sel @param {boolean} sv */
function pastedLink(url, sel, sv) {
  const target = linkTarget(url);
  if (sel && !sel.includes('\n')) return `[${sel}](${target})`;
  return sv ? `<${url.replace(/>/g, '%3E')}>` : `[${url.replace(/([[\]\\])/g, '\\$1')}](${target})`;
}

/** @param {ClipboardEvent} e */
function _onPaste(e) {
  const data = e.clipboardData;
  if (!data || !vditor || e.defaultPrevented) return;
  if (data.files && data.files.length) return;
  if (Array.from(data.items || []).some((it) => it.kind === 'file')) return;
  const text = String(data.getData('text/plain') || '').trim();
  if (!/^https?:\/\/\S+$/.test(text)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const player = videoEmbed(text);
  if (player) {
    // The page's insert escapes markup; a player is markup on purpose.
    Vditor.prototype.insertValue.call(vditor, '\n\n' + player + '\n\n');
    runSafely(onInput);
    toast('已识别为视频，自动嵌入播放器');
    return;
  }
  const el = editorEl();
  if (!el) return;
  if (isSV()) {
    const sel = el.value.slice(el.selectionStart, el.selectionEnd);
    el.setRangeText(pastedLink(text, sel, true), el.selectionStart, el.selectionEnd, 'end');
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  const sel = selText();
  if (sel) document.execCommand('delete');
  vditor.insertValue(pastedLink(text, sel, false));
}

{
  const root = document.getElementById('vditor');
  if (root) root.addEventListener('paste', _onPaste, true);
  const wrap = document.getElementById('editor-wrap');
  if (wrap) {
    wrap.addEventListener('click', (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest('.vditor-reset')) return;
      const addr = linkAddressOf(t) || urlAtPoint(e.clientX, e.clientY);
      if (!addr) return;
      e.preventDefault();
      e.stopPropagation();
      runSafely(openUrl, addr.trim());
    }, true);
    wrap.addEventListener('mouseover', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      const node = t && /** @type {HTMLElement | null} */ (t.closest('.vditor-ir [data-type="a"]'));
      if (!node || node.title) return;
      const addr = linkAddressOf(node);
      node.title = `${MOD} + 单击打开链接` + (addr ? '\n' + addr : '');
    });
  }
  const ctrl = (/** @type {boolean} */ on) => document.body.classList.toggle('ctrl-down', on);
  window.addEventListener('keydown', (e) => { if (e.key === 'Control' || e.key === 'Meta') ctrl(true); }, true);
  window.addEventListener('keyup', (e) => { if (e.key === 'Control' || e.key === 'Meta') ctrl(false); }, true);
  window.addEventListener('blur', () => ctrl(false));
}

// Frames of a document (video players included) run in the page's own web process: one whose
// page loops would stop the editor, and with it every later start that restores the document.
// So none loads until the user asks: a placeholder stands in its place; a click plays a known
// service's player there, and opens any other frame's address in the browser.

/** The player addresses of the two known video services, as `videoEmbed` writes them. */
const _PLAYER_SRC = /^https:\/\/(?:www\.youtube\.com\/embed\/|player\.bilibili\.com\/player\.html\?)/;
const _FRAME_TAGS = 'iframe, embed, object, frame';
/** Frames the user let load. @type {WeakSet<Element>} */
const _framesLet = new WeakSet();
/** The frame each placeholder stands for. @type {WeakMap<Element, Element>} */
const _framesHeld = new WeakMap();

/** The address a frame element loads. @param {Element} el */
function _frameAddress(el) {
  return String(el.getAttribute(el.localName === 'object' ? 'data' : 'src') || '').trim();
}

/** Puts a placeholder in the place of a document's frame. @param {Element} el */
function holdFrame(el) {
  if (_framesLet.has(el) || !el.parentNode) return;
  const src = _frameAddress(el);
  const player = el.localName === 'iframe' && _PLAYER_SRC.test(src) && !el.hasAttribute('srcdoc');
  const web = /^https?:\/\//i.test(src);
  let host = '';
  try { host = web ? new URL(src).host : ''; } catch {}
  const ph = document.createElement('span');
  ph.className = 'frame-held' + (player ? ' frame-held-player' : '');
  ph.setAttribute('contenteditable', 'false');
  ph.setAttribute('role', 'button');
  ph.textContent = player ? `▶ ${el.getAttribute('title') || '视频'}（点击播放）`
    : web ? `网页内嵌内容：${host}（点击在浏览器中打开）` : '内嵌内容（未载入）';
  if (web) ph.title = src;
  _framesHeld.set(ph, el);
  el.replaceWith(ph);
}

/** Holds every frame of document content under a node that came into the page. @param {Node} n */
function _holdFramesIn(n) {
  if (!(n instanceof Element)) return;
  if (!n.closest('#vditor, .vditor-reset') && !n.querySelector('#vditor, .vditor-reset')) return;
  const inContent = (/** @type {Element} */ el) => !!el.closest('#vditor, .vditor-reset');
  if (n.matches(_FRAME_TAGS)) {
    if (inContent(n)) holdFrame(n);
    return;
  }
  for (const el of Array.from(n.querySelectorAll(_FRAME_TAGS))) if (inContent(el)) holdFrame(el);
}

{
  // Runs before the frame's page can: the load an insertion starts ends with the element's removal.
  new MutationObserver((records) => {
    for (const r of records) for (const n of Array.from(r.addedNodes)) _holdFramesIn(n);
  }).observe(document.documentElement, { childList: true, subtree: true });
  document.addEventListener('click', (e) => {
    const ph = e.target instanceof Element ? e.target.closest('.frame-held') : null;
    const el = ph && _framesHeld.get(ph);
    if (!ph || !el) return;
    e.preventDefault();
    e.stopPropagation();
    if (ph.classList.contains('frame-held-player')) {
      // The user's choice, for a service's own player: it loads in place.
      _framesLet.add(el);
      ph.replaceWith(el);
      return;
    }
    const src = _frameAddress(el);
    if (/^https?:\/\//i.test(src)) window.api.openExternal(src).catch(() => {});
  }, true);
}
