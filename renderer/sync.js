// @ts-check
// Folder sync: the remote stores, the three-way engine, its schedule and the status button.
// Every request goes through the core's http_request; the local side through the core's file
// commands. Nothing the user has may be lost: every deletion goes to a trash, every doubt asks.

/** Files above this size never reach a store. */
const MAX_FILE = 50 * 1024 * 1024;
/** Deletions from this many on ask whatever share of the folder they are. */
const SYNC_MANY_DELETIONS = 50;

/** Shared with the status button. */
const syncState = { running: false, last: 0, error: '', progress: '' };

const _syncEnc = new TextEncoder();

/** @param {Uint8Array | string} data @returns {Uint8Array} */
function _syncBytes(data) {
  return typeof data === 'string' ? _syncEnc.encode(data) : data;
}

/** @param {ArrayBuffer | Uint8Array} bytes */
function hex(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (let i = 0; i < b.length; i++) s += b[i].toString(16).padStart(2, '0');
  return s;
}

/** @param {Uint8Array | string} data */
async function sha256(data) {
  return hex(await crypto.subtle.digest('SHA-256', /** @type {any} */ (_syncBytes(data))));
}

/** @param {Uint8Array | string} key @param {Uint8Array | string} msg @returns {Promise<Uint8Array>} */
async function hmac(key, msg) {
  const k = await crypto.subtle.importKey('raw', /** @type {any} */ (_syncBytes(key)), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await crypto.subtle.sign('HMAC', k, /** @type {any} */ (_syncBytes(msg))));
}

/** @param {string} text */
function b64(text) {
  let bin = '';
  for (const c of _syncEnc.encode(text)) bin += String.fromCharCode(c);
  return btoa(bin);
}

/** @param {...any} parts */
function joinPath(...parts) {
  return parts.filter((p) => p != null && p !== '').map(String).join('/').replace(/\/+/g, '/')
    .replace(/^\//, '').replace(/\/$/, '');
}

/** @param {string} s */
function awsEnc(s) {
  return encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

/** @param {string} p */
function encPath(p) {
  return String(p).split('/').map(awsEnc).join('/');
}

/** @param {Uint8Array} body */
function _syncXml(body) {
  return new DOMParser().parseFromString(new TextDecoder().decode(body), 'application/xml');
}

/** @param {Element | Document} el @param {string} name */
function _syncAll(el, name) {
  return Array.from(el.getElementsByTagNameNS('*', name));
}

/** @param {Element | Document} el @param {string} name */
function _syncText(el, name) {
  const m = _syncAll(el, name)[0];
  return m ? String(m.textContent || '') : '';
}

function localDate() {
  const d = new Date();
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}

/** @param {string | null | undefined} etag @param {number} [mtime] @param {number} [size] */
function tokenOf(etag, mtime, size) {
  const t = String(etag || '').replace(/^W\//, '').replace(/"/g, '');
  if (t) return t;
  if (mtime === undefined) return null;
  return mtime + '-' + size;
}

const _SYNC_HINTS = /** @type {Record<number, string>} */ ({
  401: '用户名或密码不对（坚果云要用“第三方应用密码”）',
  403: '没有权限（检查密钥 / 存储桶权限，或签名方式）',
  404: '地址不存在（检查服务器地址 / 存储桶名称）',
  405: '服务器不允许这个操作',
  507: '网盘空间不足',
});

/** @param {{status: number, body?: Uint8Array}} r @param {string} what */
function httpError(r, what) {
  let msg = what + '失败：' + r.status;
  if (_SYNC_HINTS[r.status]) msg += ' ' + _SYNC_HINTS[r.status];
  else {
    const text = new TextDecoder().decode(r.body || new Uint8Array(0)).replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
    if (text) msg += '（' + text.slice(0, 160) + '）';
  }
  const e = new Error(msg);
  /** @type {any} */ (e).status = r.status;
  return e;
}

/** The remote side changed after it was listed: the job becomes a conflict. */
class SyncChanged extends Error {}

/** @param {{method?: string, url: string, headers?: Record<string, string>, body?: any}} req */
async function http(req) {
  const r = await window.api.httpRequest(req);
  if (!r.status) throw new Error(r.error || '网络连接失败');
  return r;
}

/** A path that a remote store can give but that must never be written locally. @param {string} rel */
function syncBadPath(rel) {
  if (typeof rel !== 'string' || !rel || rel.startsWith('/') || rel.includes('\\')) return true;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(rel)) return true;
  return rel.split('/').some((s) => s === '' || s === '.' || s === '..');
}

/** The one ignore rule of both sides (the core's listing skips the same names). @param {string} rel */
function syncIgnored(rel) {
  return String(rel).split('/').some((s) => s.startsWith('.') || s === 'node_modules' || s === '__pycache__');
}

/** A name of the trash that was not taken yet: "a.md", then "a 2.md", "a 3.md", ... @param {string} p @param {number} n */
function _syncNumbered(p, n) {
  if (n < 2) return p;
  const m = /^(.*?)(\.[^./]+)?$/.exec(p);
  const stem = m ? m[1] : p;
  const ext = m && m[2] ? m[2] : '';
  return stem + ' ' + n + ext;
}

/** @typedef {{size: number, mtime: number, token: string | null, etag?: string}} SyncRemoteEntry */
/** @typedef {{etag?: string | null, absent?: boolean, token?: string | null}} SyncExpect */

class WebDAVStore {
  /** @param {any} c */
  constructor(c) {
    if (!c.url || !String(c.url).trim()) throw new Error('还没有填写 WebDAV 地址');
    this.base = String(c.url).trim().replace(/\/+$/, '') + '/';
    this.root = joinPath(c.remoteDir || '');
    this.auth = 'Basic ' + b64((c.username || '') + ':' + (c.password || ''));
    /** @type {Set<string>} */
    this.known = new Set();
  }

  /** @param {string} rel @param {boolean} [dir] */
  addr(rel, dir) {
    const p = joinPath(this.root, rel);
    return this.base + encPath(p) + (dir && p ? '/' : '');
  }

  /** @param {string} method @param {string} url @param {Record<string, string>} [headers] @param {any} [body] */
  req(method, url, headers = {}, body = null) {
    return http({ method, url, headers: { Authorization: this.auth, ...headers }, body });
  }

  /** @param {string} folder relative to the root */
  async ensureDir(folder) {
    const full = joinPath(this.root, folder);
    if (!full) return;
    const segs = full.split('/');
    for (let i = 1; i <= segs.length; i++) {
      const pre = segs.slice(0, i).join('/');
      if (this.known.has(pre)) continue;
      const url = this.base + encPath(pre) + '/';
      const r = await this.req('MKCOL', url);
      if (![200, 201, 204, 301, 405].includes(r.status)) {
        const p = await this.req('PROPFIND', url, { Depth: '0' });
        if (p.status !== 207 && p.status !== 200) throw httpError(r, '创建文件夹');
      }
      this.known.add(pre);
    }
  }

  /** @param {string} url @param {string} depth */
  propfind(url, depth) {
    const body = '<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/>' +
      '<d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>';
    return this.req('PROPFIND', url, { Depth: depth, 'Content-Type': 'application/xml; charset=utf-8' }, _syncEnc.encode(body));
  }

  /** The decoded path of an href; raw "#" and "?" are part of the name. @param {string} href */
  _hrefPath(href) {
    try {
      const u = new URL(String(href).trim().replace(/[#?]/g, (ch) => encodeURIComponent(ch)), this.base);
      return decodeURIComponent(u.pathname).replace(/\/+$/, '');
    } catch {
      return null;
    }
  }

  /** @param {Element} resp */
  _entry(resp) {
    const size = Number(_syncText(resp, 'getcontentlength'));
    const t = Date.parse(_syncText(resp, 'getlastmodified'));
    const s = Number.isFinite(size) ? size : 0;
    const m = Number.isFinite(t) ? t : 0;
    const etag = _syncText(resp, 'getetag');
    return { size: s, mtime: m, token: tokenOf(etag, m, s), etag: etag || undefined };
  }

  async list() {
    const rootPath = this._hrefPath(this.addr('', true)) || '';
    /** @type {Record<string, SyncRemoteEntry>} */
    const out = {};
    const queue = [''];
    while (queue.length) {
      const folder = /** @type {string} */ (queue.shift());
      const r = await this.propfind(this.addr(folder, true), '1');
      if (r.status === 404 && folder === '') return {};
      // A folder that vanished below the root is not an empty folder.
      if (r.status !== 207) throw httpError(r, '读取远程文件列表');
      for (const resp of _syncAll(_syncXml(r.body), 'response')) {
        const p = this._hrefPath(_syncText(resp, 'href'));
        if (p == null || !p.startsWith(rootPath)) continue;
        const rest = p.slice(rootPath.length);
        if (rest && !rest.startsWith('/')) continue;
        const rel = rest.replace(/^\/+/, '');
        if (!rel || rel === folder || rel.split('/').some((s) => s.startsWith('.'))) continue;
        if (_syncAll(resp, 'collection').length) {
          queue.push(rel);
          this.known.add(joinPath(this.root, rel));
        } else {
          out[rel] = this._entry(resp);
        }
      }
    }
    return out;
  }

  /** @param {string} rel */
  async get(rel) {
    const r = await this.req('GET', this.addr(rel));
    if (r.status !== 200) throw httpError(r, '下载 ' + rel + ' ');
    return r.body;
  }

  /** The file's entry now, null when it is gone. @param {string} rel */
  async stat(rel) {
    const r = await this.propfind(this.addr(rel), '0');
    if (r.status === 404) return null;
    if (r.status !== 207) throw httpError(r, '读取远程文件列表');
    const resp = _syncAll(_syncXml(r.body), 'response')[0];
    return resp ? this._entry(resp) : null;
  }

  /** @param {string} rel @param {Uint8Array} bytes @param {SyncExpect} [expect] */
  async put(rel, bytes, expect) {
    await this.ensureDir(rel.split('/').slice(0, -1).join('/'));
    /** @type {Record<string, string>} */
    const h = { 'Content-Type': 'application/octet-stream' };
    if (expect && expect.absent) h['If-None-Match'] = '*';
    else if (expect && expect.token !== undefined) {
      const now = await this.stat(rel);
      if (!now || now.token !== expect.token) throw new SyncChanged(rel);
      if (now.etag) h['If-Match'] = now.etag;
    }
    const r = await this.req('PUT', this.addr(rel), h, bytes);
    if (r.status === 412) throw new SyncChanged(rel);
    if (![200, 201, 204].includes(r.status)) throw httpError(r, '上传 ' + rel + ' ');
    return tokenOf(r.headers.etag);
  }

  /** @param {string} rel */
  async remove(rel) {
    const trash = joinPath('.mirelo-trash', localDate(), rel);
    await this.ensureDir(trash.split('/').slice(0, -1).join('/'));
    for (let n = 1; n <= 50; n++) {
      const r = await this.req('MOVE', this.addr(rel), { Destination: this.addr(_syncNumbered(trash, n)), Overwrite: 'F' });
      if ([200, 201, 204, 404].includes(r.status)) return;
      if (r.status === 412) continue;
      // Without a copy in the trash the file stays where it is.
      throw new Error('删除 ' + rel + ' 失败：没能移到云端回收站（' + httpError(r, '移动').message + '），文件保留在云端');
    }
    throw new Error('删除 ' + rel + ' 失败：云端回收站里同名文件太多');
  }

  async test() {
    await this.ensureDir('');
    return Object.keys(await this.list()).length;
  }
}

class S3Store {
  /** @param {any} c */
  constructor(c) {
    const need = [c.endpoint, c.bucket, c.accessKey, c.secretKey];
    if (need.some((v) => !v || !String(v).trim())) throw new Error('S3 的 Endpoint、存储桶、Access Key、Secret Key 都要填写');
    let ep = String(c.endpoint).trim();
    if (!/^https?:\/\//i.test(ep)) ep = 'https://' + ep;
    const u = new URL(ep.replace(/\/+$/, ''));
    this.scheme = u.protocol;
    this.endpointHost = u.host;
    this.bucket = String(c.bucket).trim();
    this.accessKey = String(c.accessKey).trim();
    this.secretKey = String(c.secretKey).trim();
    this.region = String(c.region || '').trim() || 'auto';
    this.prefix = joinPath(c.prefix || '');
    this.virtualHost = c.virtualHost === true;
    this.host = this.virtualHost ? this.bucket + '.' + this.endpointHost : this.endpointHost;
    /** @type {() => Date} */
    this.now = () => new Date();
  }

  /** @param {string} rel */
  key(rel) {
    return joinPath(this.prefix, rel);
  }

  /** @param {string} key */
  path(key) {
    return this.virtualHost ? '/' + encPath(key) : '/' + awsEnc(this.bucket) + '/' + encPath(key);
  }

  /**
   * A signed request (Signature Version 4).
   * @param {string} method @param {string} path @param {Record<string, string>} query
   * @param {Record<string, string>} headers @param {Uint8Array | null} body
   */
  async sign(method, path, query, headers, body) {
    const stamp = this.now().toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
    const date = stamp.slice(0, 8);
    const payload = await sha256(body || new Uint8Array(0));
    const q = Object.keys(query).sort().map((k) => awsEnc(k) + '=' + awsEnc(query[k])).join('&');
    /** @type {Record<string, string>} */
    const h = {};
    for (const [k, v] of Object.entries(headers)) h[k.toLowerCase()] = String(v).trim();
    h.host = this.host;
    h['x-amz-content-sha256'] = payload;
    h['x-amz-date'] = stamp;
    const names = Object.keys(h).sort();
    const canonical = [method, path, q, names.map((n) => n + ':' + h[n] + '\n').join(''), names.join(';'), payload].join('\n');
    const scope = date + '/' + this.region + '/s3/aws4_request';
    const toSign = ['AWS4-HMAC-SHA256', stamp, scope, await sha256(canonical)].join('\n');
    let k = await hmac('AWS4' + this.secretKey, date);
    for (const part of [this.region, 's3', 'aws4_request']) k = await hmac(k, part);
    const signature = hex(await hmac(k, toSign));
    /** @type {Record<string, string>} */
    const sent = {};
    for (const n of names) if (n !== 'host') sent[n] = h[n];
    sent.Authorization = 'AWS4-HMAC-SHA256 Credential=' + this.accessKey + '/' + scope + ', SignedHeaders=' +
      names.join(';') + ', Signature=' + signature;
    return { url: this.scheme + '//' + this.host + path + (q ? '?' + q : ''), headers: sent };
  }

  /** @param {string} method @param {string} key @param {{query?: Record<string, string>, headers?: Record<string, string>, body?: Uint8Array | null, root?: boolean}} [o] */
  async send(method, key, o = {}) {
    const path = o.root ? (this.virtualHost ? '/' : '/' + awsEnc(this.bucket) + '/') : this.path(key);
    const s = await this.sign(method, path, o.query || {}, o.headers || {}, o.body || null);
    return http({ method, url: s.url, headers: s.headers, body: o.body || null });
  }

  async list() {
    const lp = this.prefix ? this.prefix + '/' : '';
    /** @type {Record<string, SyncRemoteEntry>} */
    const out = {};
    let token = '';
    for (;;) {
      /** @type {Record<string, string>} */
      const query = { 'list-type': '2', 'max-keys': '1000' };
      if (lp) query.prefix = lp;
      if (token) query['continuation-token'] = token;
      const r = await this.send('GET', '', { query, root: true });
      if (r.status !== 200) throw httpError(r, '读取远程文件列表');
      const doc = _syncXml(r.body);
      for (const c of _syncAll(doc, 'Contents')) {
        const key = _syncText(c, 'Key');
        if (!key.startsWith(lp) || key.endsWith('/')) continue;
        const rel = key.slice(lp.length);
        if (!rel || rel.split('/').some((s) => s.startsWith('.'))) continue;
        const size = Number(_syncText(c, 'Size'));
        const t = Date.parse(_syncText(c, 'LastModified'));
        const s = Number.isFinite(size) ? size : 0;
        const m = Number.isFinite(t) ? t : 0;
        out[rel] = { size: s, mtime: m, token: tokenOf(_syncText(c, 'ETag'), m, s) };
      }
      if (_syncText(doc, 'IsTruncated') !== 'true') break;
      token = _syncText(doc, 'NextContinuationToken');
      if (!token) break;
    }
    return out;
  }

  /** @param {string} rel */
  async get(rel) {
    const r = await this.send('GET', this.key(rel));
    if (r.status !== 200) throw httpError(r, '下载 ' + rel + ' ');
    return r.body;
  }

  /** The object's token now, null when there is none. @param {string} key */
  async head(key) {
    const r = await this.send('HEAD', key);
    if (r.status === 404) return null;
    if (r.status !== 200) throw httpError(r, '读取远程文件列表');
    const size = Number(r.headers['content-length']);
    const t = Date.parse(r.headers['last-modified'] || '');
    return tokenOf(r.headers.etag, Number.isFinite(t) ? t : 0, Number.isFinite(size) ? size : 0);
  }

  /** @param {string} rel @param {Uint8Array} bytes @param {SyncExpect} [expect] */
  async put(rel, bytes, expect) {
    if (expect && (expect.absent || expect.token !== undefined)) {
      const now = await this.head(this.key(rel));
      if (expect.absent ? now !== null : now !== expect.token) throw new SyncChanged(rel);
    }
    const r = await this.send('PUT', this.key(rel), { headers: { 'content-type': 'application/octet-stream' }, body: bytes });
    if (r.status !== 200) throw httpError(r, '上传 ' + rel + ' ');
    return tokenOf(r.headers.etag);
  }

  /** @param {string} rel */
  async remove(rel) {
    const key = this.key(rel);
    const trash = joinPath('.mirelo-trash', localDate(), rel);
    let target = '';
    for (let n = 1; n <= 50 && !target; n++) {
      const k = this.key(_syncNumbered(trash, n));
      if ((await this.head(k)) === null) target = k;
    }
    if (!target) throw new Error('删除 ' + rel + ' 失败：云端回收站里同名文件太多');
    const copy = await this.send('PUT', target, { headers: { 'x-amz-copy-source': '/' + this.bucket + '/' + encPath(key) } });
    // A copy answer can be 200 with an error inside; only a copy result counts.
    const ok = copy.status === 200 && _syncAll(_syncXml(copy.body), 'CopyObjectResult').length > 0;
    if (!ok) {
      if (copy.status === 404) return;
      throw new Error('删除 ' + rel + ' 失败：没能复制到云端回收站（' + httpError(copy, '复制').message + '），文件保留在云端');
    }
    const r = await this.send('DELETE', key);
    if (![200, 204, 404].includes(r.status)) throw httpError(r, '删除 ' + rel + ' ');
  }

  async test() {
    return Object.keys(await this.list()).length;
  }
}

/** @param {any} c */
function cloudDirFor(c) {
  const own = String((c && c.cloudDir) || '').trim().replace(/[/\\]/g, '');
  if (own) return own;
  const segs = String(state.folder || '').split(/[/\\]/).filter(Boolean);
  return segs[segs.length - 1] || '我的笔记';
}

class CloudStore {
  /** @param {any} c */
  constructor(c) {
    this.dir = cloudDirFor(c);
  }

  /** @param {string} method @param {string} op @param {string | null} rel @param {Uint8Array | null} [body] */
  async call(method, op, rel, body = null) {
    const q = 'op=' + op + '&' + (rel == null ? 'dir=' + encodeURIComponent(this.dir) : 'path=' + encodeURIComponent(joinPath(this.dir, rel)));
    const r = await hostedRaw(method, '/api/cloud.php?' + q, { body, auth: true, raw: body != null });
    if (r.status >= 400) {
      let msg = '';
      try { msg = JSON.parse(new TextDecoder().decode(r.body)).error || ''; } catch {}
      throw new Error(msg || '云同步失败（' + r.status + '）');
    }
    return r;
  }

  /** @param {any} r */
  _json(r) {
    try { return JSON.parse(new TextDecoder().decode(r.body)); } catch { return {}; }
  }

  async list() {
    const j = this._json(await this.call('GET', 'list', null));
    /** @type {Record<string, SyncRemoteEntry>} */
    const out = {};
    for (const f of Array.isArray(j.files) ? j.files : []) {
      if (!f || typeof f.path !== 'string') continue;
      if (f.path.split('/').some((/** @type {string} */ s) => s.startsWith('.'))) continue;
      out[f.path] = { size: Number(f.size) || 0, mtime: Number(f.mtime) || 0, token: f.etag == null ? null : String(f.etag) };
    }
    return out;
  }

  /** @param {string} rel */
  async get(rel) {
    return (await this.call('GET', 'get', rel)).body;
  }

  /** @param {string} rel @param {Uint8Array} bytes */
  async put(rel, bytes) {
    const e = this._json(await this.call('PUT', 'put', rel, bytes)).etag;
    return e == null || e === '' ? null : String(e);
  }

  /** @param {string} rel */
  async remove(rel) {
    await this.call('POST', 'del', rel, new Uint8Array(0));
  }

  async test() {
    return Object.keys(await this.list()).length;
  }
}

/** @param {any} c */
function makeStore(c) {
  const p = c && c.provider;
  if (p === 'cloud') return new CloudStore(c);
  if (p === 'webdav') return new WebDAVStore(c);
  if (p === 's3') return new S3Store(c);
  throw new Error('还没有设置同步方式');
}

/** @param {any} c @param {string} folder */
async function syncKey(c, folder) {
  const v = (/** @type {string} */ k) => (c[k] == null ? '' : String(c[k]));
  // The exact folder and the account: two folders or two accounts never share a base.
  const parts = [folder, v('provider'), v('url'), v('username'), v('remoteDir'), v('endpoint'), v('bucket'),
    v('accessKey'), v('prefix'), c.provider === 'cloud' ? cloudDirFor(c) : ''];
  return 'sync-' + (await sha256(parts.join('|'))).slice(0, 24);
}

/** @param {string} folder @param {string} rel */
function localAbs(folder, rel) {
  const sep = folder.includes('\\') ? '\\' : '/';
  return folder.replace(/[\\/]+$/, '') + sep + rel.replace(/\//g, sep);
}

/** @param {number} [at] */
function _syncStamp(at) {
  const d = at ? new Date(at) : new Date();
  const p = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + p(d.getMinutes());
}

/**
 * The conflict copy's path; with `taken`, the first of " 2", " 3", ... that no file has yet.
 * @param {string} rel @param {(p: string) => boolean} [taken] @param {number} [at]
 */
function conflictName(rel, taken, at) {
  const m = /^(.*?)(\.[^./]+)?$/.exec(rel);
  let stem = m ? m[1] : rel;
  let ext = m && m[2] ? m[2] : '';
  if (stem === '' || stem.endsWith('/')) { stem += ext; ext = ''; }
  const head = stem + ' (云端冲突 ' + _syncStamp(at) + ')';
  for (let n = 1; ; n++) {
    const name = head + (n > 1 ? ' ' + n : '') + ext;
    if (!taken || !taken(name.normalize('NFC'))) return name;
  }
}

/** @typedef {{lsize: number, lmtime: number, lhash: string, rtoken: string | null}} SyncBaseEntry */

/**
 * The decision for one path. `l`, `r`, `b` say which sides have it; `lc`, `rc` whether each
 * changed since the base.
 * @param {boolean} l @param {boolean} r @param {boolean} b @param {boolean} lc @param {boolean} rc
 * @returns {'compare' | 'up' | 'down' | 'conflict' | 'same' | 'delRemote' | 'delLocal' | 'gone' | null}
 */
function syncDecide(l, r, b, lc, rc) {
  if (!b) return l && r ? 'compare' : l ? 'up' : r ? 'down' : null;
  if (l && r) return lc && rc ? 'conflict' : lc ? 'up' : rc ? 'down' : 'same';
  if (r) return rc ? 'down' : 'delRemote';
  if (l) return lc ? 'up' : 'delLocal';
  return 'gone';
}

/** Paths of open documents with unsaved changes, in lower case. */
function _syncDirtyPaths() {
  const out = new Set();
  const list = typeof tabs !== 'undefined' && Array.isArray(tabs) ? tabs : [];
  for (const t of list) {
    if (!t || !t.filePath) continue;
    let dirty = !!t.dirty;
    if (!dirty && typeof activeTab !== 'undefined' && t === activeTab && typeof vditorValueOf === 'function') {
      try { dirty = vditorValueOf(t) !== t.saved; } catch {}
    }
    if (dirty) out.add(String(t.filePath).toLowerCase());
  }
  return out;
}

/** @param {string} msg @param {number} [ms] @param {any} [action] */
function _syncToast(msg, ms, action) {
  if (typeof toast === 'function') toast(msg, ms, action);
}

function _syncPrefs() {
  if (typeof commands !== 'undefined' && typeof commands.preferences === 'function') commands.preferences('sync');
  else if (typeof openPreferences === 'function') openPreferences('sync');
}

/** @param {string} s @param {string[]} prefixes */
function _syncUnder(s, prefixes) {
  return prefixes.some((p) => p === '' || s === p || s.startsWith(p + '/'));
}

/** The local listing with what it could not see; an old core gives the bare array. @param {string} folder */
async function _syncLocalListing(folder) {
  const r = await window.api.listFiles(folder, true);
  if (Array.isArray(r)) return { files: r, unlisted: [], blocked: [], truncated: false };
  return {
    files: Array.isArray(r && r.files) ? r.files : [],
    unlisted: Array.isArray(r && r.unlisted) ? r.unlisted.map(String) : [],
    blocked: Array.isArray(r && r.blocked) ? r.blocked.map(String) : [],
    truncated: !!(r && r.truncated),
  };
}

class SyncCancelled extends Error {}

/**
 * One run of the engine.
 * @param {{silent?: boolean}} [opts]
 */
async function runSync(opts = {}) {
  const silent = !!opts.silent;
  const c = (state.settings && state.settings.sync) || {};
  if (!c.provider || c.provider === 'off') {
    if (!silent) { _syncToast('先设置一下同步方式（Mirelo 云 / WebDAV / S3）', 3000); _syncPrefs(); }
    return;
  }
  // The run keeps the folder it started with, whatever the sidebar opens meanwhile.
  const folder = state.folder;
  if (!folder) {
    if (!silent) _syncToast('先打开一个文件夹，同步的是整个文件夹', 3000);
    return;
  }
  if (syncState.running) {
    if (!silent) _syncToast('正在同步中…', 1800);
    return;
  }
  syncState.running = true;
  syncState.error = '';
  _syncDraw('syncing');
  const stats = { up: 0, down: 0, delLocal: 0, delRemote: 0, conflict: 0, skipped: 0, failed: 0 };
  try {
    if (typeof saveAllQuiet === 'function') await saveAllQuiet();
    const store = makeStore(c);
    const key = await syncKey(c, folder);
    const stored = await window.api.kvGet(key);
    /** @type {Record<string, SyncBaseEntry>} */
    const base = stored && stored.files && typeof stored.files === 'object' ? stored.files : {};
    setProgress('读取文件列表…');
    const [local, remoteRaw] = await Promise.all([_syncLocalListing(folder), store.list()]);
    const plan = await _syncPlan(folder, local, remoteRaw, base, stats);
    await _syncGuard(plan, base, local, remoteRaw, silent);
    const files = plan.files;
    let i = 0;
    let relist = false;
    /** @type {string[]} */
    const failures = [];
    const dirty = _syncDirtyPaths();
    for (const job of plan.jobs) {
      setProgress('同步中 ' + (++i) + ' / ' + plan.jobs.length);
      try {
        const missing = await _syncJob(job, { store, folder, files, stats, dirty, plan });
        if (missing) relist = true;
      } catch (e) {
        // One bad file does not stop the others; its old base entry stays.
        stats.failed++;
        failures.push(String(/** @type {any} */ (e)?.message || e));
        if (job.base) files[job.key] = job.base;
        else delete files[job.key];
      }
    }
    if (relist) {
      const again = await store.list().catch(() => null);
      if (again) {
        const byKey = new Map(Object.entries(again).map(([p, e]) => [p.normalize('NFC'), e]));
        for (const [p, e] of Object.entries(files)) {
          const got = byKey.get(p);
          if (e.rtoken == null && got && got.token != null) e.rtoken = got.token;
        }
      }
    }
    await window.api.kvSet(key, { files, time: Date.now() });
    syncState.last = Date.now();
    await window.api.kvSet('sync-last', { time: syncState.last, folder });
    if ((stats.down || stats.delLocal || stats.conflict) && typeof reloadFolder === 'function') {
      try { await reloadFolder(); } catch {}
    }
    _syncReport(stats, silent);
    if (failures.length) {
      syncState.error = stats.failed + ' 个文件失败：' + failures[0];
      _syncDraw('error');
      _syncToast('同步完成，但有 ' + stats.failed + ' 个文件失败：' + failures[0], 6000, { label: '同步设置', run: _syncPrefs });
    } else {
      _syncDraw('ok');
    }
    return stats;
  } catch (e) {
    if (e instanceof SyncCancelled) {
      _syncToast('已取消同步，两边都没有改动', 3000);
      _syncDraw('ok');
    } else {
      syncState.error = String(/** @type {any} */ (e)?.message || e);
      _syncDraw('error');
      _syncToast('同步失败：' + syncState.error, 6000, { label: '同步设置', run: _syncPrefs });
    }
    return undefined;
  } finally {
    syncState.running = false;
    syncState.progress = '';
    _syncDraw();
  }
}

/**
 * @typedef {{kind: string, key: string, lname: string | null, rname: string | null, l: any, r: any,
 *   base: SyncBaseEntry | null, lhash: string | null, error?: any}} SyncJob
 */

/**
 * Decides every path. Paths under what the local listing could not see, unsafe remote names and
 * remote files whose local counterpart is no regular file keep their base entry and are left alone.
 * @param {string} folder @param {any} local @param {Record<string, SyncRemoteEntry>} remoteRaw
 * @param {Record<string, SyncBaseEntry>} base @param {any} stats
 */
async function _syncPlan(folder, local, remoteRaw, base, stats) {
  /** @type {Map<string, any>} */
  const L = new Map();
  for (const f of local.files) {
    if (!f || typeof f.path !== 'string' || syncBadPath(f.path) || syncIgnored(f.path)) continue;
    const k = f.path.normalize('NFC');
    if (!L.has(k)) L.set(k, { name: f.path, size: Number(f.size) || 0, mtime: Number(f.mtime) || 0 });
  }
  /** @type {Map<string, any>} */
  const R = new Map();
  for (const [p, e] of Object.entries(remoteRaw)) {
    if (syncBadPath(p) || syncIgnored(p)) continue;
    const k = p.normalize('NFC');
    if (!R.has(k)) R.set(k, { name: p, ...e });
  }
  const unseen = local.unlisted.map((/** @type {string} */ s) => s.normalize('NFC'));
  const blocked = local.blocked.map((/** @type {string} */ s) => s.normalize('NFC'));
  const localDirs = new Set();
  for (const k of L.keys()) {
    const segs = k.split('/');
    for (let i = 1; i < segs.length; i++) localDirs.add(segs.slice(0, i).join('/'));
  }
  /** @type {Record<string, SyncBaseEntry>} */
  const files = {};
  /** @type {SyncJob[]} */
  const jobs = [];
  const keys = new Set([...L.keys(), ...R.keys(), ...Object.keys(base)]);
  for (const k of keys) {
    const l = L.get(k) || null;
    const r = R.get(k) || null;
    const b = base[k] || null;
    if (!l && !r && !b) continue;
    // What the local listing could not see is neither new nor deleted here.
    const hidden = !l && (_syncUnder(k, unseen) || _syncUnder(k, blocked) || localDirs.has(k));
    if (hidden || syncBadPath(k)) {
      if (b) files[k] = b;
      continue;
    }
    if ((l && l.size > MAX_FILE) || (r && r.size > MAX_FILE)) {
      stats.skipped++;
      if (b) files[k] = b;
      continue;
    }
    let lc = false;
    let lhash = b ? b.lhash : null;
    if (l && b && (l.size !== b.lsize || l.mtime !== b.lmtime)) {
      try {
        lhash = await sha256(new Uint8Array(await window.api.readBinary(localAbs(folder, l.name))));
      } catch (e) {
        jobs.push({ kind: 'fail', key: k, lname: l.name, rname: r && r.name, l, r, base: b, lhash: null, error: e });
        if (b) files[k] = b;
        continue;
      }
      lc = lhash !== b.lhash;
    }
    const rc = !!(r && b && r.token !== b.rtoken);
    const kind = syncDecide(!!l, !!r, !!b, lc, rc);
    if (kind === 'gone' || kind === null) continue;
    if (kind === 'same') {
      files[k] = { ...b, lsize: l.size, lmtime: l.mtime, lhash: /** @type {string} */ (lhash) };
      continue;
    }
    // Until the job is done the old state stands.
    if (b) files[k] = b;
    jobs.push({ kind, key: k, lname: l ? l.name : null, rname: r ? r.name : null, l, r, base: b, lhash });
  }
  return { files, jobs, L, R, created: new Set() };
}

/**
 * Stops a run that would delete many files, or that meets an empty remote where the base knew files.
 * @param {any} plan @param {Record<string, SyncBaseEntry>} base @param {any} local
 * @param {Record<string, SyncRemoteEntry>} remote @param {boolean} silent
 */
async function _syncGuard(plan, base, local, remote, silent) {
  const dl = plan.jobs.filter((/** @type {SyncJob} */ j) => j.kind === 'delLocal').length;
  const dr = plan.jobs.filter((/** @type {SyncJob} */ j) => j.kind === 'delRemote').length;
  const d = dl + dr;
  const t = Math.max(1, Object.keys(base).length);
  const emptySide = d > 0 && (Object.keys(remote).length === 0 || local.files.length === 0);
  const many = (d >= 3 && d / t >= 0.5) || (d >= 10 && d / t > 0.3) || d >= SYNC_MANY_DELETIONS;
  if (!many && !emptySide) return;
  if (silent) throw new Error('这次同步要删除 ' + d + ' 个文件，比例过大，已暂停自动同步。请手动点“立即同步”确认');
  const detail = '本地删除 ' + dl + ' 个（进系统回收站）、云端删除 ' + dr + ' 个（移到云端 .mirelo-trash 文件夹）。\n' +
    '如果你没有删除过这么多文件，可能是同步地址填错了，建议点“取消”检查设置。';
  const i = await window.api.ask({ message: '这次同步要删除 ' + d + ' 个文件，确定继续吗？', detail, buttons: ['继续同步', '取消'], defaultId: 1, cancelId: 1 });
  if (i !== 0) throw new SyncCancelled('cancelled');
}

/**
 * Writes downloaded bytes unless the local file changed after the listing or is open with
 * unsaved changes; answers the written stat, or null when it held back.
 * @param {string} folder @param {string} name @param {any} was the listed local entry, null when there was none
 * @param {Uint8Array} bytes @param {Set<string>} dirty
 */
async function _syncWriteLocal(folder, name, was, bytes, dirty) {
  const abs = localAbs(folder, name);
  if (dirty.has(abs.toLowerCase())) throw new Error(name + ' 正在编辑，还没保存，这次没有下载');
  const now = await window.api.statFile(abs).catch(() => null);
  const same = was ? !!now && now.size === was.size && now.mtime === was.mtime : !now;
  if (!same) throw new SyncChanged(name);
  return window.api.writeBinary(abs, bytes, folder);
}

/** @param {SyncJob} job @param {any} ctx @returns {Promise<boolean>} whether a token is missing */
async function _syncJob(job, ctx) {
  const { store, folder, files, stats, dirty } = ctx;
  const k = job.key;
  const lname = job.lname || job.rname || k;
  const rname = job.rname || job.lname || k;
  if (job.kind === 'fail') throw job.error;
  if (job.kind === 'up') {
    try {
      const bytes = new Uint8Array(await window.api.readBinary(localAbs(folder, lname)));
      const expect = job.r ? { token: job.r.token } : { absent: true };
      const token = await store.put(rname, bytes, expect);
      files[k] = { lsize: job.l.size, lmtime: job.l.mtime, lhash: await sha256(bytes), rtoken: token };
      stats.up++;
      return token == null;
    } catch (e) {
      if (!(e instanceof SyncChanged)) throw e;
      return _syncConflict({ ...job, r: job.r || { token: null } }, ctx);
    }
  }
  if (job.kind === 'down') {
    const bytes = new Uint8Array(await store.get(rname));
    try {
      const st = await _syncWriteLocal(folder, lname, job.l, bytes, dirty);
      files[k] = { lsize: st.size, lmtime: st.mtime, lhash: await sha256(bytes), rtoken: job.r.token };
      stats.down++;
      return false;
    } catch (e) {
      if (!(e instanceof SyncChanged)) throw e;
      const st = await window.api.statFile(localAbs(folder, lname)).catch(() => null);
      if (!st) throw new Error(lname + ' 在同步时变了，下次再同步');
      return _syncConflict({ ...job, l: st }, ctx);
    }
  }
  if (job.kind === 'delRemote') {
    await store.remove(rname);
    delete files[k];
    stats.delRemote++;
    return false;
  }
  if (job.kind === 'delLocal') {
    const abs = localAbs(folder, lname);
    const now = await window.api.statFile(abs).catch(() => null);
    if (now && (now.size !== job.l.size || now.mtime !== job.l.mtime)) throw new Error(lname + ' 在同步时变了，下次再同步');
    if (dirty.has(abs.toLowerCase())) throw new Error(lname + ' 正在编辑，还没保存，这次没有删除');
    const res = await window.api.fileOp('trash', abs, null);
    if (res && typeof res === 'object' && res.error) throw new Error('移到回收站失败：' + res.error);
    delete files[k];
    stats.delLocal++;
    return false;
  }
  return _syncConflict(job, ctx);
}

/**
 * Both sides have the file: equal bytes are only recorded; else the remote version is kept beside
 * it as a conflict copy on both sides and the local one takes the name.
 * @param {SyncJob} job @param {any} ctx
 */
async function _syncConflict(job, ctx) {
  const { store, folder, files, stats, dirty, plan } = ctx;
  const k = job.key;
  const lname = job.lname || job.rname || k;
  const rname = job.rname || job.lname || k;
  let remote = null;
  let missing = false;
  let rtoken = job.r ? job.r.token : null;
  try {
    remote = new Uint8Array(await store.get(rname));
  } catch (e) {
    if (/** @type {any} */ (e)?.status !== 404) throw e;
  }
  const localBytes = new Uint8Array(await window.api.readBinary(localAbs(folder, lname)));
  const lhash = await sha256(localBytes);
  const lst = await window.api.statFile(localAbs(folder, lname));
  if (remote) {
    const rhash = await sha256(remote);
    if (rhash === lhash) {
      if (rtoken == null && store.stat) rtoken = (await store.stat(rname))?.token ?? null;
      files[k] = { lsize: lst.size, lmtime: lst.mtime, lhash, rtoken };
      return rtoken == null;
    }
    const taken = (/** @type {string} */ p) => plan.L.has(p) || plan.R.has(p) || plan.created.has(p);
    const copy = conflictName(lname, taken);
    plan.created.add(copy.normalize('NFC'));
    const st = await _syncWriteLocal(folder, copy, null, remote, dirty);
    const ct = await store.put(copy, remote, { absent: true });
    files[copy.normalize('NFC')] = { lsize: st.size, lmtime: st.mtime, lhash: await sha256(remote), rtoken: ct };
    stats.conflict++;
    missing = ct == null;
  }
  const token = await store.put(rname, localBytes);
  files[k] = { lsize: lst.size, lmtime: lst.mtime, lhash, rtoken: token };
  return token == null || missing;
}

/** @param {any} stats @param {boolean} silent */
function _syncReport(stats, silent) {
  if (stats.conflict) {
    _syncToast('同步完成。有 ' + stats.conflict + ' 个文件两边都改过，云端版本已另存为“(云端冲突 …)”副本，请对比后合并', 8000);
    return;
  }
  const parts = [];
  if (stats.up) parts.push('上传 ' + stats.up);
  if (stats.down) parts.push('下载 ' + stats.down);
  if (stats.delRemote) parts.push('云端删除 ' + stats.delRemote);
  if (stats.delLocal) parts.push('本地删除 ' + stats.delLocal);
  if (stats.skipped) parts.push('跳过 ' + stats.skipped + ' 个超过 50 MB 的文件');
  if (stats.failed) parts.push(stats.failed + ' 个文件失败');
  if (!silent || parts.length) {
    _syncToast(parts.length ? '同步完成：' + parts.join('，') : '同步完成，两边已经一致', silent ? 2500 : 3000);
  }
}

// ---- status, schedule and test

const _SYNC_LABELS = /** @type {Record<string, string>} */ ({ s3: 'S3 存储桶', cloud: 'Mirelo 云', webdav: 'WebDAV' });
/** @type {any} */
let _syncTimer = null;
/** @type {any} */
let _syncSaveTimer = null;

function _syncOff() {
  const c = state.settings && state.settings.sync;
  return !c || !c.provider || c.provider === 'off';
}

/** @param {number} [at] */
function fmtAgo(at = syncState.last) {
  if (!at) return '还没有同步过';
  const s = Math.round((Date.now() - at) / 1000);
  if (s < 60) return '刚刚同步';
  if (s < 3600) return Math.round(s / 60) + ' 分钟前同步';
  return new Date(at).toLocaleString('zh-CN', { hour12: false });
}

/** @param {string} [kind] */
function _syncDraw(kind) {
  const b = document.getElementById('btn-sync');
  if (!b) return;
  const off = _syncOff();
  b.classList.toggle('off', off);
  if (kind) {
    b.classList.remove('syncing', 'ok', 'error');
    b.classList.add(kind);
  }
  let tip;
  if (off) tip = '同步：未设置（点击设置 Mirelo 云 / WebDAV / S3 同步）';
  else if (syncState.running) tip = syncState.progress || '同步中…';
  else if (syncState.error) tip = '上次同步失败：' + syncState.error + '\n点击重试';
  else tip = fmtAgo() + '\n点击立即同步，右键更多选项';
  b.title = tip;
}

/** Redraws the button; a kind replaces the status class. @param {string} [kind] */
function renderSyncStatus(kind) {
  _syncDraw(kind);
}

/** (Re)starts the automatic schedule from the current settings. */
function scheduleAutoSync() {
  _syncSchedule();
}

/** @param {string} text */
function setProgress(text) {
  syncState.progress = text;
  _syncDraw(syncState.running ? 'syncing' : undefined);
}

function _syncAutoOn() {
  const c = state.settings && state.settings.sync;
  return !!c && c.auto === true && !!c.provider && c.provider !== 'off';
}

function _syncSchedule() {
  if (_syncTimer) clearInterval(_syncTimer);
  _syncTimer = null;
  if (!_syncAutoOn()) return;
  const n = Number(state.settings.sync.interval);
  const minutes = Math.max(2, n || 10);
  _syncTimer = setInterval(() => {
    if (document.hidden) return;
    runSync({ silent: true });
  }, minutes * 60000);
}

function syncAfterSave() {
  if (_syncSaveTimer) clearTimeout(_syncSaveTimer);
  _syncSaveTimer = setTimeout(() => {
    _syncSaveTimer = null;
    if (_syncAutoOn()) runSync({ silent: true });
  }, 30000);
}

async function testSync() {
  try {
    const n = await makeStore((state.settings && state.settings.sync) || {}).test();
    return { ok: true, msg: '连接成功 ✓ 远程目录里有 ' + n + ' 个文件' };
  } catch (e) {
    return { ok: false, msg: String(/** @type {any} */ (e)?.message || e) };
  }
}

/** @param {number} x @param {number} y */
function _syncMenu(x, y) {
  if (typeof closeCtx === 'function') closeCtx();
  const c = (state.settings && state.settings.sync) || {};
  let info = esc(fmtAgo());
  if (state.folder) info += '<br>' + esc(basename(state.folder)) + ' ⇄ ' + esc(_SYNC_LABELS[c.provider] || '');
  const items = [
    { info },
    '-',
    { text: '立即同步', run: () => runSync() },
    { text: '同步设置…', run: _syncPrefs },
    { text: '打开云端回收站说明', run: _syncTrashNote },
  ];
  if (typeof ctxMenu === 'undefined' || typeof renderItems !== 'function') return;
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  ctxMenu.style.left = '0px';
  ctxMenu.style.top = '0px';
  placeMenu(ctxMenu, x, y - 160);
}

function _syncTrashNote() {
  const text = '同步时删除的文件不会直接删掉，而是移到远程目录下的 .mirelo-trash 文件夹（按日期分组），需要时可以用网盘客户端找回。';
  if (typeof window.api.alertBox === 'function') window.api.alertBox('云端回收站', text);
  else _syncToast('删除的文件在远程目录的 .mirelo-trash 文件夹里', 3000);
}

commands['sync-now'] = () => runSync();
if (!commands['sync-settings']) commands['sync-settings'] = _syncPrefs;
/** @type {any} */ (window).onDocSaved = syncAfterSave;

{
  const b = document.getElementById('btn-sync');
  if (b) {
    b.addEventListener('click', () => {
      if (_syncOff()) _syncPrefs();
      else runSync();
    });
    b.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      _syncMenu(e.clientX, e.clientY);
    });
  }
}

(async () => {
  for (let i = 0; i < 50 && !state.settings; i++) await new Promise((r) => setTimeout(r, 100));
  try {
    const last = await window.api.kvGet('sync-last');
    if (last && last.folder === state.folder && Number(last.time)) syncState.last = Number(last.time);
  } catch {}
  _syncDraw('ok');
  _syncSchedule();
  if (_syncAutoOn() && state.folder) setTimeout(() => runSync({ silent: true }), 8000);
})();
