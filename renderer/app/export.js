// @ts-check
// The export driver: PDF printed by the core, HTML, Word and PNG written as files.

/**
 * An invisible frame holding a page, resolved once its fonts and images are in (at most 8 s).
 * @param {string} html @param {number} [width]
 * @returns {Promise<HTMLIFrameElement>}
 */
function frameFor(html, width = 860) {
  return new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.style.cssText = `position:fixed;left:-30000px;top:0;width:${width}px;height:1000px;border:0`;
    f.addEventListener('load', async () => {
      const doc = /** @type {Document} */ (f.contentDocument);
      /** @type {Promise<any>[]} */
      const waits = [doc.fonts ? doc.fonts.ready : Promise.resolve()];
      for (const img of Array.from(doc.images)) {
        if (!img.complete) waits.push(new Promise((r) => { img.onload = img.onerror = () => r(undefined); }));
      }
      await Promise.race([Promise.all(waits), new Promise((r) => setTimeout(r, 8000))]);
      setTimeout(() => resolve(f), 250);
    }, { once: true });
    f.srcdoc = html;
    document.body.appendChild(f);
  });
}

/** Asks where an export goes; null when cancelled. */
async function pickExportPath(/** @type {string} */ ext, /** @type {string} */ defaultName,
  /** @type {string | null} */ docPath, /** @type {string} */ names) {
  const folder = docPath ? dirOf(docPath) : dirOf(await window.api.defaultSavePath('x'));
  const chosen = await window.api.saveDialog({
    defaultPath: folder + '/' + defaultName + '.' + ext,
    filters: [{ name: names, extensions: [ext] }],
  });
  return chosen || null;
}

/**
 * The picture at an address drawn onto a white canvas at twice the given size, as a PNG data
 * URL; null on failure.
 * @param {string} src @param {number} w @param {number} h
 * @returns {Promise<string | null>}
 */
function drawPng(src, w, h) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = Math.ceil(w * 2);
        c.height = Math.ceil(h * 2);
        const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
        g.fillStyle = '#fff';
        g.fillRect(0, 0, c.width, c.height);
        g.drawImage(img, 0, 0, c.width, c.height);
        resolve(c.toDataURL('image/png'));
      } catch {
        resolve(null);
      }
    };
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

/**
 * The SVG text drawn onto a white canvas at twice its size, as a PNG data URL; null on failure.
 * @param {string} svg @param {number} w @param {number} h
 */
function svgToPng(svg, w, h) {
  return drawPng('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg), w, h);
}

const _EXPORT = {
  pdf: { ext: 'pdf', names: 'PDF 文档' },
  docx: { ext: 'docx', names: 'Word 文档' },
  html: { ext: 'html', names: 'HTML 网页' },
  png: { ext: 'png', names: 'PNG 图片' },
};

const _BLANK_PIXEL = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

/**
 * The Word converter takes only embedded pictures and web addresses, and stops on anything else:
 * a picture the core could not embed (missing, unreadable) becomes its alternative text.
 * @param {string} page
 * @returns {string}
 */
function _docxReadyImages(page) {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  let changed = false;
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    const src = img.getAttribute('src') || '';
    if (/^data:image\/[\w.+-]+;base64,/i.test(src) || /^https?:\/\//i.test(src)) continue;
    img.replaceWith(doc.createTextNode(img.getAttribute('alt') || ''));
    changed = true;
  }
  return changed ? '<!DOCTYPE html>' + doc.documentElement.outerHTML : page;
}

/**
 * Writes an export: null when cancelled, else the written paths.
 * @param {{type: string, html: string, defaultName: string, docPath?: string | null}} o
 */
async function _exportDoc({ type, html, defaultName, docPath }) {
  const settings = await window.api.getSettings();
  const pdf = (settings && settings.pdf) || {};
  const page = await window.api.inlineImages(html, docPath);
  const kind = /** @type {{ext: string, names: string} | undefined} */ (/** @type {any} */ (_EXPORT)[type]);
  if (!kind) throw new Error('未知的导出类型：' + type);
  const target = await pickExportPath(kind.ext, defaultName, docPath || null, kind.names);
  if (!target) return null;
  /** @type {string[]} */
  const written = [];
  if (type === 'pdf') {
    // Printed by a hidden web view of the core, with the paper and margins of the settings and
    // no scripts: the page of a document never runs beside the bridge.
    await window.api.printPdf(page, target);
    written.push(target);
  } else if (type === 'html') {
    await window.api.writeText(target, page);
    written.push(target);
  } else if (type === 'docx') {
    const g = /** @type {any} */ (window);
    if (!g.HTMLToDOCX) {
      await _loadScript('node-shim.js');
      await _loadScript('../vendor/html-to-docx.browser.js');
    }
    const out = await g.HTMLToDOCX(_docxReadyImages(page), null, {
      title: defaultName, creator: 'Mirelo', font: 'Microsoft YaHei', fontSize: 22,
      pageSize: { width: 11906, height: 16838 },
      margins: { top: 1440, right: 1440, bottom: 1440, left: 1440 },
      table: { row: { cantSplit: true } },
      footer: !!pdf.pageNumbers, pageNumber: !!pdf.pageNumbers,
    });
    const bytes = out instanceof Uint8Array ? out : new Uint8Array(out.arrayBuffer ? await out.arrayBuffer() : out);
    await _writeBinary(target, bytes);
    written.push(target);
  } else {
    const f = await frameFor(page);
    try {
      const w = /** @type {any} */ (f.contentWindow);
      const doc = /** @type {Document} */ (f.contentDocument);
      if (!w.htmlToImage) await _loadScript(new URL('../vendor/html-to-image.js', location.href).href, doc);
      const H = Math.ceil(doc.documentElement.scrollHeight);
      f.style.height = H + 'px';
      const bg = w.getComputedStyle(doc.body).backgroundColor;
      const canvas = await w.htmlToImage.toCanvas(doc.body, {
        // The drawing library would shrink a canvas past 16384 px to fit; the slices below keep
        // each file within the limits instead, at full size.
        pixelRatio: 1, width: 860, height: H, skipAutoScale: true,
        // A picture that does not load is left blank instead of failing the whole export.
        imagePlaceholder: _BLANK_PIXEL, onImageErrorHandler: () => undefined,
        backgroundColor: bg && bg !== 'rgba(0, 0, 0, 0)' ? bg : '#ffffff',
      });
      const SLICE = 15000;
      const count = Math.max(1, Math.ceil(canvas.height / SLICE));
      for (let i = 0; i < count; i++) {
        const h = Math.min(SLICE, canvas.height - i * SLICE);
        const c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = h;
        /** @type {CanvasRenderingContext2D} */ (c.getContext('2d')).drawImage(canvas, 0, i * SLICE, canvas.width, h, 0, 0, canvas.width, h);
        const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
        const bytes = new Uint8Array(await /** @type {Blob} */ (blob).arrayBuffer());
        const path = count === 1 ? target : target.replace(/\.png$/i, '') + `-${i + 1}.png`;
        await _writeBinary(path, bytes);
        written.push(path);
      }
    } finally {
      f.remove();
    }
  }
  if (written.length) window.api.showInFolder(written[0]).catch(() => {});
  return written;
}
