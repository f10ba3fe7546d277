// @ts-check
// Images: pasting, dropping and picking them (with optional re-encoding), the image menu and its
// actions, the bulk upload of a document's local images and the clean-up of unused ones.

/** Markdown images (group 1 alt, group 2 address) and HTML img tags (group 3 src). */
const IMG_MD = /!\[([^\]]*)\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)|<img\b[^>]*?\bsrc=["']([^"']+)["'][^>]*>/g;

const _COMPRESSIBLE = ['image/png', 'image/jpeg', 'image/webp', 'image/bmp'];
const _DROPPED_IMAGE = /\.(png|jpe?g|gif|webp|bmp|svg|avif)$/i;
const _TYPE_BY_EXT = /** @type {Record<string, string>} */ ({
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', avif: 'image/avif',
});

/** @param {string} name */
function _stemOf(name) {
  return String(name).replace(/\.[^.]*$/, '');
}

/** The name of a pasted screenshot: image-YYYYMMDD-HHMMSS.png in local time. @param {Date} d */
function pastedImageName(d) {
  const p = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `image-${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}.png`;
}

/**
 * The address written into the Markdown for a saved image's `src`. Addresses with a scheme (the
 * core's file URLs, an image host's) already are URLs: only what no URL may hold is encoded. A
 * relative path is a plain path: encoded once, so a "%" in a file name stays that character.
 * @param {string} src
 */
function imageAddress(src) {
  const s = String(src || '');
  if (/^file:/i.test(s)) return s;
  if (/^[a-z][a-z0-9+.-]*:/i.test(s)) return encodeURI(s).replace(/%25/g, '%');
  return encodeURI(s);
}

/**
 * An image host's address as it may go into the document, or '' when it is not an absolute web
 * address: white space or control characters would end the reference or start markup of their
 * own, and what would close the destination is percent-encoded. The core checks the same.
 * @param {any} url
 */
function hostedAddress(url) {
  const s = typeof url === 'string' ? url : '';
  if (!/^https?:\/\/(?:[^/?#@]*@)?[^/?#:@]/i.test(s)) return '';
  if (/[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/.test(s)) return '';
  return s.replace(/[()<>"\\]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

const NOT_AN_IMAGE_ADDRESS = '图床返回的不是 http / https 图片地址';
// Longer than the core lets one upload run (two minutes): the toast says an upload is under way
// until the answer's toast replaces it.
const _UPLOADING_MS = 150000;

// The WebP encoder's worker, made on first use and kept; its answers by request number.
/** @type {Worker | null} */
let _webpWorker = null;
let _webpSeq = 0;
/** @type {Map<number, (r: any) => void>} */
const _webpWaiting = new Map();

function _webpEncoderWorker() {
  if (_webpWorker) return _webpWorker;
  const w = new Worker(new URL('app/webp-worker.js', location.href).href, { type: 'module' });
  w.onmessage = (e) => {
    const done = _webpWaiting.get(e.data && e.data.id);
    if (!done) return;
    _webpWaiting.delete(e.data.id);
    done(e.data);
  };
  // A worker that cannot start or load its codec fails every request, now and later.
  w.onerror = (e) => {
    e.preventDefault();
    for (const done of _webpWaiting.values()) done({ error: String(e.message || 'worker failed') });
    _webpWaiting.clear();
    _webpWorker = null;
    w.terminate();
  };
  _webpWorker = w;
  return w;
}

/**
 * WebP bytes of the pixels, or null when the encoder gave nothing usable.
 * @param {ImageData} img @param {number} quality
 * @returns {Promise<Blob | null>}
 */
async function encodeWebp(img, quality) {
  const w = _webpEncoderWorker();
  const id = ++_webpSeq;
  const answer = await new Promise((resolve) => {
    _webpWaiting.set(id, resolve);
    const data = img.data.buffer;
    w.postMessage({ id, width: img.width, height: img.height, data, quality }, [data]);
  });
  const bytes = answer && answer.bytes;
  // Only what is really WebP counts: "RIFF" .... "WEBP".
  if (!(bytes instanceof Uint8Array) || bytes.length < 12) return null;
  const tag = (/** @type {number} */ at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== 'RIFF' || tag(8) !== 'WEBP') return null;
  return new Blob([/** @type {BlobPart} */ (bytes)], { type: 'image/webp' });
}

/** @param {Blob} file @returns {Promise<ImageBitmap | HTMLImageElement>} */
async function _decodeImage(file) {
  if (typeof createImageBitmap === 'function') return createImageBitmap(file);
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * The decoded image at the canvas size: scaling a large photo while making the bitmap is far
 * quicker than drawing it scaled onto a canvas kept in memory.
 * @param {ImageBitmap | HTMLImageElement} img @param {number} w @param {number} h
 * @returns {Promise<ImageBitmap | HTMLImageElement>}
 */
async function _scaledBitmap(img, w, h) {
  if ((w === img.width && h === img.height) || typeof createImageBitmap !== 'function') return img;
  try {
    return await createImageBitmap(img, { resizeWidth: w, resizeHeight: h, resizeQuality: 'high' });
  } catch {
    return img;
  }
}

/**
 * JPEG bytes from the canvas, or null when the canvas wrote anything else.
 * @param {HTMLCanvasElement} canvas @param {number} quality @returns {Promise<Blob | null>}
 */
function _canvasJpeg(canvas, quality) {
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b && b.type === 'image/jpeg' ? b : null), 'image/jpeg', quality));
}

/**
 * The image re-encoded (and scaled down to `imageMaxWidth`) as the settings ask, or the same file
 * when that is off, not possible, or not worth it.
 * @param {File} file @returns {Promise<File>}
 */
async function compressImage(file) {
  const s = state.settings;
  const mode = s.imageCompress;
  if (mode === 'off' || !_COMPRESSIBLE.includes(file.type)) return file;
  try {
    const img = await _decodeImage(file);
    const width = img.width, height = img.height;
    const max = s.imageMaxWidth;
    const scale = max && width > max ? max / width : 1;
    const w = Math.round(width * scale), h = Math.round(height * scale);
    if (!w || !h) return file;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const jpeg = mode === 'jpeg';
    // The WebP path reads the pixels back: a canvas kept in memory hands them over at once.
    const ctx = canvas.getContext('2d', jpeg ? undefined : { willReadFrequently: true });
    if (!ctx) return file;
    if (jpeg) {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, w, h);
    }
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(await _scaledBitmap(img, w, h), 0, 0, w, h);
    if ('close' in img) img.close();
    // 0 is no quality a user picks: it stands for the default, as an unset one does.
    const quality = Number(s.imageQuality) || 0.85;
    const out = jpeg ? await _canvasJpeg(canvas, quality) : await encodeWebp(ctx.getImageData(0, 0, w, h), quality);
    if (!out || !out.size) return file;
    if (out.size >= file.size && scale === 1) return file;
    const name = _stemOf(file.name || 'image') + (jpeg ? '.jpg' : '.webp');
    return new File([out], name, { type: jpeg ? 'image/jpeg' : 'image/webp' });
  } catch (e) {
    console.error(e);
    return file;
  }
}

/**
 * Saves the images among `files` beside the active document and writes their references at the
 * cursor, in order.
 * @param {ArrayLike<File>} files
 */
async function insertImages(files) {
  const docPath = state.filePath || null;
  const upload = state.settings.uploadAuto;
  let savedKb = 0, inserted = 0, uploadError = '';
  for (let file of Array.from(files || [])) {
    if (!file || !String(file.type || '').startsWith('image/')) continue;
    const before = file.size;
    if (!file.name || file.name === 'image.png') file = new File([file], pastedImageName(new Date()), { type: file.type });
    const out = await compressImage(file);
    if (out.size < before) savedKb += (before - out.size) / 1024;
    let r;
    try {
      r = await window.api.saveImage({ docPath, name: out.name, data: out, upload });
    } catch (e) {
      toast('图片保存失败：' + String((e && /** @type {any} */ (e).message) || e), 5000);
      return;
    }
    if (r.error) uploadError = r.error;
    const md = '![' + _stemOf(out.name) + '](' + imageAddress(r.src) + ')';
    if (vditor) vditor.insertValue(md);
    inserted++;
  }
  if (!inserted) return;
  runSafely(onInput);
  if (uploadError) toast('图床上传失败，已先保存到本地：' + uploadError, 5000);
  else if (savedKb > 20) toast(`已插入 ${inserted} 张图片，压缩节省 ${Math.round(savedKb)} KB`);
  if (!docPath) toast('文档尚未保存，图片暂存在临时目录；建议先保存文档再插入图片', 3500);
}
editorFiles.insertImages = insertImages;

/** The desktop clipboard's picture as a PNG file, or null when it holds none. */
async function clipboardImageFile() {
  let bytes = null;
  try { bytes = await window.api.clipboardImage(); } catch { bytes = null; }
  return bytes ? new File([bytes], 'image.png', { type: 'image/png' }) : null;
}

/**
 * WebKit's paste carries nothing when the desktop clipboard holds only a picture: the picture is
 * read from the desktop clipboard instead.
 * @param {ClipboardEvent} e
 */
function _onEmptyPaste(e) {
  const data = e.clipboardData;
  if (!vditor || e.defaultPrevented) return;
  if (data && (data.types.length || data.files.length || data.items.length)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  runSafely(async () => {
    const file = await clipboardImageFile();
    if (file) await insertImages([file]);
  });
}

{
  const root = document.getElementById('vditor');
  if (root) root.addEventListener('paste', _onEmptyPaste, true);
}

function pickImage() {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.multiple = true;
  input.addEventListener('change', () => { if (input.files) runSafely(insertImages, Array.from(input.files)); });
  input.click();
}

/** Puts the caret at a window point inside the rich editor. @param {number} x @param {number} y */
function _caretAt(x, y) {
  const el = editorEl();
  if (!el || isSV()) return;
  const box = el.getBoundingClientRect();
  if (x < box.left || x > box.right || y < box.top || y > box.bottom) return;
  const doc = /** @type {any} */ (document);
  const range = typeof doc.caretRangeFromPoint === 'function' ? doc.caretRangeFromPoint(x, y) : null;
  if (!range || !el.contains(range.startContainer)) return;
  const sel = window.getSelection();
  if (!sel) return;
  sel.removeAllRanges();
  sel.addRange(range);
}

/**
 * Image files dropped on the window, after the dropped documents were opened.
 * @param {{paths?: string[], position?: {x: number, y: number}}} ev
 */
async function dropImages(ev) {
  const paths = (Array.isArray(ev && ev.paths) ? /** @type {string[]} */ (ev.paths) : []).filter((p) => typeof p === 'string' && _DROPPED_IMAGE.test(p));
  if (!paths.length) return;
  const pos = ev.position;
  if (pos && Number.isFinite(pos.x) && Number.isFinite(pos.y)) {
    const ratio = window.devicePixelRatio || 1;
    _caretAt(pos.x / ratio, pos.y / ratio);
  }
  const files = [];
  for (const p of paths) {
    let bytes;
    try {
      bytes = await window.api.readBinary(p);
    } catch (e) {
      toast('读取图片失败：' + String((e && /** @type {any} */ (e).message) || e), 3000);
      continue;
    }
    const name = basename(p);
    const ext = (name.split('.').pop() || '').toLowerCase();
    files.push(new File([bytes], name, { type: _TYPE_BY_EXT[ext] || 'image/png' }));
  }
  await insertImages(files);
}

/** @param {string} u */
function _normRef(u) {
  let s = String(u);
  try { s = decodeURIComponent(s); } catch {}
  return s.replace(/\\/g, '/').replace(/^\.\//, '');
}

/** The address an img element shows, before the page pointed it at a local copy. @param {Element} el */
function _imgSource(el) {
  return el.getAttribute('data-file-src') || el.getAttribute('src') || '';
}

/**
 * The reference in the Markdown that an image of the editor shows; equal sources are told apart
 * by their position.
 * @param {Element | null} imgEl
 * @returns {{md: string, start: number, end: number, raw: string, ref: string, alt: string} | null}
 */
function findImageSource(imgEl) {
  if (!imgEl || !vditor) return null;
  const target = _normRef(_imgSource(imgEl));
  const root = editorEl();
  const same = root ? Array.from(root.querySelectorAll('img')).filter((i) => _normRef(_imgSource(i)) === target) : [];
  const nth = Math.max(0, same.indexOf(/** @type {HTMLImageElement} */ (imgEl)));
  const md = String(vditor.getValue());
  let seen = 0;
  for (const m of md.matchAll(IMG_MD)) {
    const ref = m[2] !== undefined ? m[2] : m[3];
    const n = _normRef(ref);
    if (!(target === n || target.endsWith(n))) continue;
    if (seen++ !== nth) continue;
    let alt = m[1] !== undefined ? m[1] : '';
    if (m[2] === undefined) {
      const a = /\balt=["']([^"']*)["']/.exec(m[0]);
      alt = a ? a[1] : '';
    }
    const start = /** @type {number} */ (m.index);
    return { md, start, end: start + m[0].length, raw: m[0], ref, alt };
  }
  return null;
}

/** Sets the whole text as one user edit, keeping the scroll position. @param {string} text */
function _setWholeText(text) {
  if (!vditor) return;
  const sc = editorEl();
  const top = sc ? sc.scrollTop : 0;
  vditor.setValue(text);
  runSafely(onInput);
  const after = editorEl();
  if (after) after.scrollTop = top;
}

/** @param {{md: string, start: number, end: number}} found @param {string} text */
function replaceSource(found, text) {
  _setWholeText(found.md.slice(0, found.start) + text + found.md.slice(found.end));
}

/** @param {Element} imgEl @param {number} pct */
function zoomImage(imgEl, pct) {
  const f = findImageSource(imgEl);
  if (!f) { toast('没能在源码里找到这张图片'); return; }
  replaceSource(f, pct === 100
    ? '![' + f.alt + '](' + f.ref + ')'
    : '<img src="' + f.ref + '" alt="' + esc(f.alt) + '" style="zoom:' + pct + '%;" />');
}

/** The image's bytes, from the network or from disk. @param {Element} imgEl @returns {Promise<Uint8Array>} */
async function imageBytes(imgEl) {
  const f = findImageSource(imgEl);
  const ref = f ? f.ref : (imgEl.getAttribute('src') || '');
  if (/^https?:/i.test(ref)) {
    // The page reaches the network only through the core, which does not follow redirects.
    let url = ref;
    for (let hops = 0; hops < 5; hops++) {
      const r = await window.api.httpRequest({ url });
      const next = r.headers && r.headers.location;
      if (r.status >= 300 && r.status < 400 && next) { url = new URL(next, url).href; continue; }
      if (r.error || r.status < 200 || r.status > 299) break;
      return r.body;
    }
    throw new Error('下载图片失败');
  }
  const path = await window.api.resolveRef(ref, state.filePath || null);
  if (!path) throw new Error('找不到图片文件');
  const bytes = await window.api.readBinary(path);
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

/** @param {Element} imgEl */
async function copyImage(imgEl) {
  try {
    const bytes = await imageBytes(imgEl);
    const img = await _decodeImage(new Blob([/** @type {BlobPart} */ (bytes)]));
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('canvas');
    ctx.drawImage(img, 0, 0);
    const png = await new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PNG'))), 'image/png'));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
    toast('已复制图片');
  } catch (e) {
    toast('复制图片失败：' + String((e && /** @type {any} */ (e).message) || e), 3000);
  }
}

function _openImagePrefs() {
  runSafely(commands.preferences, 'image');
}

/** @param {Element} imgEl */
async function uploadOneImage(imgEl) {
  if (state.settings.uploadMode === 'off') {
    toast('请先在偏好设置里配置图床');
    _openImagePrefs();
    return;
  }
  const f = findImageSource(imgEl);
  if (!f) { toast('没能在源码里找到这张图片'); return; }
  if (/^https?:/i.test(f.ref)) { toast('这张图片已经是网络图片了'); return; }
  const path = await window.api.resolveRef(f.ref, state.filePath || null);
  if (!path) { toast('找不到图片文件'); return; }
  toast('正在上传…', _UPLOADING_MS);
  const r = await window.api.uploadImage(path);
  const url = r && !r.error ? hostedAddress(r.url) : '';
  if (!url) { toast('上传失败：' + ((r && r.error) || NOT_AN_IMAGE_ADDRESS), 5000); return; }
  // The text may have changed while the upload ran: find the reference again.
  const now = findImageSource(imgEl) || f;
  replaceSource(now, now.raw.split(now.ref).join(url));
  toast('已上传，并替换为图床地址');
}

/**
 * What the context menu offers for an image of the editor.
 * @param {Element | null} imgEl
 * @returns {MenuItem[]}
 */
function imageMenuItems(imgEl) {
  if (!imgEl) return [];
  const m = /zoom:\s*(\d+)%/.exec(imgEl.getAttribute('style') || '');
  const zoom = m ? Number(m[1]) : 100;
  const sizes = [[100, '原始大小'], [75, '75%'], [50, '50%'], [33, '33%'], [25, '25%']];
  return [
    {
      label: '图片大小', icon: 'c-image',
      sub: sizes.map(([pct, label]) => ({ label, checked: zoom === pct, run: () => zoomImage(imgEl, Number(pct)) })),
    },
    { label: '复制图片', icon: 'c-copy', run: () => copyImage(imgEl) },
    {
      label: '复制图片地址', icon: 'c-copy',
      run: () => {
        const f = findImageSource(imgEl);
        const text = f ? f.ref : /** @type {HTMLImageElement} */ (imgEl).src || '';
        return navigator.clipboard.writeText(text).then(() => toast('已复制图片地址'), () => {});
      },
    },
    { label: '上传到图床并替换地址', icon: 'c-link', run: () => uploadOneImage(imgEl) },
    { label: '在文件夹中显示', icon: 'i-folder', run: () => revealImage(imgEl) },
  ];
}

/** @param {Element} imgEl */
async function revealImage(imgEl) {
  const f = findImageSource(imgEl);
  const path = f ? await window.api.resolveRef(f.ref, state.filePath || null) : null;
  if (path) window.api.showInFolder(path);
  else toast('这张图片不在本机');
}

async function uploadAllImages() {
  if (state.settings.uploadMode === 'off') {
    toast('请先在偏好设置里配置图床（PicGo / 自定义接口）');
    _openImagePrefs();
    return;
  }
  if (!vditor) return;
  const text = String(vditor.getValue());
  /** @type {string[]} */
  const refs = [];
  for (const m of text.matchAll(/!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) {
    const ref = m[1];
    if (/^(https?:|data:)/i.test(ref) || refs.includes(ref)) continue;
    refs.push(ref);
  }
  if (!refs.length) { toast('文档里没有本地图片'); return; }
  let work = text, ok = 0, fail = 0, lastError = '';
  /** @type {string[]} */
  const skipped = [];
  for (let i = 0; i < refs.length; i++) {
    const ref = refs[i];
    toast(`正在上传 ${i + 1} / ${refs.length}…`, _UPLOADING_MS);
    const path = await window.api.resolveRef(ref, state.filePath || null);
    if (!path) {
      fail++;
      lastError = '找不到图片文件：' + ref;
      continue;
    }
    const r = await window.api.uploadImage(path);
    const url = r && !r.error ? hostedAddress(r.url) : '';
    if (url) {
      work = work.split('](' + ref + ')').join('](' + url + ')').split('](<' + ref + '>)').join('](' + url + ')');
      ok++;
    } else if (r && r.skipped) {
      skipped.push(ref);
    } else {
      fail++;
      lastError = (r && r.error) || NOT_AN_IMAGE_ADDRESS;
    }
  }
  if (work !== text) _setWholeText(work);
  const skip = skipped.length ? `，跳过 ${skipped.length} 个不是图片或太大的文件（${skipped.join('、')}）` : '';
  if (fail) toast(`上传完成：成功 ${ok} 张，失败 ${fail} 张（${lastError}）${skip}`, 6000);
  else toast(`上传完成：成功 ${ok} 张${skip}`, skip ? 6000 : 3000);
}

async function cleanImages() {
  const root = state.folder || (state.filePath ? dirname(state.filePath) : '');
  if (!root) { toast('请先打开文件夹或保存文档'); return; }
  await saveAllQuiet();
  const list = await window.api.unusedImages(root);
  if (!list.length) { toast('没有发现未使用的图片 👍'); return; }
  // Documents the walk never reached may still use these: say so and let the user pick.
  const cut = !!list.truncated;
  const total = list.reduce((n, i) => n + (Number(i.size) || 0), 0);
  const strip = (/** @type {string} */ p) => (p.startsWith(root) ? p.slice(root.length).replace(/^[\\/]/, '') : p);
  // A picture whose name a document still holds (by a path that no longer leads to it) is left unticked.
  const rows = list.map((img, i) => `<label class="img-clean-row"><input type="checkbox" data-i="${i}"${cut || img.named ? '' : ' checked'}>`
    + `<span class="img-clean-path">${esc(strip(img.path))}</span>`
    + `<span class="img-clean-size">${esc(Math.round((Number(img.size) || 0) / 1024))} KB</span></label>`).join('');
  const warn = cut
    ? '<p class="img-clean-warn">文件夹太大或层级太深，没能读完所有文档，下面的图片可能仍被引用，所以默认没有勾选；请确认后再勾选。</p>'
    : '';
  const { el, close } = openModal({
    title: '清理未使用的图片',
    body: `<p>在 <b>${esc(root)}</b> 的 assets 图片文件夹里，有 ${list.length} 张图片没有被任何文档引用（共 ${(total / 1048576).toFixed(2)} MB）。勾选的图片会移到回收站。</p>`
      + warn + `<div class="img-clean-list">${rows}</div>`,
    actions: '<button type="button" class="text-btn" data-act="cancel">取消</button>'
      + '<button type="button" class="primary-btn" data-act="trash">移到回收站</button>',
  });
  const cancel = el.querySelector('[data-act="cancel"]');
  const trash = el.querySelector('[data-act="trash"]');
  if (cancel) cancel.addEventListener('click', close);
  if (trash) trash.addEventListener('click', async () => {
    const files = Array.from(el.querySelectorAll('.img-clean-row input:checked'))
      .map((b) => list[Number(/** @type {HTMLInputElement} */ (b).dataset.i)].path);
    close();
    const n = await window.api.trashFiles(files);
    toast(`已将 ${n} 张图片移到回收站`);
  });
}
