// @ts-check
// Publishing the document as a web page on the hosted service, its list of pages and QR codes.

/** The hosted service's address and credential, from the settings. */
function _hostedConf() {
  const h = state.settings.hosted;
  // Before the core's settings are in there is no service to name.
  if (!h) throw new Error('设置尚未读取');
  return { url: h.url.replace(/\/+$/, ''), token: h.token };
}

/**
 * One request to the hosted service through the core.
 * @param {string} method @param {string} path
 * @param {{body?: any, auth?: boolean, raw?: boolean}} [o]
 */
async function hostedRaw(method, path, { body = null, auth = false, raw = false } = {}) {
  const { url, token } = _hostedConf();
  /** @type {Record<string, string>} */
  const headers = {};
  if (body != null && !raw) headers['Content-Type'] = 'application/json';
  if (raw) headers['Content-Type'] = 'application/octet-stream';
  if (auth && token) headers.Authorization = 'Bearer ' + token;
  const bytes = body == null ? null : raw ? body : new TextEncoder().encode(JSON.stringify(body));
  const r = await window.api.httpRequest({ method, url: url + path, headers, body: bytes });
  if (r.status === 0) throw new Error(r.error || '连不上 Mirelo 服务器，请检查网络');
  return r;
}

/**
 * A JSON request to the hosted service; its answer, or an error with the service's text.
 * @param {string} method @param {string} path @param {any} [body] @param {boolean} [auth]
 */
async function hostedApi(method, path, body = null, auth = false) {
  const r = await hostedRaw(method, path, { body, auth });
  let v;
  try {
    v = JSON.parse(new TextDecoder().decode(r.body));
  } catch {
    throw new Error(`Mirelo 服务器返回异常（${r.status}）`);
  }
  if (r.status >= 400) {
    const e = /** @type {Error & {code?: any, reply?: any}} */ (new Error(v && typeof v.error === 'string' && v.error
      ? v.error : `请求失败（${r.status}）`));
    e.code = v && v.code;
    e.reply = v;
    throw e;
  }
  return v;
}

const PUBLISH_PATH = '/api/publish.php';

/** The "published" entry: document key to page id. @returns {Promise<Record<string, string>>} */
async function _publishedEntry() {
  const v = await window.api.kvGet('published').catch(() => null);
  /** @type {Record<string, string>} */
  const out = {};
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    for (const [k, id] of Object.entries(v)) if (typeof id === 'string' && id) out[k] = id;
  }
  return out;
}

/** Forgets a deleted page under every document key that held it. @param {string} id */
async function _forgetPublished(id) {
  const entry = await _publishedEntry();
  let changed = false;
  for (const [k, v] of Object.entries(entry)) {
    if (v === id) {
      delete entry[k];
      changed = true;
    }
  }
  if (changed) await window.api.kvSet('published', entry);
}

function _docKey() {
  const t = activeTabOrNull();
  if (state.filePath) return state.filePath;
  return 'untitled:' + (t ? t.id : '');
}

/** @param {any} url */
function _webAddress(url) {
  return typeof url === 'string' && /^https?:\/\/[^\s]+$/i.test(url) ? url : '';
}

/** @param {any} url */
function _openWeb(url) {
  const u = _webAddress(url);
  if (!u) {
    toast('不是网页地址，不能打开');
    return;
  }
  window.api.openExternal(u).catch(() => {});
}

async function publishWeb() {
  const md = vditor ? vditor.getValue() : '';
  if (!md.trim()) {
    toast('文档是空的');
    return;
  }
  toast('正在生成网页…', 30000);
  try {
    let html = await buildExportHTML('html');
    html = await window.api.inlineImages(html, state.filePath || null);
    const entry = await _publishedEntry();
    const k = _docKey();
    const title = exportTitle();
    const r = await hostedApi('POST', PUBLISH_PATH, { title, html, id: entry[k] || '' }, true);
    if (!r || typeof r !== 'object' || (typeof r.id !== 'string' && typeof r.id !== 'number') || String(r.id) === '') {
      throw new Error('Mirelo 服务器返回异常（200）');
    }
    entry[k] = String(r.id);
    await window.api.kvSet('published', entry);
    dropToasts();
    showPublished(r, title, k);
  } catch (e) {
    toast('发布失败：' + errText(e), 6000);
  }
}

/**
 * The result dialog of a publish.
 * @param {{id: any, url?: any, updated?: any}} r @param {string} title @param {string} k
 */
function showPublished(r, title, k) {
  const url = typeof r.url === 'string' ? r.url : '';
  const id = String(r.id);
  const body = `<div class="pub-ok"><div class="pub-qr">${qrSVG(url, 132)}</div><div class="pub-info"><b>${esc(title)}</b>` +
    `<div class="pub-url"><input type="text" readonly value="${esc(url)}">` +
    '<button type="button" class="text-btn" data-act="copy">复制链接</button></div>' +
    '<p>任何人打开链接都能看到这篇文章，微信 / 手机扫码也可以。修改文档后再次“发布为网页”，链接保持不变。</p></div></div>';
  const actions = '<button type="button" class="text-btn" data-act="unpublish" style="margin-right:auto">取消发布</button>' +
    '<button type="button" class="text-btn" data-act="open">在浏览器中打开</button>' +
    '<button type="button" class="primary-btn" data-act="done">完成</button>';
  const m = openModal({ title: r.updated === true ? '网页已更新' : '已发布为网页', body, actions });
  m.el.addEventListener('click', async (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (!b) return;
    const act = b.getAttribute('data-act');
    if (act === 'copy') {
      await navigator.clipboard.writeText(url).catch(() => {});
      b.textContent = '已复制 ✓';
    } else if (act === 'open') {
      _openWeb(url);
    } else if (act === 'done') {
      m.close();
    } else if (act === 'unpublish') {
      let text = '已取消发布，链接已失效';
      try {
        await hostedApi('POST', PUBLISH_PATH, { op: 'delete', id }, true);
      } catch (err) {
        text = errText(err);
      }
      const entry = await _publishedEntry();
      delete entry[k];
      for (const [key, v] of Object.entries(entry)) if (v === id) delete entry[key];
      await window.api.kvSet('published', entry).catch(() => {});
      m.close();
      toast(text);
    }
  });
}

/** @param {any} secs */
function _pubTime(secs) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return '';
  return new Date(n * 1000).toLocaleString('zh-CN', { hour12: false });
}

async function publishedPages() {
  let r;
  try {
    r = await hostedApi('POST', PUBLISH_PATH, { op: 'list' }, true);
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  /** @type {any[]} */
  const pages = Array.isArray(r && r.pages) ? r.pages.filter((/** @type {any} */ p) => p && typeof p === 'object') : [];
  const rows = pages.map((p, i) => {
    const views = Math.max(0, Math.floor(Number(p.views) || 0));
    const kb = Math.round((Number(p.size) || 0) / 1024);
    return `<div class="pub-row" data-i="${i}"><div class="pub-text"><b>${esc(p.title)}</b>` +
      `<span>${esc(_pubTime(p.updated_at))} · ${views} 次浏览 · ${kb} KB</span></div>` +
      '<button type="button" class="text-btn" data-act="copy">复制链接</button>' +
      '<button type="button" class="text-btn" data-act="open">打开</button>' +
      '<button type="button" class="text-btn" data-act="del">删除</button></div>';
  }).join('');
  const body = pages.length ? `<div class="pub-list">${rows}</div>`
    : '<p class="pub-empty">还没有发布过网页。打开一篇文档，点 文件 → 发布 → 发布为网页。</p>';
  const m = openModal({ title: '已发布的网页', body });
  m.el.addEventListener('click', async (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    const row = b && b.closest('.pub-row');
    if (!b || !row) return;
    const page = pages[Number(row.getAttribute('data-i'))];
    if (!page) return;
    const act = b.getAttribute('data-act');
    const url = typeof page.url === 'string' ? page.url : '';
    if (act === 'copy') {
      await navigator.clipboard.writeText(url).catch(() => {});
      toast('已复制链接');
    } else if (act === 'open') {
      _openWeb(url);
    } else if (act === 'del') {
      const id = String(page.id);
      try {
        await hostedApi('POST', PUBLISH_PATH, { op: 'delete', id }, true);
      } catch (err) {
        toast(errText(err), 4000);
        return;
      }
      // A page listed twice goes from the list, and no document keeps the dead id.
      for (const el of Array.from(m.el.querySelectorAll('.pub-row'))) {
        const p = pages[Number(el.getAttribute('data-i'))];
        if (p && String(p.id) === id) el.remove();
      }
      await _forgetPublished(id).catch(() => {});
      toast('已删除，链接已失效');
    }
  });
}

/**
 * The QR code of a text as SVG markup; "" without the QR library.
 * @param {string} text @param {number} size
 */
function qrSVG(text, size) {
  const q = /** @type {any} */ (window).qrcode;
  if (typeof q !== 'function') return '';
  if (q.stringToBytesFuncs && q.stringToBytesFuncs['UTF-8']) q.stringToBytes = q.stringToBytesFuncs['UTF-8'];
  const code = q(0, 'M');
  code.addData(String(text || ''));
  code.make();
  const n = code.getModuleCount();
  let d = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) if (code.isDark(r, c)) d += `M${c},${r}h1v1h-1z`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -2 ${n + 4} ${n + 4}" width="${size}" height="${size}" shape-rendering="crispEdges">` +
    `<rect x="-2" y="-2" width="${n + 4}" height="${n + 4}" fill="#fff"/><path fill="#111" d="${d}"/></svg>`;
}

Object.assign(commands, {
  'publish-web': () => publishWeb(),
  'published-pages': () => publishedPages(),
});
