// @ts-check
// The remote stores of folder sync: WebDAV, S3-compatible (signed here) and the hosted store,
// one interface for the engine. Every request goes through the core's http_request.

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

/** A remote walk goes as deep and as far as the core's listing of the local folder. */
const SYNC_MAX_DEPTH = 20;
const SYNC_MAX_ENTRIES = 20000;
/** Remote folders asked for ahead of the one being read. */
const SYNC_LIST_AHEAD = 5;

/**
 * An XML answer of a store. Document type definitions are refused unread: their entities can
 * grow a few bytes into gigabytes. An answer that is no well-formed XML is refused too, since
 * the part read before the error would look like a whole listing.
 * @param {Uint8Array} body @param {string} what
 */
function _syncXml(body, what) {
  const text = new TextDecoder().decode(body);
  if (/<!(DOCTYPE|ENTITY)/i.test(text)) {
    throw new Error(what + '失败：服务器的回答带有文档类型定义（DOCTYPE），为了安全没有读取');
  }
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) throw new Error(what + '失败：服务器的回答不是有效的 XML');
  return doc;
}

/** Whether `rel` is one of `prefixes` or lies below one ("" stands for everything). @param {string} rel @param {string[]} prefixes */
function _syncBelow(rel, prefixes) {
  return prefixes.some((p) => p === '' || rel === p || rel.startsWith(p + '/'));
}

/** Whether text `a` sorts after `b` by UTF-8 bytes, the order S3 lists keys in. @param {string} a @param {string} b */
function _syncBytesAfter(a, b) {
  const x = _syncEnc.encode(a);
  const y = _syncEnc.encode(b);
  for (let i = 0; i < x.length && i < y.length; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return x.length > y.length;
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

/** Answers by which a server says it takes no upload by a hidden name and a move. */
const _SYNC_NO_MOVE = [400, 403, 405, 409, 501, 502];

class WebDAVStore {
  /** @param {any} c */
  constructor(c) {
    if (!c.url || !String(c.url).trim()) throw new Error('还没有填写 WebDAV 地址');
    this.base = String(c.url).trim().replace(/\/+$/, '') + '/';
    this.root = joinPath(c.remoteDir || '');
    this.auth = 'Basic ' + b64((c.username || '') + ':' + (c.password || ''));
    /** @type {Set<string>} */
    this.known = new Set();
    /** Folders being made now, by path. @type {Map<string, Promise<void>>} */
    this.making = new Map();
    /** Set once the server refused the upload by a hidden name and a move. */
    this.noMove = false;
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
      // Uploads side by side into one new folder make it once; a failure is tried again later.
      let making = this.making.get(pre);
      if (!making) {
        making = this._makeDir(pre).finally(() => this.making.delete(pre));
        this.making.set(pre, making);
      }
      await making;
    }
  }

  /** @param {string} pre */
  async _makeDir(pre) {
    const url = this.base + encPath(pre) + '/';
    const r = await this.req('MKCOL', url);
    if (![200, 201, 204, 301, 405].includes(r.status)) {
      const p = await this.req('PROPFIND', url, { Depth: '0' });
      if (p.status !== 207 && p.status !== 200) throw httpError(r, '创建文件夹');
    }
    this.known.add(pre);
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

  /**
   * Breadth first from the root. Each folder is listed once, however often listings name it (a
   * server whose folders name each other would never end); folders deeper than the local
   * listing goes, and any folder met after as many entries as it takes, stay unlisted and are
   * named in `unseen`, so that nothing under them counts as deleted.
   */
  async list() {
    const rootPath = this._hrefPath(this.addr('', true)) || '';
    /** @type {Record<string, SyncRemoteEntry>} */
    const out = {};
    /** @type {string[]} */
    const unseen = [];
    this.unseen = unseen;
    const queue = [''];
    const named = new Set(['']);
    // A folder as it is addressed: joined paths collapse runs of "/".
    const here = (/** @type {string} */ f) => joinPath(f).normalize('NFC');
    let entries = 0;
    // The next few folders are asked for while one is read; their answers are taken in the
    // queue's order, so the listing is the one a walk one folder at a time gives.
    /** @type {Map<string, Promise<any>>} */
    const asked = new Map();
    const ask = (/** @type {string} */ f) => {
      if (!asked.has(f)) {
        const p = this.propfind(this.addr(f, true), '1');
        p.catch(() => {});
        asked.set(f, p);
      }
      return /** @type {Promise<any>} */ (asked.get(f));
    };
    while (queue.length) {
      const folder = /** @type {string} */ (queue.shift());
      if (entries > SYNC_MAX_ENTRIES) { unseen.push(folder); continue; }
      for (const f of queue.slice(0, SYNC_LIST_AHEAD)) ask(f);
      const r = await ask(folder);
      asked.delete(folder);
      if (r.status === 404 && folder === '') return {};
      // A folder that vanished below the root is not an empty folder.
      if (r.status !== 207) throw httpError(r, '读取远程文件列表');
      for (const resp of _syncAll(_syncXml(r.body, '读取远程文件列表'), 'response')) {
        const p = this._hrefPath(_syncText(resp, 'href'));
        if (p == null || !p.startsWith(rootPath)) continue;
        const rest = p.slice(rootPath.length);
        if (rest && !rest.startsWith('/')) continue;
        const rel = rest.replace(/^\/+/, '');
        if (!rel || here(rel) === here(folder) || rel.split('/').some((s) => s.startsWith('.'))) continue;
        const segs = rel.split('/');
        if (_syncAll(resp, 'collection').length) {
          const k = here(rel);
          if (named.has(k)) continue;
          named.add(k);
          entries++;
          if (k.split('/').length > SYNC_MAX_DEPTH) { unseen.push(rel); continue; }
          queue.push(rel);
          this.known.add(joinPath(this.root, rel));
        } else if (segs.length > SYNC_MAX_DEPTH + 1) {
          unseen.push(segs.slice(0, SYNC_MAX_DEPTH + 1).join('/'));
        } else {
          if (!(rel in out)) entries++;
          out[rel] = this._entry(resp);
        }
      }
    }
    return out;
  }

  /** Whether the last listing left `rel` unread. @param {string} rel */
  unlisted(rel) {
    return _syncBelow(String(rel).normalize('NFC'), (this.unseen || []).map((s) => s.normalize('NFC')));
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
    const resp = _syncAll(_syncXml(r.body, '读取远程文件列表'), 'response')[0];
    return resp ? this._entry(resp) : null;
  }

  /**
   * Uploads under a hidden name beside the file, then moves it into place: a server that keeps
   * what it got of a cut upload (a dropped connection, a killed run) then never shows a cut file
   * under the real name to another device or to the next run. A server without MOVE gets the
   * file directly, as the only way left.
   * @param {string} rel @param {Uint8Array} bytes @param {SyncExpect} [expect]
   */
  async put(rel, bytes, expect) {
    await this.ensureDir(rel.split('/').slice(0, -1).join('/'));
    if (!this.noMove) {
      const part = this._part(rel);
      const up = await this.req('PUT', this.addr(part), { 'Content-Type': 'application/octet-stream' }, bytes);
      if ([200, 201, 204].includes(up.status)) {
        // A changed file is looked at once its bytes are up, just before it is moved into place.
        const stale = !!expect && !expect.absent && expect.token !== undefined &&
          (await this.stat(rel))?.token !== expect.token;
        const mv = stale ? null : await this.req('MOVE', this.addr(part),
          { Destination: this.addr(rel), Overwrite: expect && expect.absent ? 'F' : 'T' });
        const moved = await this._afterMove(rel, up, mv);
        if (moved) return moved.token;
      } else if (_SYNC_NO_MOVE.includes(up.status)) {
        this.noMove = true;
      }
      // Any other failure: the direct upload below answers for itself, as it always did.
    }
    return this._putDirect(rel, bytes, expect);
  }

  /**
   * The end of an upload by the hidden name: the moved file's token, else null where the upload
   * goes straight under the file's name instead. No move at all (null) means the remote file
   * changed after the listing.
   * @param {string} rel @param {any} up @param {any} mv
   * @returns {Promise<{token: string | null} | null>}
   */
  async _afterMove(rel, up, mv) {
    // A rename keeps the file's tag on most servers; a wrong guess costs one comparison in the
    // next run, never a silent download.
    if (mv && [200, 201, 204].includes(mv.status)) return { token: tokenOf(mv.headers.etag || up.headers.etag) };
    await this.req('DELETE', this.addr(this._part(rel))).catch(() => null);
    if (!mv || mv.status === 412) throw new SyncChanged(rel);
    if (_SYNC_NO_MOVE.includes(mv.status)) this.noMove = true;
    return null;
  }

  /** The hidden name an upload goes to first. @param {string} rel */
  _part(rel) {
    const segs = rel.split('/');
    return segs.slice(0, -1).concat('.' + segs[segs.length - 1] + '.mirelo-part').join('/');
  }

  /**
   * `put` of local files whose bytes the core reads, sends to the hidden name and moves into
   * place, all in one call; answers per file {token, hash} (the hash of the bytes sent) or
   * {error}. Where a check must come between the upload and the move, or the server takes no
   * moves, the bytes go through `put` as ever.
   * @param {{rel: string, abs: string, expect?: SyncExpect}[]} items
   * @param {string} root the synced folder, which holds every `abs`
   * @returns {Promise<({token: string | null, hash: string} | {error: any})[]>}
   */
  async putFiles(items, root) {
    const settle = (/** @type {Promise<{token: string | null, hash: string}>} */ p) =>
      p.then((v) => v, (error) => ({ error }));
    const checked = (/** @type {SyncExpect | undefined} */ e) => !!e && !e.absent && e.token !== undefined;
    const fast = items.filter((it) => !this.noMove && !checked(it.expect) && typeof window.api.syncUpload === 'function');
    const dirs = [...new Set(fast.map((it) => it.rel.split('/').slice(0, -1).join('/')))];
    const made = await Promise.all(dirs.map((d) => this.ensureDir(d).then(() => null, (e) => e)));
    const dirError = new Map(dirs.map((d, i) => [d, made[i]]));
    const sendable = fast.filter((it) => !dirError.get(it.rel.split('/').slice(0, -1).join('/')));
    const auth = { Authorization: this.auth };
    /** @type {any[]} */
    let answers = [];
    if (sendable.length) {
      answers = await window.api.syncUpload(sendable.map((it) => {
        const part = this._part(it.rel);
        return {
          path: it.abs,
          steps: [
            { method: 'PUT', url: this.addr(part), headers: { ...auth, 'Content-Type': 'application/octet-stream' } },
            { method: 'MOVE', url: this.addr(part), headers: { ...auth, Destination: this.addr(it.rel), Overwrite: it.expect && it.expect.absent ? 'F' : 'T' } },
          ],
        };
      }), root);
    }
    return Promise.all(items.map((it) => {
      const d = dirError.get(it.rel.split('/').slice(0, -1).join('/'));
      if (d) return { error: d };
      const j = sendable.indexOf(it);
      if (j < 0) return settle(this._putRead(it.rel, it.abs, it.expect));
      return settle(this._afterUpload(it.rel, it.abs, it.expect, answers[j]));
    }));
  }

  /**
   * What the core's row of requests for one file came to, with the fallbacks of `put`.
   * @param {string} rel @param {string} abs @param {SyncExpect | undefined} expect @param {any} r
   */
  async _afterUpload(rel, abs, expect, r) {
    if (!r || r.error) throw new Error(String((r && r.error) || '上传 ' + rel + ' 失败'));
    const [up, mv] = r.answers;
    if (!up.status) throw new Error(up.error || '网络连接失败');
    if (![200, 201, 204].includes(up.status)) {
      if (_SYNC_NO_MOVE.includes(up.status)) this.noMove = true;
      return this._putRead(rel, abs, expect, true);
    }
    if (!mv.status) throw new Error(mv.error || '网络连接失败');
    const moved = await this._afterMove(rel, up, mv);
    if (moved) return { token: moved.token, hash: String(r.sha256) };
    return this._putRead(rel, abs, expect, true);
  }

  /** @param {string} rel @param {string} abs @param {SyncExpect} [expect] @param {boolean} [direct] */
  async _putRead(rel, abs, expect, direct) {
    const bytes = new Uint8Array(await window.api.readBinary(abs));
    const token = direct ? await this._putDirect(rel, bytes, expect) : await this.put(rel, bytes, expect);
    return { token, hash: await sha256(bytes) };
  }

  /** Straight under the file's name, with the checks the expectation asks for. @param {string} rel @param {Uint8Array} bytes @param {SyncExpect} [expect] */
  async _putDirect(rel, bytes, expect) {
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

  /**
   * Page by page. A page that names a continuation token already used, or that brings no key
   * not seen before, would start the same pages over: the run ends with an error instead.
   * After as many entries as the local listing takes no further page is read; `after` then
   * holds the last key read, and keys beyond it count as unseen.
   */
  async list() {
    const lp = this.prefix ? this.prefix + '/' : '';
    /** @type {Record<string, SyncRemoteEntry>} */
    const out = {};
    /** @type {string[]} */
    const unseen = [];
    this.unseen = unseen;
    /** @type {string | null} */
    this.after = null;
    const tokens = new Set();
    const keys = new Set();
    let last = '';
    let token = '';
    for (;;) {
      /** @type {Record<string, string>} */
      const query = { 'list-type': '2', 'max-keys': '1000' };
      if (lp) query.prefix = lp;
      if (token) query['continuation-token'] = token;
      const r = await this.send('GET', '', { query, root: true });
      if (r.status !== 200) throw httpError(r, '读取远程文件列表');
      const doc = _syncXml(r.body, '读取远程文件列表');
      let fresh = 0;
      for (const c of _syncAll(doc, 'Contents')) {
        const key = _syncText(c, 'Key');
        if (!keys.has(key)) { keys.add(key); fresh++; }
        if (_syncBytesAfter(key, last)) last = key;
        if (!key.startsWith(lp) || key.endsWith('/')) continue;
        const rel = key.slice(lp.length);
        if (!rel || rel.split('/').some((s) => s.startsWith('.'))) continue;
        const segs = rel.split('/');
        if (segs.length > SYNC_MAX_DEPTH + 1) { unseen.push(segs.slice(0, SYNC_MAX_DEPTH + 1).join('/')); continue; }
        const size = Number(_syncText(c, 'Size'));
        const t = Date.parse(_syncText(c, 'LastModified'));
        const s = Number.isFinite(size) ? size : 0;
        const m = Number.isFinite(t) ? t : 0;
        out[rel] = { size: s, mtime: m, token: tokenOf(_syncText(c, 'ETag'), m, s) };
      }
      if (_syncText(doc, 'IsTruncated') !== 'true') break;
      const next = _syncText(doc, 'NextContinuationToken');
      if (!next) throw new Error('读取远程文件列表失败：列表还没完，服务器却没有给出下一页的位置');
      if (next === token || tokens.has(next)) throw new Error('读取远程文件列表失败：服务器又给出了用过的下一页位置，列表读不完');
      if (!fresh) throw new Error('读取远程文件列表失败：服务器给的一页里没有新的文件，列表读不完');
      tokens.add(next);
      token = next;
      if (keys.size > SYNC_MAX_ENTRIES) { this.after = last; break; }
    }
    return out;
  }

  /** Whether the last listing left `rel` unread. @param {string} rel */
  unlisted(rel) {
    if (this.after != null && _syncBytesAfter(this.key(rel), this.after)) return true;
    return _syncBelow(String(rel).normalize('NFC'), (this.unseen || []).map((s) => s.normalize('NFC')));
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
    let ok = false;
    try {
      ok = copy.status === 200 && _syncAll(_syncXml(copy.body, '复制'), 'CopyObjectResult').length > 0;
    } catch {}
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

  /** The hosted listing is one answer, read whole. @param {string} _rel */
  unlisted(_rel) {
    return false;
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
