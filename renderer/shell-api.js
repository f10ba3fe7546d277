// @ts-check
// window.api: the page's one way to the core and to its window. Every later script may use it at
// load time. Core commands go through the layer's invoke; events arrive through its listen.

/** The layer's injected page interface (src/platform/page_bridge.js). */
const _M = window.__MIRELO__;

/** Asset-URL prefix: the layer's conversion of the empty path. */
const ASSET = _M.convertFileSrc('');

/** Filters of the open and save dialogs. */
const MD_FILTERS = [
  { name: 'Markdown', extensions: ['md', 'markdown', 'mdown', 'mkd', 'txt'] },
  { name: '所有文件', extensions: ['*'] },
];

/** Page-side listeners by event name, in registration order. @type {Record<string, Function[]>} */
const _local = Object.create(null);

/**
 * Asset URL of a folder, ending in "/".
 * @param {string} dir
 * @returns {string}
 */
function assetDir(dir) {
  const parts = String(dir).split(/[\\/]/);
  const segs = parts.filter((s, i) => i === 0 || s !== '');
  if (/^[A-Za-z]:$/.test(segs[0])) {
    return ASSET + segs.filter((s) => s !== '').map(encodeURIComponent).join('/') + '/';
  }
  const rest = segs.filter((s) => s !== '');
  return ASSET + '%2F' + rest.map(encodeURIComponent).join('/') + '/';
}

/**
 * The folder part of a path; unchanged without a separator, "" when absent.
 * @param {string | null | undefined} p
 */
function dirOf(p) {
  if (p == null) return '';
  const s = String(p);
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i < 0 ? s : s.slice(0, i);
}

/**
 * A document as the core reads it; the bridge fills `baseUrl`. Session records add `draftId`
 * and `scrollTop`.
 * @typedef {object} DocRecord
 * @property {string | null} path @property {string} content @property {string} encoding
 * @property {string} eol @property {boolean} bom @property {number} size @property {number} mtime
 * @property {string} baseUrl @property {string | null} [draftId] @property {number | null} [scrollTop]
 * @property {boolean} [malformed] some bytes are not text and show as U+FFFD
 */

/**
 * Fills a record's baseUrl from its path, in place.
 * @template {{path?: string | null, baseUrl?: string} | null | undefined} T
 * @param {T} rec
 * @returns {T}
 */
function withBase(rec) {
  if (rec && typeof rec.path === 'string' && rec.path) rec.baseUrl = _fileBase(rec.path);
  return rec;
}

/** Folder and name of a path; a bare name lies in no folder (its URL is the root's). */
function _splitPath(/** @type {string} */ s) {
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i < 0 ? ['', s] : [s.slice(0, i), s.slice(i + 1)];
}

/** @param {string | null | undefined} p */
function _fileBase(p) {
  return p ? assetDir(_splitPath(String(p))[0]) : '';
}

/** @param {string | null | undefined} p */
function _assetFile(p) {
  const [dir, name] = _splitPath(String(p ?? ''));
  return assetDir(dir) + encodeURIComponent(name);
}

/**
 * A command of the core. The type check holds its arguments to the core's own table (the build
 * writes it as commands.d.ts), so a name or a kind the dispatcher would refuse fails there first.
 * @template {keyof CommandArgs} K
 * @param {K} cmd @param {CommandCall<K>} call @returns {Promise<any>}
 */
function _invoke(cmd, ...call) {
  const [args, opts] = call;
  return _M.invoke(cmd, args === undefined ? {} : args, opts);
}

/**
 * Runs a page callback so that a failure (a throw or a rejected promise) only reaches the
 * console: one listener, menu row or timer that fails never stops the others.
 * @param {any} fn @param {any[]} args
 */
function runSafely(fn, ...args) {
  if (typeof fn !== 'function') return;
  try {
    const r = fn(...args);
    if (r && typeof r.then === 'function') r.then(undefined, (/** @type {any} */ e) => console.error(e));
  } catch (e) {
    console.error(e);
  }
}

/**
 * @param {{method?: string, url: string, headers?: Record<string, string>, body?: any}} req
 * @returns {Promise<{status: number, headers: Record<string, string>, error?: string, body: Uint8Array}>}
 */
async function _httpRequest(req) {
  const meta = { method: req.method || 'GET', url: req.url, headers: req.headers || {} };
  const b = req.body;
  const body = b instanceof Uint8Array ? b : b == null ? new Uint8Array(0)
    : b instanceof ArrayBuffer ? new Uint8Array(b) : ArrayBuffer.isView(b)
      ? new Uint8Array(b.buffer, b.byteOffset, b.byteLength) : new Uint8Array(b);
  const buf = await _invoke('http_request', body, { headers: { 'x-req': encodeURIComponent(JSON.stringify(meta)) } });
  const bytes = new Uint8Array(buf);
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, false);
  const desc = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n)));
  /** @type {{status: number, headers: Record<string, string>, error?: string, body: Uint8Array}} */
  const out = { status: desc.status, headers: desc.headers || {}, body: bytes.subarray(4 + n) };
  if (typeof desc.error === 'string' && desc.error) out.error = desc.error;
  return out;
}

/** @param {string} title @param {any} e */
function _alertError(title, e) {
  return questionBox({ title, detail: String(e && e.message ? e.message : e), buttons: ['确定'], defaultId: 0, cancelId: 0 });
}

/** @param {string} path @returns {Promise<DocRecord | null>} */
async function _openPath(path) {
  try {
    return withBase(await _invoke('open_path', { path }));
  } catch (e) {
    await _alertError('打开失败', e);
    return null;
  }
}

/**
 * The question a save stopped at; true when the user agrees to write.
 * @param {{question: string, path: string, target?: string}} q
 */
async function _askSave(q) {
  const leaf = _splitPath(String(q.path))[1];
  const ask = q.question === 'link'
    ? { title: `“${leaf}” 在打开之后被换成了链接，要写入它指向的文件吗？`,
      detail: `现在它指向：${q.target || '（无法解析）'}\n写入会改变那个文件的内容。` }
    : { title: `“${leaf}” 是只读文件，仍要保存吗？`, detail: '保存会替换这个只读文件的内容。' };
  const i = await questionBox({ ...ask, buttons: ['仍然保存', '取消'], defaultId: 1, cancelId: 1 });
  return i === 0;
}

/**
 * @param {{filePath?: string | null, content: string, saveAs?: boolean, encoding?: string, eol?: string,
 *   bom?: boolean, manual?: boolean, suggestName?: string}} o
 */
async function _save(o) {
  try {
    let target = o.filePath || null;
    if (!target || o.saveAs) {
      // Cut by code points, so no emoji is split in half.
      const name = Array.from(String(o.suggestName || '未命名').replace(/[\\/:*?"<>|]/g, '_')).slice(0, 60).join('') + '.md';
      const defaultPath = o.filePath || await _invoke('default_save_path', { name });
      const chosen = await _M.dialog.save({ defaultPath, filters: MD_FILTERS });
      if (!chosen) return null;
      const named = /\.[A-Za-z0-9]{1,8}$/.test(chosen) ? chosen : chosen + '.md';
      target = named;
      // The dialog asked about replacing the name it returned, not the one with ".md" added.
      if (named !== chosen && await _invoke('stat_file', { path: named }).catch(() => null)) {
        const leaf = _splitPath(named)[1];
        const i = await questionBox({ title: `“${leaf}” 已存在，要替换它吗？`, detail: '替换后，文件原来的内容将被覆盖。',
          buttons: ['替换', '取消'], defaultId: 1, cancelId: 1 });
        if (i !== 0) return null;
      }
    }
    const args = { filePath: target, content: o.content, encoding: o.encoding, eol: o.eol, bom: o.bom, manual: !!o.manual };
    let res = await _invoke('save_file', { args });
    if (res && typeof res.question === 'string') {
      // Nothing automatic writes through a link swapped in or over a read-only file.
      if (!o.manual || !(await _askSave(res))) return null;
      res = await _invoke('save_file', { args: { ...args, confirmed: true } });
      if (res && typeof res.question === 'string') return null;
    }
    return withBase(res);
  } catch (e) {
    await _alertError('保存失败', e);
    return null;
  }
}

/** @param {string} [startDir] the folder the dialog starts in (else the home folder) */
async function _openDialog(startDir) {
  const picked = await _M.dialog.open({ multiple: true, filters: MD_FILTERS, defaultPath: startDir || '' });
  if (!picked) return [];
  const paths = Array.isArray(picked) ? picked : [picked];
  const docs = [];
  for (const path of paths) {
    try {
      docs.push(withBase(await _invoke('open_path', { path })));
    } catch (e) {
      await _alertError('打开失败', e);
    }
  }
  return docs;
}

/** @param {string} name @param {number} [count] @param {string[]} [names] the unsaved documents' names */
async function _confirmDiscard(name, count, names) {
  const title = name ? `是否保存对 “${name}” 的修改？` : `有 ${count} 个文档的修改尚未保存，是否保存？`;
  const buttons = name ? ['保存', '不保存', '取消'] : ['全部保存', '全部不保存', '取消'];
  const list = !name && Array.isArray(names) ? names.map(String) : [];
  const which = list.length ? `未保存：${list.slice(0, 8).map((n) => `“${n}”`).join('、')}${list.length > 8 ? ` 等 ${list.length} 个` : ''}。` : '';
  const i = await questionBox({ title, detail: which + '如果不保存，你的修改将会丢失。', buttons, defaultId: 0, cancelId: 2 });
  return /** @type {const} */ (['save', 'discard', 'cancel'])[i] || 'cancel';
}

/** @param {any} on */
function _setFullScreen(on) {
  try {
    Promise.resolve(_M.window.setFullscreen(!!on)).catch(() => {});
  } catch {}
}

/** @param {string} path @param {Uint8Array} bytes @param {string} [root] */
function _writeBinary(path, bytes, root) {
  /** @type {Record<string, string>} */
  const headers = { 'x-path': encodeURIComponent(path) };
  if (root) headers['x-root'] = encodeURIComponent(root);
  return _invoke('write_binary', bytes, { headers });
}

/** @param {any} bytes */
async function _bytesOf(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes && typeof bytes.arrayBuffer === 'function') return new Uint8Array(await bytes.arrayBuffer());
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  return new Uint8Array(bytes || []);
}

/** @returns {any} */
function _ui() {
  return /** @type {any} */ (window).ShellUI || null;
}

const _api = {
  fileBase: _fileBase,
  assetFile: _assetFile,
  /** @param {string} name @param {...any} args */
  emitLocal(name, ...args) {
    for (const fn of (_local[name] || []).slice()) runSafely(fn, ...args);
  },
  /** @param {Parameters<typeof questionBox>[0]} o */
  modal: (o) => questionBox(o),
  /** @param {string} title @param {string} [detail] */
  alertBox: (title, detail) => questionBox({ title, detail, buttons: ['确定'], defaultId: 0, cancelId: 0 }),
  invoke: _invoke,
  /** The desktop clipboard's picture as PNG bytes, or null. @returns {Promise<ArrayBuffer | null>} */
  async clipboardImage() {
    const b = await _M.clipboard.readImage();
    return b instanceof ArrayBuffer && b.byteLength ? b : null;
  },
  ready: () => _invoke('app_ready'),
  checkUpdate: () => _invoke('check_update'),
  /** @param {string} name the file name a new document's save would suggest */
  defaultSavePath: (name) => _invoke('default_save_path', { name }),
  /** A document as the core reads it, without the alert of `openPath`. @param {string} path */
  readDocument: (path) => _invoke('open_path', { path }),
  /** @param {string} path @param {string} content */
  writeText: (path, content) => _invoke('write_text', { path, content }),
  /** @param {string} html @param {string} path */
  printPdf: (html, path) => _invoke('print_pdf', { html, path }),
  /** @param {string} path */
  openFolderPath: (path) => _invoke('open_folder_path', { path }),
  /** The layer's save dialog. @param {{defaultPath?: string, filters?: any[]}} o @returns {Promise<string | null>} */
  saveDialog: (o) => _M.dialog.save(o),
  /** @returns {Promise<string | null>} */
  clipboardText: () => _M.clipboard.readText(),
  /** @param {string} text */
  writeClipboardText: (text) => _M.clipboard.writeText(text),
  /** Files dropped on the window, as the layer reports them. @param {(ev: any) => void} fn */
  onDragDrop(fn) {
    if (typeof _M.onDragDrop === 'function') _M.onDragDrop(fn);
  },
  /** The window operations of the title bar. */
  window: Object.freeze({
    minimize: () => _M.window.minimize(),
    toggleMaximize: () => _M.window.toggleMaximize(),
    /** @returns {Promise<boolean>} */
    isMaximized: () => _M.window.isMaximized(),
    startDragging: () => _M.window.startDragging(),
    /** @param {string} edge */
    startResizeDragging: (edge) => _M.window.startResizeDragging(edge),
  }),
  getSettings: () => _invoke('get_settings'),
  /** @param {object} patch */
  setSettings: (patch) => _invoke('set_settings', { patch }),
  async platform() {
    const info = await _invoke('platform_info');
    return { ...info, real: info.platform };
  },
  async startup() {
    const r = await _invoke('startup');
    for (const d of (r && r.docs) || []) withBase(d);
    for (const d of (r && r.sessionDocs) || []) withBase(d);
    return r;
  },
  openDialog: _openDialog,
  /** @param {string} [startDir] the folder the dialog starts in (else the home folder) */
  async openFolderDialog(startDir) {
    const dir = await _M.dialog.open({ directory: true, defaultPath: startDir || '' });
    if (!dir) return null;
    return _invoke('set_folder', { dir: Array.isArray(dir) ? dir[0] : dir });
  },
  /** @param {string} dir */
  readFolder: (dir) => _invoke('read_folder', { dir }),
  /** @param {string} dir */
  setFolder: (dir) => _invoke('set_folder', { dir }),
  openPath: _openPath,
  save: _save,
  confirmDiscard: _confirmDiscard,
  /** @param {{message: string, detail?: string, buttons?: string[], defaultId?: number, cancelId?: number}} o */
  ask: ({ message, detail = '', buttons = ['确定', '取消'], defaultId = 0, cancelId = 1 }) =>
    questionBox({ title: message, detail, buttons, defaultId, cancelId }),
  confirmClose: () => _invoke('exit_app'),
  /** @param {string} t */
  setTitle(t) {
    try {
      Promise.resolve(_M.window.setTitle(t)).catch(() => {});
    } catch {}
  },
  /** @param {string[]} files */
  watchFiles: (files) => _invoke('watch_files', { files }),
  /** @param {string} path */
  recheckFile: (path) => _invoke('recheck_file', { path }),
  /** @param {any} session */
  saveSession: (session) => _invoke('save_session', { session }),
  /** @param {any[]} list */
  draftSave: (list) => _invoke('draft_save', { list }),
  /** @param {string} id */
  draftRemove: (id) => _invoke('draft_remove', { id }),
  /** @param {string[]} [keep] */
  draftClear: (keep) => _invoke('draft_clear', { keep: keep || [] }),
  /** @param {string} file */
  historyList: (file) => _invoke('history_list', { file }),
  /** @param {string} file @param {string | number} id */
  historyRead: (file, id) => _invoke('history_read', { file, id: String(id) }),
  /** @param {string} file @param {string | number} id */
  historyRemove: (file, id) => _invoke('history_remove', { file, id: String(id) }),
  /** @param {string} file @param {string} content */
  historySnapshot: (file, content) => _invoke('history_snapshot', { file, content }),
  /** @param {{docPath?: string | null, name?: string, data: any, upload?: boolean}} o */
  async saveImage({ docPath, name, data, upload }) {
    return _invoke('save_image', await _bytesOf(data), {
      headers: {
        'x-name': encodeURIComponent(name || 'image.png'),
        'x-doc': encodeURIComponent(docPath || ''),
        'x-upload': upload ? '1' : '0',
      },
    });
  },
  /** @param {string} file */
  uploadImage: (file) => _invoke('upload_image', { file }),
  /** @param {string} r @param {string | null} [docPath] */
  resolveRef: (r, docPath) => _invoke('resolve_ref', { r, docPath: docPath || null }),
  /**
   * The unused images of a folder; `truncated` on the list says the scan did not read every
   * document.
   * @param {string} root
   * @returns {Promise<Array<{path: string, size: number, named?: boolean}> & {truncated?: boolean}>}
   */
  async unusedImages(root) {
    const r = await _invoke('unused_images', { root });
    const list = Array.isArray(r) ? r : (r && Array.isArray(r.images) ? r.images : []);
    return Object.assign(list.slice(), { truncated: !!(r && r.truncated) });
  },
  /** @param {string[]} files */
  trashFiles: (files) => _invoke('trash_files', { files }),
  /** @param {string} html @param {string | null} [docPath] */
  inlineImages: (html, docPath) => _invoke('inline_images', { html, docPath: docPath || null }),
  /** @param {string} rel */
  async readAsset(rel) {
    const r = await fetch(new URL('../' + rel, location.href).href);
    return r.text();
  },
  /** @param {any} path */
  showInFolder: (path) => (typeof path === 'string' && path ? _invoke('show_in_folder', { path }) : Promise.resolve(null)),
  /** @param {string} url */
  openExternal: (url) => _invoke('open_external', { url }),
  /** @param {string | null} [sub] */
  openUserDir: (sub) => _invoke('open_user_dir', { sub: sub || null }),
  /** @param {any} [_file] */
  pathForFile: (_file) => null,
  /** @param {string} dir */
  listArticles: (dir) => _invoke('list_articles', { dir }),
  /** @param {string} dir @param {CommandArgs['search_folder']['opts']} opts */
  searchFolder: (dir, opts) => _invoke('search_folder', { dir, opts }),
  cancelSearch: () => _invoke('cancel_search', {}),
  /** @param {string} op @param {string} a @param {string | null} [b] */
  fileOp: (op, a, b) => _invoke('file_op', { op, a, b: b === undefined ? null : b }),
  /** @param {string} path @param {boolean} [isDir] */
  fileContext(path, isDir) {
    const ui = _ui();
    if (ui && typeof ui.fileContext === 'function') ui.fileContext(path, isDir);
  },
  httpRequest: _httpRequest,
  /**
   * Local files, each put by a row of requests the core makes on its own (the next only after a
   * 2xx); answers per file {size, sha256, answers} or {error}. The core sends only files of the
   * synced folder `root`, and each call to one server.
   * @param {{path: string, steps: {method: string, url: string, headers?: Record<string, string>}[]}[]} files
   * @param {string} root
   */
  syncUpload: (files, root) => _invoke('sync_upload', { files, root }),
  /** @param {string} root @param {boolean} [full] with what the walk could not see */
  listFiles: (root, full) => _invoke('list_files', full ? { root, full: true } : { root }),
  /** @param {string} path */
  readBinary: (path) => _invoke('read_binary', { path }),
  /** @param {string} path @param {any} bytes @param {string} [root] the synced folder the write must stay in */
  writeBinary: async (path, bytes, root) => _writeBinary(path, await _bytesOf(bytes), root),
  /** @param {string} path */
  statFile: (path) => _invoke('stat_file', { path }),
  /** @param {string} name */
  kvGet: (name) => _invoke('kv_get', { name }),
  /** @param {string} name @param {any} value */
  kvSet: (name, value) => _invoke('kv_set', { name, value }),
  /** @param {object} req */
  aiChat: (req) => _invoke('ai_chat', { req }),
  /** @param {string} id */
  aiStop: (id) => _invoke('ai_stop', { id }),
  /** @param {{baseUrl: string, apiKey?: string | null}} o */
  aiModels: ({ baseUrl, apiKey }) => _invoke('ai_models', { baseUrl, apiKey: apiKey == null ? null : apiKey }),
  menuLabels: () => Promise.resolve(_ui() ? _ui().labels() : []),
  /** @param {number} index @param {number} x @param {number} y */
  popupMenu(index, x, y) {
    if (_ui()) _ui().popup(index, x, y);
  },
  /** @param {string} op */
  editOp(op) {
    if (_ui()) return _ui().editOp(op);
  },
  setFullScreen: _setFullScreen,
  /** @param {string} name @param {Function} fn */
  on(name, fn) {
    (_local[name] || (_local[name] = [])).push(fn);
    _M.listen(name, (/** @type {any} */ payload) => {
      const args = Array.isArray(payload) ? payload.slice() : [payload];
      if (name === 'open-file' && args[0]) withBase(args[0]);
      runSafely(fn, ...args);
    });
  },
};

Object.defineProperty(window, 'api', { value: Object.freeze(_api), enumerable: true, configurable: false, writable: false });

// Window-size tracking: full-screen state for the page, maximised state for the title bar.
_M.window.onResized(async () => {
  let fs = false;
  try { fs = !!(await _M.window.isFullscreen()); } catch {}
  _api.emitLocal('fullscreen', fs);
  let max = false;
  try { max = !!(await _M.window.isMaximized()); } catch {}
  document.body.classList.toggle('maximized', max);
});
