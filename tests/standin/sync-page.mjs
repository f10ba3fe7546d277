// The page's sync script as it runs in the web view, loaded with the page's real scripts in jsdom,
// over a stand-in of the core: http_request performs the same request with node's HTTP client
// (loopback only; names under "localhost" go to 127.0.0.1), and the file commands work on a real
// folder with the core's rules (the listing's full form, guarded writes, a trash folder).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { loadPage, RECORD_TOASTS } from '../page/lib/page.mjs';

function frame(meta, body) {
  const m = Buffer.from(JSON.stringify(meta));
  const out = new Uint8Array(4 + m.length + body.length);
  new DataView(out.buffer).setUint32(0, m.length, false);
  out.set(m, 4);
  out.set(body, 4 + m.length);
  return out.buffer;
}

/** The core's http_request, by node's client. */
export function httpRequest(meta, body) {
  return new Promise((resolve) => {
    const u = new URL(meta.url);
    if (u.hostname !== '127.0.0.1' && u.hostname !== 'localhost' && !u.hostname.endsWith('.localhost')) {
      return resolve(frame({ status: 0, headers: {}, error: '只连本机' }, new Uint8Array(0)));
    }
    const headers = { ...meta.headers, Host: u.host };
    if (body.length || !['GET', 'HEAD', 'DELETE'].includes(meta.method)) headers['Content-Length'] = String(body.length);
    const req = http.request({ host: '127.0.0.1', port: u.port || 80, method: meta.method, path: u.pathname + u.search, headers }, (res) => {
      const parts = [];
      res.on('data', (c) => parts.push(c));
      res.on('end', () => {
        const h = {};
        for (const [k, v] of Object.entries(res.headers)) h[k.toLowerCase()] = Array.isArray(v) ? v.join(', ') : String(v);
        resolve(frame({ status: res.statusCode, headers: h, error: '' }, Buffer.concat(parts)));
      });
      res.on('error', (e) => resolve(frame({ status: 0, headers: {}, error: '连接中断：' + e.message }, new Uint8Array(0))));
    });
    req.setTimeout(20000, () => req.destroy(new Error('超时')));
    req.on('error', (e) => resolve(frame({ status: 0, headers: {}, error: '网络错误：' + e.message }, new Uint8Array(0))));
    req.end(Buffer.from(body));
  });
}

function ignored(name) {
  return name.startsWith('.') || name === 'node_modules' || name === '__pycache__';
}

/** The core's list_files in its full form. */
export function listFull(root) {
  const out = { files: [], unlisted: [], blocked: [], truncated: false };
  const walk = (dir, prefix, depth) => {
    if (depth > 20 || out.files.length > 20000) { out.truncated = true; out.unlisted.push(prefix); return; }
    let entries;
    try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch { out.unlisted.push(prefix); return; }
    for (const e of entries) {
      if (ignored(e.name)) continue;
      const rel = prefix ? prefix + '/' + e.name : e.name;
      const full = path.join(dir, e.name);
      if (e.isFile()) {
        const st = fs.lstatSync(full);
        out.files.push({ path: rel, size: st.size, mtime: Math.floor(st.mtimeMs) });
      } else if (e.isDirectory()) walk(full, rel, depth + 1);
      else out.blocked.push(rel);
    }
  };
  try { if (fs.statSync(root).isDirectory()) walk(root, '', 0); } catch {}
  return out;
}

function statOf(p) {
  try {
    const st = fs.statSync(p);
    return st.isFile() ? { size: st.size, mtime: Math.floor(st.mtimeMs) } : null;
  } catch { return null; }
}

/** The core's refusal of a sync write that would leave the folder's own tree. */
function refusal(root, p) {
  const base = root.replace(/\/+$/, '') + '/';
  if (!p.startsWith(base)) return '写入位置不在同步文件夹里';
  let cur = base.slice(0, -1);
  const segs = p.slice(base.length).split('/');
  for (let i = 0; i < segs.length; i++) {
    if (!segs[i] || segs[i] === '.' || segs[i] === '..') return '写入位置不对';
    cur += '/' + segs[i];
    let st;
    try { st = fs.lstatSync(cur); } catch { return ''; }
    if (st.isSymbolicLink()) return '不能通过符号链接写入';
    if (i === segs.length - 1) return st.isFile() ? '' : '目标不是普通文件';
    if (!st.isDirectory()) return '不是文件夹';
  }
  return '';
}

/**
 * The page with its sync script over a real folder. `hooks` may replace a command's handler
 * (to inject local faults); `answers` are the replies to the page's questions, in order.
 */
export function syncPage({ folder, sync, hooks = {}, answers = [] } = {}) {
  const kv = new Map();
  const trash = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-trash-'));
  const asked = [];
  const handlers = {
    http_request: (body, opts) => {
      const meta = JSON.parse(decodeURIComponent(opts.headers['x-req']));
      return httpRequest(meta, new Uint8Array(body));
    },
    // The core reads each file and makes its row of requests itself, each after a 2xx.
    sync_upload: async (a) => {
      const out = [];
      for (const f of a.files) {
        // As the core: only files of the synced folder the call names.
        if (typeof a.root !== 'string' || !f.path.startsWith(a.root.replace(/\/+$/, '') + '/')) {
          out.push({ error: '写入位置不在同步文件夹里' });
          continue;
        }
        let bytes;
        try { bytes = new Uint8Array(fs.readFileSync(f.path)); } catch (e) { out.push({ error: e.message + ' (os error 2)' }); continue; }
        const answers = [];
        for (const [i, step] of f.steps.entries()) {
          const buf = new Uint8Array(await httpRequest({ method: 'GET', headers: {}, ...step }, i === 0 ? bytes : new Uint8Array(0)));
          const n = new DataView(buf.buffer).getUint32(0, false);
          const desc = JSON.parse(Buffer.from(buf.subarray(4, 4 + n)).toString('utf8'));
          answers.push({ ...desc, error: desc.error || null, text: Buffer.from(buf.subarray(4 + n, 4 + n + 4096)).toString('utf8') });
          if (desc.status < 200 || desc.status > 299) break;
        }
        out.push({ size: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex'), answers });
      }
      return out;
    },
    list_files: (a) => (a.full ? listFull(a.root) : listFull(a.root).files),
    read_binary: (a) => {
      try { return new Uint8Array(fs.readFileSync(a.path)); } catch (e) { throw e.message + ' (os error 2)'; }
    },
    stat_file: (a) => statOf(a.path),
    write_binary: (body, opts) => {
      const p = decodeURIComponent(opts.headers['x-path']);
      const root = opts.headers['x-root'] ? decodeURIComponent(opts.headers['x-root']) : '';
      if (root) { const why = refusal(root, p); if (why) throw why; }
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, Buffer.from(body));
      return statOf(p);
    },
    file_op: (a) => {
      if (a.op !== 'trash') throw 'unexpected ' + a.op;
      const to = path.join(trash, Date.now() + '-' + Math.random().toString(36).slice(2) + '-' + path.basename(a.a));
      try { fs.renameSync(a.a, to); } catch (e) { return { error: e.message }; }
      return { ok: true };
    },
    kv_get: (a) => (kv.has(a.name) ? JSON.parse(kv.get(a.name)) : null),
    kv_set: (a) => { kv.set(a.name, JSON.stringify(a.value)); return null; },
    read_folder: () => ({ root: folder, tree: [] }),
  };
  for (const [k, fn] of Object.entries(hooks)) {
    const plain = handlers[k];
    handlers[k] = (a, o) => fn(a, o, plain);
  }
  const page = loadPage({ upTo: 'sync.js', handlers, before: '' });
  Object.defineProperty(page.window, 'crypto', { value: globalThis.crypto, configurable: true });
  page.ev(RECORD_TOASTS);
  page.window.__answers = answers;
  page.window.__asked = asked;
  page.ev(`questionBox = async (o) => { __asked.push(o); return __answers.length ? __answers.shift() : (o.cancelId ?? 1); };`);
  page.window.__setup = { folder, sync };
  page.ev(`state.folder = __setup.folder; Object.assign(state.settings, { sync: __setup.sync }); markSettingsLoaded();`);
  return {
    ...page,
    kv,
    trash,
    asked,
    answers,
    run: (opts = {}) => { page.window.__opts = opts; return page.ev('runSync(__opts)'); },
    set sync(v) { page.window.__setup.sync = v; page.ev('state.settings.sync = __setup.sync'); },
    toasts: () => page.ev('toasts.map((t) => t.msg)'),
  };
}

/** Every file below `dir` (hidden ones too) with its text, as {rel: text}. */
export function snapshot(dir, { hidden = false } = {}) {
  const out = {};
  const walk = (d, prefix) => {
    let entries = [];
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      if (!hidden && e.name.startsWith('.')) continue;
      const rel = prefix ? prefix + '/' + e.name : e.name;
      if (e.isDirectory()) walk(path.join(d, e.name), rel);
      else if (e.isFile()) out[rel] = fs.readFileSync(path.join(d, e.name), 'utf8');
    }
  };
  walk(dir, '');
  return out;
}

export function write(dir, rel, text, mtime) {
  const p = path.join(dir, ...rel.split('/'));
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text);
  if (mtime) fs.utimesSync(p, mtime / 1000, mtime / 1000);
  return p;
}

export function tempDir(tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-sync-' + tag + '-'));
}
