// @ts-check
// The Word export: the rendered page reshaped for Word's layout, its pictures made ones Word
// shows, and the conversion in a worker of its own.

const _DOCX_MONO = "font-family:Consolas,'Courier New',monospace;font-size:10pt";

/** A code block's lines as runs of monospace text with line breaks between. @param {Element} pre */
function _docxCodeRuns(pre) {
  const frag = document.createDocumentFragment();
  (pre.textContent || '').replace(/\n$/, '').split('\n').forEach((line, i) => {
    if (i) frag.appendChild(document.createElement('br'));
    const span = document.createElement('span');
    span.setAttribute('style', _DOCX_MONO);
    span.textContent = line ? line.replace(/\t/g, '\u00a0\u00a0\u00a0\u00a0').replace(/ /g, '\u00a0') : '\u00a0';
    frag.appendChild(span);
  });
  return frag;
}

/**
 * The Word converter keeps only the first paragraph of a list item and drops the rest (code
 * blocks, later paragraphs), drops what follows a line break inside a link or other inline
 * element, and keeps only the first child of a link. List items become one paragraph each, their
 * blocks joined by line breaks (nested lists stay lists), line breaks move out of inline
 * elements, a link's content is one span, and table cells hold their inline content in a
 * paragraph. @param {HTMLElement} div
 */
function _docxFlatten(div) {
  // Word has no collapsed sections, and drops one inside a list item: its summary and content
  // become ordinary blocks.
  for (const d of Array.from(div.querySelectorAll('details')).reverse()) {
    for (const sum of Array.from(d.children).filter((c) => c.tagName === 'SUMMARY')) {
      const p = document.createElement('p');
      while (sum.firstChild) p.appendChild(sum.firstChild);
      sum.replaceWith(p);
    }
    /** @type {Node[]} */
    const out = [];
    /** @type {HTMLElement | null} */
    let run = null;
    for (const k of Array.from(d.childNodes)) {
      if (k instanceof Element && /^(P|PRE|UL|OL|TABLE|BLOCKQUOTE|DIV|H[1-6]|HR|SECTION|DL)$/.test(k.tagName)) {
        out.push(k);
        run = null;
      } else if (run || k.nodeType !== 3 || (k.textContent || '').trim()) {
        if (!run) out.push(run = document.createElement('p'));
        run.appendChild(k);
      }
    }
    d.replaceWith(...out);
  }
  for (const br of Array.from(div.querySelectorAll('br'))) {
    let at = /** @type {Element} */ (br);
    while (at.parentElement && at.parentElement !== div && /^(A|SPAN|STRONG|B|EM|I|DEL|S|MARK|U|SUB|SUP|CODE|KBD)$/.test(at.parentElement.tagName)) {
      const parent = at.parentElement;
      const tail = /** @type {Element} */ (parent.cloneNode(false));
      while (at.nextSibling) tail.appendChild(at.nextSibling);
      parent.after(at, tail);
      if (!tail.childNodes.length) tail.remove();
      if (!parent.childNodes.length) parent.remove();
    }
  }
  for (const li of Array.from(div.querySelectorAll('li')).reverse()) {
    const kids = Array.from(li.childNodes);
    /** @type {HTMLElement | null} */
    let p = null;
    const add = (/** @type {Node} */ n, /** @type {boolean} */ block) => {
      if (!p) p = document.createElement('p');
      else if (block && p.childNodes.length) p.appendChild(document.createElement('br'));
      p.appendChild(n);
    };
    for (const k of kids) {
      li.removeChild(k);
      if (k instanceof Element && /^(UL|OL)$/.test(k.tagName)) {
        if (p) li.appendChild(p);
        p = null;
        li.appendChild(k);
      } else if (k instanceof Element && k.tagName === 'PRE' && !k.querySelector('img')) add(_docxCodeRuns(k), true);
      else if (k instanceof Element && k.tagName === 'P') {
        const frag = document.createDocumentFragment();
        while (k.firstChild) frag.appendChild(k.firstChild);
        add(frag, true);
      } else if (k instanceof Element && /^(DIV|BLOCKQUOTE|TABLE|H[1-6]|HR|SECTION|DL)$/.test(k.tagName)) {
        add(document.createTextNode((k.textContent || '').replace(/\s+/g, ' ').trim()), true);
      } else if (k.nodeType !== 3 || (k.textContent || '').trim() || p) add(k, false);
    }
    if (p) li.appendChild(p);
  }
  // The converter writes only a link's first child: its whole text goes into one span.
  for (const a of Array.from(div.querySelectorAll('a'))) {
    if (a.childNodes.length < 2) continue;
    const span = document.createElement('span');
    while (a.firstChild) span.appendChild(a.firstChild);
    a.appendChild(span);
  }
  for (const cell of Array.from(div.querySelectorAll('td,th'))) {
    if (Array.from(cell.children).some((c) => /^(P|DIV|TABLE|UL|OL|PRE|BLOCKQUOTE)$/.test(c.tagName))) continue;
    const p = document.createElement('p');
    while (cell.firstChild) p.appendChild(cell.firstChild);
    cell.appendChild(p);
  }
}

/** Word understands neither SVG nor style sheets: pictures and inline styles in their place. @param {HTMLElement} div */
async function docxPrepare(div) {
  await mathToSVG(div);
  for (const svg of outerSvgs(div)) {
    const img = await svgToImg(svg);
    if (img) svg.replaceWith(img);
    else svg.remove();
  }
  for (const el of Array.from(div.querySelectorAll('.vditor-toc [data-target-id]'))) el.removeAttribute('data-target-id');
  for (const sec of Array.from(div.querySelectorAll('section'))) {
    const p = document.createElement('p');
    p.setAttribute('style', 'text-align:center');
    while (sec.firstChild) p.appendChild(sec.firstChild);
    sec.replaceWith(p);
    const next = p.nextElementSibling;
    if (next && /^(PRE|TABLE|DIV)$/.test(next.tagName)) {
      const gap = document.createElement('p');
      gap.textContent = '\u00a0';
      p.after(gap);
    }
  }
  const sizes = ['22pt', '17pt', '14pt', '12pt', '11pt', '11pt'];
  for (const h of Array.from(div.querySelectorAll('h1,h2,h3,h4,h5,h6'))) {
    h.setAttribute('style', `font-size:${sizes[Number(h.tagName[1]) - 1]};font-weight:bold;color:#222`);
    if (!h.querySelector('strong')) {
      const st = document.createElement('strong');
      while (h.firstChild) st.appendChild(h.firstChild);
      h.appendChild(st);
    }
  }
  for (const t of Array.from(div.querySelectorAll('table'))) {
    t.setAttribute('border', '1');
    t.setAttribute('style', 'border-collapse:collapse;width:100%;border:1px solid #bfbfbf');
    for (const cell of Array.from(t.querySelectorAll('td,th'))) {
      cell.setAttribute('style', 'border:1px solid #bfbfbf;padding:4px 8px' +
        (cell.tagName === 'TH' ? ';font-weight:bold;background-color:#f2f2f2' : ''));
    }
  }
  // The converter reads <em> as no formatting at all, and drops an <i> around a lone bold or
  // other run: italics go onto each piece of text itself.
  for (const em of Array.from(div.querySelectorAll('em, i')).reverse()) {
    const walker = document.createTreeWalker(em, NodeFilter.SHOW_TEXT);
    /** @type {Text[]} */
    const texts = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(/** @type {Text} */ (n));
    for (const t of texts) {
      if (t.parentElement && t.parentElement.tagName === 'I' && t.parentElement !== em) continue;
      const i = document.createElement('i');
      t.replaceWith(i);
      i.appendChild(t);
    }
    em.replaceWith(...Array.from(em.childNodes));
  }
  // Of formatting nested with nothing beside it, the converter keeps only the inner one; through
  // a span between them it keeps both.
  const FORMAT = /^(STRONG|B|I|U|DEL|S|STRIKE|SUB|SUP|MARK)$/;
  for (const f of Array.from(div.querySelectorAll('strong,b,i,u,del,s,strike,sub,sup,mark'))) {
    const only = f.childNodes.length === 1 ? f.firstChild : null;
    if (!(only instanceof Element) || !FORMAT.test(only.tagName)) continue;
    const span = document.createElement('span');
    only.replaceWith(span);
    span.appendChild(only);
  }
  for (const q of Array.from(div.querySelectorAll('blockquote'))) {
    q.setAttribute('style', 'color:#666;border-left:3px solid #ccc;padding-left:10px;margin-left:0');
  }
  _docxFlatten(div);
  for (const pre of Array.from(div.querySelectorAll('pre'))) {
    if (pre.querySelector('img')) continue;
    const lines = (pre.textContent || '').replace(/\n$/, '').split('\n');
    const table = document.createElement('table');
    table.setAttribute('style', 'width:100%;border-collapse:collapse');
    const cell = table.insertRow().insertCell();
    cell.setAttribute('style', 'background-color:#f6f8fa;border:1px solid #e1e4e8;padding:6px 10px');
    cell.innerHTML = lines.map((line) => {
      const text = line ? esc(line).replace(/\t/g, '\u00a0\u00a0\u00a0\u00a0').replace(/ /g, '\u00a0') : '\u00a0';
      return `<p style="font-family:Consolas,'Courier New',monospace;font-size:10pt;margin:0;line-height:1.35">${text}</p>`;
    }).join('');
    pre.replaceWith(table);
  }
}

/** Picture types Word shows, by their first bytes. @type {[number[], string][]} */
const _DOCX_PICTURES = [[[0x89, 0x50, 0x4e, 0x47], 'image/png'], [[0xff, 0xd8, 0xff], 'image/jpeg'],
  [[0x47, 0x49, 0x46, 0x38], 'image/gif'], [[0x42, 0x4d], 'image/bmp']];

/** @param {Uint8Array} bytes */
function _base64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** Redirects a picture fetch follows before it gives up (a loop, a chain of short links). */
const _PICTURE_HOPS = 5;

/**
 * A web picture's answer, its redirects followed: the core's request hands every 3xx back as it
 * came (other callers read them), and pictures moved to https, raw repository links and short
 * links all answer one. The fetch carries no credential, so another host may answer; each hop
 * stays http(s). Null for a redirect that goes nowhere fetchable or too many of them.
 * @param {string} url
 */
async function _fetchFollowing(url) {
  let at = url;
  for (let hop = 0; ; hop++) {
    const r = await window.api.httpRequest({ url: at });
    if (![301, 302, 303, 307, 308].includes(r.status)) return r;
    const to = String(r.headers.location || '').trim();
    if (!to || hop >= _PICTURE_HOPS) return null;
    let next;
    try { next = new URL(to, at); } catch { return null; }
    if (next.protocol !== 'http:' && next.protocol !== 'https:') return null;
    next.hash = '';
    at = next.href;
  }
}

/**
 * A web picture fetched through the core, as a data URI Word can show; null when it cannot be
 * had. Other picture types (WebP, SVG) are drawn into a PNG.
 * @param {string} url
 * @returns {Promise<string | null>}
 */
async function _webPicture(url) {
  try {
    const r = await _fetchFollowing(url);
    if (!r || r.error || r.status < 200 || r.status >= 300 || !r.body.length) return null;
    const found = _DOCX_PICTURES.find(([magic]) => magic.every((b, i) => r.body[i] === b));
    if (found) return `data:${found[1]};base64,${_base64(r.body)}`;
    const type = String(r.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    if (!/^image\//.test(type)) return null;
    const blob = URL.createObjectURL(new Blob([r.body.slice()], { type }));
    try {
      const size = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
        img.onerror = () => resolve(null);
        img.src = blob;
      });
      return size && size.w && size.h ? await drawPng(blob, size.w / 2, size.h / 2) : null;
    } finally {
      URL.revokeObjectURL(blob);
    }
  } catch {
    return null;
  }
}

/**
 * The Word converter takes only embedded pictures and stops the whole file on anything else (a
 * web picture it fails to fetch ends the conversion). Web pictures are fetched here through the
 * core, local ones the core has embedded; a picture that cannot be had becomes its alternative
 * text and is counted.
 * @param {Document} doc
 * @returns {Promise<number>} the pictures left out
 */
async function _docxReadyImages(doc) {
  const imgs = Array.from(doc.querySelectorAll('img'));
  /** @type {Map<string, Promise<string | null>>} */
  const fetched = new Map();
  for (const img of imgs) {
    const src = (img.getAttribute('src') || '').trim();
    if (/^https?:\/\//i.test(src) && !fetched.has(src)) fetched.set(src, _webPicture(src));
  }
  let leftOut = 0;
  for (const img of imgs) {
    const src = (img.getAttribute('src') || '').trim();
    if (/^data:image\/[\w.+-]+;base64,/i.test(src)) continue;
    const data = fetched.has(src) ? await fetched.get(src) : null;
    if (data) {
      img.setAttribute('src', data);
      continue;
    }
    img.replaceWith(doc.createTextNode(img.getAttribute('alt') || ''));
    leftOut++;
  }
  return leftOut;
}

/** Elements the converter writes as runs inside a paragraph. */
const _DOCX_INLINE = /^(A|SPAN|STRONG|B|EM|I|DEL|S|STRIKE|MARK|U|SUB|SUP|CODE|KBD|IMG|SMALL|BIG|Q|ABBR|CITE|DFN|VAR|SAMP|TIME)$/;

/**
 * The converter drops all white space between two tags, so the space between two links (or
 * bold and a link) vanishes and their words run together. Those spaces are marked here and
 * written as a character reference, which it keeps as a space.
 * @param {Document} doc
 * @returns {string | null} the marker used, null when there was no such space
 */
function _docxMarkSpaces(doc) {
  const inline = (/** @type {Node | null} */ n) => !!n && (n.nodeType === 3 ||
    (n.nodeType === 1 && _DOCX_INLINE.test(/** @type {Element} */ (n).tagName)));
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  /** @type {Text[]} */
  const gaps = [];
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const t = /** @type {Text} */ (n);
    if (/^[ \t\r\n]+$/.test(t.data) && inline(t.previousSibling) && inline(t.nextSibling)) gaps.push(t);
  }
  if (!gaps.length) return null;
  // A private-use character the page does not hold already.
  const text = doc.documentElement.outerHTML;
  let code = 0xe000;
  while (text.includes(String.fromCharCode(code))) code++;
  const mark = String.fromCharCode(code);
  for (const t of gaps) t.data = mark;
  return mark;
}

/**
 * The page as the converter needs it. @param {string} page
 * @returns {Promise<{page: string, leftOut: number}>}
 */
async function _docxReadyPage(page) {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  const pictures = /<img\b/i.test(page);
  const leftOut = pictures ? await _docxReadyImages(doc) : 0;
  const mark = _docxMarkSpaces(doc);
  if (!pictures && !mark) return { page, leftOut };
  let out = '<!DOCTYPE html>' + doc.documentElement.outerHTML;
  if (mark) out = out.split(mark).join('&#32;');
  return { page: out, leftOut };
}

/** @type {Promise<Worker | null> | null} */
let _docxWorkerLoad = null;

/**
 * A worker holding the Word converter, loaded once and kept: the conversion is the export's
 * longest part, and in a heap of its own it spends far less on collecting the page's garbage and
 * leaves the page free meanwhile. Null where no worker can be had.
 * @returns {Promise<Worker | null>}
 */
function docxWorker() {
  if (_docxWorkerLoad) return _docxWorkerLoad;
  _docxWorkerLoad = new Promise((resolve) => {
    try {
      const at = (/** @type {string} */ p) => JSON.stringify(new URL(p, location.href).href);
      const src = `self.window = self;
try { importScripts(${at('node-shim.js')}, ${at('../vendor/html-to-docx.browser.js')}); postMessage({ ready: true }); }
catch (e) { postMessage({ ready: false }); }
onmessage = async (e) => {
  try {
    const out = await self.HTMLToDOCX(e.data.page, null, e.data.options);
    const b = out instanceof Uint8Array ? out : new Uint8Array(out.arrayBuffer ? await out.arrayBuffer() : out);
    postMessage({ id: e.data.id, bytes: b }, [b.buffer]);
  } catch (err) {
    postMessage({ id: e.data.id, error: String((err && err.message) || err) });
  }
};`;
      const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
      const w = new Worker(url);
      URL.revokeObjectURL(url);
      w.onmessage = (e) => {
        w.onmessage = null;
        if (e.data && e.data.ready) return resolve(w);
        w.terminate();
        resolve(null);
      };
      w.onerror = () => {
        w.onerror = null;
        w.terminate();
        resolve(null);
      };
    } catch {
      resolve(null);
    }
  }).then((w) => {
    if (!w) _docxWorkerLoad = null;
    return w;
  });
  return _docxWorkerLoad;
}

let _docxJobs = 0;

/**
 * The page as DOCX bytes, converted in the worker, or here when there is none (or it failed).
 * @param {string} page @param {any} options
 * @returns {Promise<Uint8Array>}
 */
async function _docxConvert(page, options) {
  const w = await docxWorker();
  if (w) {
    const id = ++_docxJobs;
    const got = await new Promise((resolve) => {
      const end = (/** @type {any} */ data) => {
        w.removeEventListener('message', on);
        w.removeEventListener('error', failed);
        resolve(data);
      };
      const on = (/** @type {MessageEvent} */ e) => { if (e.data && e.data.id === id) end(e.data); };
      // A worker that broke is dropped; the conversion runs here instead.
      const failed = () => {
        w.terminate();
        _docxWorkerLoad = null;
        end({ error: 'worker' });
      };
      w.addEventListener('message', on);
      w.addEventListener('error', failed);
      w.postMessage({ id, page, options });
    });
    if (got.bytes) return got.bytes;
  }
  const g = /** @type {any} */ (window);
  if (!g.HTMLToDOCX) {
    await loadScript('node-shim.js');
    await loadScript('../vendor/html-to-docx.browser.js');
  }
  const out = await g.HTMLToDOCX(page, null, options);
  return out instanceof Uint8Array ? out : new Uint8Array(out.arrayBuffer ? await out.arrayBuffer() : out);
}

/**
 * The Word file of an export page. `report.leftOut` is set to the number of pictures it could
 * not hold.
 * @param {string} page @param {string} title @param {{leftOut?: number}} report
 * @returns {Promise<Uint8Array>}
 */
async function docxBytes(page, title, report) {
  const pdf = settingsGroup('pdf');
  const ready = await _docxReadyPage(page);
  report.leftOut = ready.leftOut;
  return _docxConvert(ready.page, {
    title, creator: 'Mirelo', font: 'Microsoft YaHei', fontSize: 22,
    pageSize: { width: 11906, height: 16838 },
    // Every distance named: the converter writes a missing one as "undefined".
    margins: { top: 1440, right: 1440, bottom: 1440, left: 1440, header: 720, footer: 720, gutter: 0 },
    table: { row: { cantSplit: true } },
    footer: !!pdf.pageNumbers, pageNumber: !!pdf.pageNumbers,
  });
}

wordFile.worker = docxWorker;
wordFile.prepare = docxPrepare;
wordFile.bytes = docxBytes;
