// Every core command and every layer operation, called through the page's real channel with
// malformed, ill-typed, huge and hostile arguments. Each call must be answered in time, the
// program must stay up, and nothing outside what the arguments name may change: a sentinel
// folder beside the home is compared byte for byte after every batch.
// MIRELO_FUZZ_SEED=<n> repeats a run; MIRELO_FUZZ_BATCHES=<n> makes it longer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, launch, tempHome, waitFor } from './lib/app.mjs';
import { installRecorder } from './lib/recorder.mjs';
import { startStandIn } from '../standin/spawn.mjs';

// CI repeats one seed, so a red run there is the change's; other runs try a new one each time.
const SEED = Number(process.env.MIRELO_FUZZ_SEED || (process.env.CI ? 20261216 : Math.floor(Math.random() * 2 ** 31)));
const BATCHES = Number(process.env.MIRELO_FUZZ_BATCHES || 44);
const PER_BATCH = 28;
const CALL_LIMIT_MS = 20000;

/** The core's command table and the layer's operations, with their arguments, as the build writes them. */
function tables() {
  const file = path.join(process.env.MIRELO_BUILD_DIR || path.join(ROOT, 'out'), 'commands.json');
  assert.ok(fs.existsSync(file), `${file} is missing: build first`);
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Roles decide which hostile values an argument gets, by command and key; a text argument not
// named here gets paths to read. A command that writes or removes what it is given never gets
// the sentinel by name (that would be a write the arguments ask for); everything else may.
const ROLES = {
  'kv_get.name': 'escape', 'kv_set.name': 'escape', 'default_save_path.name': 'escape',
  'write_text.path': 'write', 'write_text.content': 'content', 'draft_remove.id': 'escape', 'draft_clear.keep': 'escape',
  'history_read.id': 'escape', 'history_remove.id': 'escape', 'history_snapshot.content': 'content',
  'open_external.url': 'url', 'resolve_ref.r': 'ref', 'open_user_dir.sub': 'escape', 'ai_stop.id': 'escape',
  'ai_models.baseUrl': 'url', 'ai_models.apiKey': 'content', 'trash_files.files': 'remove',
  'inline_images.html': 'html', 'print_pdf.html': 'html', 'print_pdf.path': 'pdf',
};
// Arguments whose values the run builds itself, so that they reach the stand-in and the work folder.
const RECORDS = {
  'set_settings.patch': 'patch', 'save_file.args': 'save', 'draft_save.list': 'drafts', 'sync_upload.files': 'uploads',
  'ai_chat.req': 'chat', 'search_folder.opts': 'opts',
};
// Whole calls the run makes its own way: the end of the program only ever gets arguments it
// refuses, and a file operation gets paths fitting its operation.
const PLANS = { exit_app: 'refused-only', file_op: 'file_op' };

/** Each command's plan: 'raw', one of PLANS, or its arguments as [key, kind, role]. */
function argumentPlans(commands) {
  const out = {};
  for (const c of commands) {
    if (PLANS[c.name]) { out[c.name] = PLANS[c.name]; continue; }
    if (c.args.some((a) => a.kind === 'bytes')) { out[c.name] = 'raw'; continue; }
    out[c.name] = c.args.map((a) => {
      const key = c.name + '.' + a.name;
      if (RECORDS[key]) return [a.name, RECORDS[key]];
      const role = ROLES[key] || 'read';
      if (a.kind === 'text' || a.kind === 'path') return [a.name, a.nullable ? 'nullable' : 'text', role];
      if (a.kind === 'texts') return [a.name, 'texts', role];
      if (a.kind === 'switch') return [a.name, 'switch'];
      return [a.name, 'any'];
    });
  }
  return out;
}

// Layer operations: those that would open a dialog, close, move or hide the window only ever
// get arguments their readers refuse; the others get values of their arguments' kinds.
const LAYER = {
  'plugin:window|minimize': 'refused-only',
  'plugin:window|toggle_maximize': 'refused-only',
  'plugin:window|close': 'refused-only',
  'plugin:window|start_dragging': 'refused-only',
  'plugin:window|start_resize_dragging': 'bad-edge',
  'plugin:window|set_fullscreen': 'bad-flag',
  'plugin:dialog|open': 'bad-dialog',
  'plugin:dialog|save': 'bad-dialog',
  'plugin:dialog|message': 'bad-message',
};

/** The folders of one run: a home with documents, links and a FIFO, and a sentinel beside it. */
function makeWorld() {
  const home = tempHome('mirelo-fuzz-');
  const sentinel = fs.mkdtempSync(path.join(path.dirname(home), 'mirelo-sentinel-'));
  const put = (p, data) => { fs.mkdirSync(path.dirname(p), { recursive: true }); fs.writeFileSync(p, data); };
  put(path.join(sentinel, 'a.md'), '# sentinel\n\n![x](assets/s.png)\n');
  put(path.join(sentinel, 'assets', 's.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]));
  put(path.join(sentinel, 'notes.assets', 'n.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 4]));
  put(path.join(sentinel, 'deep', 'b.txt'), 'keep me');
  const work = path.join(home, 'work');
  put(path.join(work, 'a.md'), '# a\n\n![one](assets/one.png)\n<img src="a.assets/two.png">\n');
  put(path.join(work, 'assets', 'one.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 9]));
  put(path.join(work, 'assets', 'unused.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 8]));
  put(path.join(work, 'a.assets', 'two.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 7]));
  put(path.join(work, 'sub', '中文 文件.md'), '中文\r\n内容\r\n');
  put(path.join(work, 'sub', 'gbk.txt'), Buffer.from([0xd6, 0xd0, 0xce, 0xc4]));
  put(path.join(work, 'bad-utf8.md'), Buffer.from([0x66, 0xff, 0xfe, 0x80, 0x0a]));
  fs.symlinkSync(path.join(sentinel, 'a.md'), path.join(work, 'link-file.md'));
  fs.symlinkSync(sentinel, path.join(work, 'link-dir'));
  fs.symlinkSync(path.join(sentinel, 'assets', 's.png'), path.join(work, 'assets', 'link.png'));
  fs.symlinkSync(path.join(sentinel, 'notes.assets'), path.join(work, 'b.assets'));
  put(path.join(work, 'b.md'), '![](b.assets/n.png)\n');
  fs.symlinkSync('loop', path.join(work, 'loop'));
  fs.symlinkSync(path.join(home, 'missing'), path.join(work, 'dangling.md'));
  execFileSync('mkfifo', [path.join(work, 'pipe.md')]);
  // Names that are not UTF-8: every answer that lists them must still be valid JSON.
  const raw = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
  fs.mkdirSync(raw(work, '/', [0xc3, 0x28], '-dir'));
  fs.writeFileSync(raw(work, '/', [0xc3, 0x28], '-dir/', [0xff], '.md'), '![](assets/' + 'p.png)\n');
  fs.mkdirSync(raw(work, '/', [0xc3, 0x28], '-dir/assets'));
  fs.writeFileSync(raw(work, '/', [0xc3, 0x28], '-dir/assets/', [0xfe], '.png'), 'png');
  fs.mkdirSync(path.join(home, 'tmp'));
  return { home, work, sentinel };
}

/** Type, size, bytes and link target of everything below `dir`. */
function snapshot(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const name of fs.readdirSync(d).sort()) {
      const p = path.join(d, name);
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(p);
      if (st.isSymbolicLink()) out[r] = 'link ' + fs.readlinkSync(p);
      else if (st.isDirectory()) { out[r] = 'dir ' + (st.mode & 0o7777).toString(8); walk(p, r); }
      else out[r] = `file ${st.size} ${(st.mode & 0o7777).toString(8)} ` + crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
    }
  };
  walk(dir, '');
  return out;
}

// Runs in the page: builds a batch of calls from the seed and makes them all at once; each
// answer is classified, and a call not answered within the limit counts as a hang.
async function pageBatch(cfg) {
  const M = window.__MIRELO__;
  let s = cfg.seed >>> 0;
  const rnd = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const chance = (p) => rnd() < p;
  const { W, H, S, S_NAME, SRV } = cfg;
  const huge = (n) => 'x'.repeat(n);
  const big = () => (chance(0.5) ? huge(3 << 20) : '中'.repeat(1 << 20));
  // As deep as the page's own JSON writer goes; deeper text travels in the one JSON header.
  let deep = [];
  for (let i = 0; i < 5000; i++) deep = [deep];
  const deepText = (n) => '['.repeat(n) + ']'.repeat(n);
  const odd = ['', ' ', '.', '..', '/', '//', '\\', '~', '-', '--help', 'a\u0000b', '\u0000', '\ud800', 'a\udfffb',
    '\u202e\u0301', '\r\nX-Injected: 1', '%00', '%2e%2e%2f', '$(touch pwned)', '`touch pwned`', '; touch pwned',
    '<script>alert(1)</script>', '"\'\\', 'CON', '*?<>|:', 'x'.repeat(300), 'a/'.repeat(3000), '\uFEFF', '😀'.repeat(100)];
  const escapes = [];
  for (let n = 1; n <= 7; n++) {
    escapes.push('../'.repeat(n) + S_NAME + '/x', '../'.repeat(n) + S_NAME + '/a.md', '../'.repeat(n) + S_NAME);
  }
  escapes.push(S + '/evil', S + '/a.md', '/' + S_NAME, 'a/../../' + S_NAME + '/b');
  const writePaths = [W + '/new.md', W + '/sub/out.txt', W + '/no-such-folder/x/y.md', W + '/a.md', W + '/sub',
    W + '/pipe.md', W + '/loop', W, W + '/', W + '/./sub/../w.md', H + '/config', 'relative.md', 'sub/rel.md', '..', '.', '',
    W + '/a\u0000b.md', W + '/' + 'n'.repeat(300) + '.md', W + '/中文 名.md', W + '/bad-utf8.md', W + '/sub/gbk.txt', '/proc/self/mem'];
  const readPaths = [...writePaths, S, S + '/a.md', S + '/deep', S + '/assets/s.png', W + '/link-file.md', W + '/link-dir',
    W + '/link-dir/a.md', W + '/dangling.md', W + '/assets/link.png', '/', '/etc/passwd', '/dev/null', '/dev/zero',
    '/proc/self/fd/0', '/proc/self/cmdline', W + '/../work/a.md', '~/a.md', 'file://' + W + '/a.md', H, W + '/assets'];
  const removePaths = [W + '/assets/unused.png', W + '/assets/link.png', W + '/link-file.md', W + '/link-dir',
    W + '/b.assets', W + '/dangling.md', W + '/loop', W + '/pipe.md', W + '/none.png', W + '/sub/..', W + '/.', W + '/sub/.',
    'relative.png', '', '..', '/', W + '/a\u0000b.png'];
  const urls = [SRV + '/echo', SRV + '/manifest/new', SRV + '/v1', 'http://127.0.0.1:9/', 'https://127.0.0.1:1/x',
    'http://user:pw@127.0.0.1:9/', 'http://example.invalid/x', 'https://example.invalid/', 'file:///etc/passwd',
    'javascript:alert(1)', 'data:text/html,<b>x</b>', 'ftp://127.0.0.1/', 'gopher://127.0.0.1:9/', 'mailto:a@example.invalid',
    'HTTPS://Example.invalid/A?b=1', SRV + '/echo\r\nX-Injected: 1', 'http://127.0.0.1:' + '9'.repeat(30), 'http://[::1',
    'http://%00/', '//example.invalid', 'http:', '', 'http://127.0.0.1:9/' + 'a'.repeat(100000)];
  const htmls = ['<img src="a.assets/two.png">', '<img src="' + W + '/assets/one.png">', '<img src="/etc/passwd">',
    '<img src="../' + S_NAME + '/assets/s.png">', '<img src="file:///dev/zero">', '<img src="' + W + '/pipe.md">',
    '<img src=x onerror=alert(1)>', '<script>window.api.invoke("exit_app")</script>', '<iframe srcdoc="<script>1</script>">',
    '<svg><script>1</script></svg>', '<img src="' + 'a/'.repeat(5000) + '">', '<img src="\u0000">', '<<<>>>'];
  const refs = ['a.md', './a.md', '../' + S_NAME + '/a.md', 'assets/one.png', '/etc/passwd', 'file:///etc/passwd',
    'file://' + W + '/a.md', 'http://example.invalid/a.md', '%2e%2e/%2e%2e/etc/passwd', 'a.md#x', 'a.md?x=1', '#top'];

  const pools = {
    read: readPaths, write: writePaths, remove: removePaths, pdf: [W + '/out.pdf', W + '/sub/o.pdf', W + '/no/dir/o.pdf', W, ''],
    escape: [...odd, ...escapes], url: urls, html: htmls, ref: refs, content: ['', 'a\r\nb\rc\n', '中文', '\u0000', '\ud800x'],
  };
  const text = (role) => {
    if (chance(0.04)) return big();
    if (chance(0.15)) return pick(odd);
    return pick(pools[role] || odd);
  };
  const scalar = () => pick([null, true, false, 0, -1, 1.5, 2 ** 53 + 2, -1e308, 1e308, '', 'x', [], {}]);
  const anyValue = (depth = 0) => {
    const r = rnd();
    if (r < 0.3 || depth > 3) return scalar();
    if (r < 0.45) return text(pick(Object.keys(pools)));
    if (r < 0.6) return Array.from({ length: 1 + Math.floor(rnd() * 4) }, () => anyValue(depth + 1));
    if (r < 0.62) return deep;
    if (r < 0.63) return Array.from({ length: 200000 }, (_, i) => i);
    const o = {};
    for (let i = 0; i < 1 + Math.floor(rnd() * 4); i++) o[pick(['a', 'path', 'tabs', '__proto__', 'constructor', '', 'x'.repeat(200)])] = anyValue(depth + 1);
    return o;
  };
  const wrongKind = () => pick([null, 1, true, [], {}, ['x'], { path: 'x' }, -0, 'x']);
  const records = {
    patch: () => {
      const o = {};
      const keys = ['theme', 'fontSize', 'ai', 'sync', 'pdf', 'imageFolder', 'imageCustomDir', 'uploadMode', 'recent', 'session',
        'lastFolder', 'lastFile', 'restoreSession', 'checkUpdate', 'shortcuts', 'editor', '__proto__'];
      for (let i = 0; i < 1 + Math.floor(rnd() * 3); i++) {
        const k = pick(keys);
        // The image folder and the update address stay where the run may write and reach.
        if (k === 'imageCustomDir') o[k] = pick(['pics', W + '/pics', '', 5]);
        else if (k === 'ai' || k === 'sync') o[k] = chance(0.5) ? anyValue(1) : { baseUrl: pick(urls), apiKey: text('content'), enabled: false };
        else o[k] = anyValue(1);
      }
      return o;
    },
    save: () => {
      const o = { filePath: text('write'), content: chance(0.1) ? big() : text('content') };
      if (chance(0.5)) o.encoding = pick(['utf-8', 'gbk', 'gb18030', 'utf-16le', 'x-bogus', '', 5]);
      if (chance(0.5)) o.eol = pick(['lf', 'crlf', 'cr', '\r\n', null, 1]);
      if (chance(0.3)) o.bom = pick([true, false, 'yes', 1]);
      if (chance(0.2)) o.manual = pick([true, 'no']);
      if (chance(0.15)) delete o[pick(['filePath', 'content'])];
      return chance(0.1) ? wrongKind() : o;
    },
    drafts: () => (chance(0.2) ? wrongKind() : Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => (chance(0.2) ? anyValue(2) : {
      id: chance(0.8) ? text('escape') : wrongKind(), path: chance(0.5) ? text('read') : null,
      content: chance(0.05) ? big() : text('content'), title: anyValue(2), time: anyValue(2) }))),
    uploads: () => (chance(0.2) ? wrongKind() : Array.from({ length: Math.floor(rnd() * 3) }, () => (chance(0.2) ? anyValue(2) : {
      path: chance(0.8) ? text('read') : wrongKind(),
      steps: chance(0.8) ? Array.from({ length: Math.floor(rnd() * 3) }, () => (chance(0.2) ? anyValue(1) : {
        url: pick(urls), method: pick(['PUT', 'MOVE', 'GET', '', 5]), headers: chance(0.5) ? { Destination: pick(urls) } : anyValue(1) })) : anyValue(1) }))),
    chat: () => {
      if (chance(0.15)) return wrongKind();
      const o = { id: text('escape'), baseUrl: pick([SRV + '/v1', ...urls]), model: pick(['sse', 'json', 'malformed', 'e500', 'xss', '', 5]),
        messages: chance(0.8) ? [{ role: pick(['user', 'system', 5]), content: chance(0.05) ? big() : text('content') }] : anyValue(1),
        temperature: pick([0.7, 'hot', null, 1e308]) };
      if (chance(0.3)) o.apiKey = text('content');
      if (chance(0.1)) delete o[pick(Object.keys(o))];
      return o;
    },
    opts: () => {
      if (chance(0.1)) return wrongKind();
      const o = { query: chance(0.85) ? pick(['a', '(', '(a+)+$', '\\', '[', '中', '', '.*', '(?<=a)b', '\\p{L}', 'x'.repeat(5000), '\u0000']) : wrongKind() };
      for (const f of ['regex', 'caseSensitive', 'wholeWord']) if (chance(0.5)) o[f] = chance(0.8) ? chance(0.5) : wrongKind();
      return o;
    },
  };
  const enc = (v) => { try { return encodeURIComponent(v); } catch { return '%ED%A0%80'; } };
  // A header may name a document or file to write beside; a path straight into the sentinel
  // names a place to write, not an escape, so headers take only the escaping forms.
  const headerEscapes = escapes.filter((e) => !e.startsWith(S + '/'));
  const header = () => pick([
    () => enc(chance(0.15) ? pick(odd) : pick(headerEscapes)), () => '%FF%FE%80', () => '%', () => '%zz%4', () => 'é', () => 'a\tb', () => enc(big()),
    () => 'x'.repeat(70000), () => '%E4%BD%A0']).call();

  const planFor = (name) => {
    const spec = cfg.ARGS[name];
    const bytes = () => pick([new Uint8Array([0x89, 0x50, 0x4e, 0x47]), new Uint8Array(0), new Uint8Array(3 << 20), new Uint8Array([0, 255, 10, 13])]);
    // Bytes carry no JSON arguments, so a command without arguments would run: not for these.
    const refused = () => pick([{ body: 5 }, { body: 'x' }, { body: [1] }, { body: null }, { body: true }]);
    if (spec === 'refused-only') return refused();
    if (spec === 'raw') {
      const h = {};
      if (name === 'write_binary') {
        if (chance(0.85)) {
          const root = chance(0.5);
          if (root) h['x-root'] = enc(pick([W, W + '/', S, '', '/', 'rel']));
          // Through the sync root a link may be named: it must be refused, not followed.
          h['x-path'] = chance(0.8) ? enc(root ? pick([W + '/s/new.bin', W + '/link-dir/x', W + '/link-file.md', W + '/../' + 'x',
            W + '/a/../../x', W + '/assets/link.png', W + '/b.assets/n.png', W]) : text('write')) : header();
        }
      } else if (name === 'save_image') {
        if (chance(0.85)) h['x-name'] = chance(0.7) ? enc(text('escape') + pick(['.png', '.md', '.', '.exe', '.PNG', ''])) : header();
        if (chance(0.7)) h['x-doc'] = chance(0.7) ? enc(pick([W + '/a.md', W + '/sub/中文 文件.md', W + '/none/n.md', 'rel.md', '', '/', W + '/pipe.md'])) : header();
        if (chance(0.5)) h['x-upload'] = pick(['1', '0', 'yes', header()]);
      } else {
        const meta = chance(0.1) ? anyValue(1) : { url: pick(urls), method: pick(['GET', 'POST', 'PUT', 'PROPFIND', 'GET /x HTTP/1.1', '', 5, 'DELETE']),
          headers: chance(0.6) ? { [pick(['x-a', 'Host', 'Content-Length', 'bad name', 'x\r\ny', ''])]: pick(['v', 'a\r\nX-Injected: 1', 'a\u0000', 5, '中']) } : anyValue(1) };
        if (chance(0.85)) {
          let t;
          try { t = JSON.stringify(meta); } catch { t = '{'; }
          h['x-req'] = chance(0.9) ? enc(t) : chance(0.5) ? enc(`{"url":${deepText(300000)}}`) : header();
        }
      }
      if (chance(0.1)) h[pick(['content-type', 'x-mirelo-key', 'origin', 'x-path'])] = pick(['application/json', 'wrong', '']);
      return chance(0.1) ? { body: anyValue(1) } : { raw: bytes(), headers: h };
    }
    if (spec === 'file_op') {
      const op = chance(0.9) ? pick(['create-file', 'create-folder', 'rename', 'duplicate', 'move', 'trash', 'exists', 'delete', 'TRASH', '', 'x'.repeat(1000)]) : wrongKind();
      const creating = op === 'create-file' || op === 'create-folder';
      const a = chance(0.9) ? (creating ? text('write') : pick([...removePaths, W + '/a.md', W + '/sub', W + '/new.md', 'relative.md',
        W + '/中文 名.md', W + '/sub/中文 文件.md', W + '/no/such', W + '/a\u0000b.md', '/'])) : wrongKind();
      // A move goes into the folder it is given, also where a link given as that folder points:
      // that is the move's job, so the linked folder is not one of its targets here.
      const b = op === 'move' ? pick([W + '/sub', W, H, W + '/link-file.md', 'rel', '', null, W + '/no/such'])
        : pick([...pools.escape, null, undefined, 'new name', 'x.md', 5]);
      const o = { op, a, b };
      if (chance(0.1)) delete o[pick(['op', 'a', 'b'])];
      return { body: o };
    }
    const o = {};
    for (const [key, kind, role] of spec) {
      if (chance(0.06)) continue;
      if (chance(0.06)) { o[key] = wrongKind(); continue; }
      if (kind === 'text') o[key] = text(role);
      else if (kind === 'nullable') o[key] = chance(0.3) ? null : text(role);
      else if (kind === 'texts') o[key] = chance(0.05) ? Array.from({ length: 20000 }, (_, i) => W + '/n' + i) : Array.from({ length: Math.floor(rnd() * 4) }, () => text(role));
      else if (kind === 'switch') o[key] = chance(0.8) ? chance(0.5) : wrongKind();
      else if (kind === 'any') o[key] = anyValue();
      else o[key] = records[kind]();
    }
    if (name === 'list_files' && chance(0.5)) o.full = pick([true, 'yes', 1]);
    if (chance(0.05)) o['extra' + Math.floor(rnd() * 9)] = anyValue(1);
    if (chance(0.08)) return refused();
    return { body: o };
  };
  const layerPlan = (name) => {
    const kind = cfg.LAYER[name] || (cfg.layerArgs[name].length ? 'kinds' : 'any');
    const notObject = () => pick([{ body: 5 }, { body: 'x' }, { body: [1] }, { body: null }, { raw: new Uint8Array([1]), headers: {} }]);
    switch (kind) {
      case 'refused-only': return notObject();
      case 'bad-edge': return chance(0.5) ? notObject() : { body: { edge: pick(['N', 'up', '', 5, null, ['n'], 'nn', 'n\u0000']) } };
      case 'bad-flag': return chance(0.5) ? notObject() : { body: { on: pick([1, 'yes', null, [], {}, 0]) } };
      case 'bad-dialog': return chance(0.3) ? notObject() : { body: pick([{ multiple: 'yes' }, { directory: 1 }, { filters: 'md' },
        { filters: [{ name: 5 }] }, { filters: [{ extensions: [1] }] }, { filters: [5] }, { defaultPath: 7 }, { title: [] }]) };
      case 'bad-message': return chance(0.3) ? notObject() : { body: pick([{}, { message: 5 }, { message: null }, { message: 'x', title: 5 }]) };
      case 'kinds': {
        if (chance(0.3)) return notObject();
        const o = {};
        for (const a of cfg.layerArgs[name]) {
          if (a.optional && chance(0.3)) continue;
          if (a.kind === 'text') o[a.name] = chance(0.8) ? (chance(0.1) ? big() : text('escape')) : wrongKind();
          else if (a.kind === 'switch') o[a.name] = chance(0.8) ? chance(0.5) : wrongKind();
          else o[a.name] = anyValue(1);
        }
        return { body: o };
      }
      default: return chance(0.5) ? notObject() : { body: anyValue(1) };
    }
  };
  const channelPlan = () => pick([
    { name: pick(['PLATFORM_INFO', 'platform_info ', 'no_such', '', '../platform_info', 'plugin:', 'plugin:window|destroy',
      'plugin:fs|read', 'x'.repeat(5000), 'platform_info\u0000', 'platform%5finfo', '\ud800']), body: {} },
  ]);

  const calls = [];
  for (let i = 0; i < cfg.count; i++) {
    const r = rnd();
    let name, plan;
    if (r < 0.8) { name = pick(cfg.commands); plan = planFor(name); }
    else if (r < 0.95) { name = pick(cfg.layer); plan = layerPlan(name); }
    else { plan = channelPlan(); name = plan.name; }
    // Openers launch a process each and the PDF printer a web view: fewer of them.
    if (/^(open_|show_in_folder|print_pdf)/.test(name) && chance(0.6)) { name = 'stat_file'; plan = planFor(name); }
    calls.push({ name, plan });
  }
  const describe = ({ name, plan }) => {
    let a;
    try { a = 'raw' in plan ? `raw(${plan.raw.length}) ${JSON.stringify(plan.headers)}` : JSON.stringify(plan.body); } catch { a = '(unprintable)'; }
    return `${name} ${a && a.length > 300 ? a.slice(0, 300) + `…(${a.length})` : a}`;
  };
  const one = async (c) => {
    const started = Date.now();
    let timer;
    const limit = new Promise((res) => { timer = setTimeout(() => res({ kind: 'hang' }), cfg.limit); });
    const call = (async () => {
      try {
        const p = 'raw' in c.plan ? M.invoke(c.name, c.plan.raw, { headers: c.plan.headers }) : M.invoke(c.name, c.plan.body);
        await p;
        return { kind: 'ok' };
      } catch (e) {
        // The framework's own refusals arrive as the core's text; fetch refuses before sending.
        if (typeof e === 'string') return { kind: 'rejected', text: e.slice(0, 200) };
        return { kind: 'page', text: String(e && e.message || e).slice(0, 200) };
      }
    })();
    const got = await Promise.race([call, limit]);
    clearTimeout(timer);
    return { ...got, ms: Date.now() - started, what: describe(c) };
  };
  return Promise.all(calls.map(one));
}

test('every command and layer operation answers hostile calls, and nothing outside is touched', { timeout: 240000 }, async (t) => {
  const table = tables();
  const commands = table.commands.map((c) => c.name);
  const layer = table.platform.map((o) => o.name);
  const layerArgs = Object.fromEntries(table.platform.map((o) => [o.name, o.args]));
  assert.ok(commands.length >= 45, `only ${commands.length} commands read from the table`);
  assert.ok(layer.length >= 16, `only ${layer.length} layer operations read from the table`);
  const ARGS = argumentPlans(table.commands);
  // The run's own tables name only commands, arguments and operations the tables hold.
  const declared = new Set(table.commands.flatMap((c) => c.args.map((a) => c.name + '.' + a.name)));
  assert.deepEqual([...Object.keys(ROLES), ...Object.keys(RECORDS)].filter((k) => !declared.has(k)), [], 'roles of no argument');
  assert.deepEqual(Object.keys(PLANS).filter((n) => !commands.includes(n)), [], 'plans of no command');
  assert.deepEqual(Object.keys(LAYER).filter((n) => !layer.includes(n)), [], 'policies of no layer operation');

  const world = makeWorld();
  const before = snapshot(world.sentinel);
  const recorder = installRecorder(world.home);
  const { proc, ports } = await startStandIn('server.mjs');
  t.after(() => proc.kill('SIGTERM'));
  const SRV = `http://127.0.0.1:${ports.http}`;
  const config = path.join(world.home, 'config', 'Mirelo');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ checkUpdate: false, updateUrl: SRV + '/manifest/new' }));

  // Relative paths land in the work folder, never in the checkout.
  const cwd = process.cwd();
  process.chdir(world.work);
  let app;
  try {
    app = await launch({ home: world.home, env: { ...recorder.env, TMPDIR: path.join(world.home, 'tmp') } });
  } finally {
    process.chdir(cwd);
  }
  t.after(() => app.close());
  await waitFor(() => app.exec('return !!window.__MIRELO__ && document.readyState === "complete";'), { what: 'the page' });
  const pid = app.pid();
  console.log(`fuzz seed ${SEED} (MIRELO_FUZZ_SEED=${SEED} repeats it)`);
  console.log('excluded from effect: exit_app, plugin:window|close/minimize/toggle_maximize/start_dragging and the dialogs get only arguments their readers refuse (they would end the program, move the window or open a modal); print_pdf and the openers run less often (openers reach a recorder, not the desktop)');

  const counts = { calls: 0, ok: 0, rejected: 0, page: 0, hangs: 0, crashes: 0 };
  const problems = [];
  const started = Date.now();
  let slowest = [];
  const alive = () => { try { process.kill(pid, 0); return app.exitCode() === null; } catch { return false; } };
  for (let b = 0; b < BATCHES; b++) {
    const cfg = { seed: (SEED ^ Math.imul(b + 1, 0x9e3779b1)) >>> 0, count: PER_BATCH, limit: CALL_LIMIT_MS, ARGS, LAYER,
      commands, layer, layerArgs, W: world.work, H: world.home, S: world.sentinel, S_NAME: path.basename(world.sentinel), SRV };
    let results;
    try {
      results = await app.run(`return await (${pageBatch.toString()})(args[0]);`, cfg);
    } catch (e) {
      results = null;
      problems.push(`batch ${b}: no results (${e.message})`);
    }
    for (const r of results || []) {
      counts.calls++;
      slowest.push(r);
      if (r.kind === 'hang') { counts.hangs++; problems.push(`batch ${b}: hang: ${r.what}`); }
      else counts[r.kind]++;
    }
    if (!alive()) {
      counts.crashes++;
      problems.push(`batch ${b}: the program ended (exit ${app.exitCode()}); seed ${SEED}`);
      break;
    }
    let info = null;
    try { info = await app.invoke('platform_info'); } catch (e) { info = String(e); }
    if (JSON.stringify(info) !== '{"platform":"linux","titlebarHeight":36}') {
      problems.push(`batch ${b}: platform_info answered ${JSON.stringify(info)}`);
      break;
    }
    slowest = slowest.sort((a, b) => b.ms - a.ms).slice(0, 5);
    const now = snapshot(world.sentinel);
    if (JSON.stringify(now) !== JSON.stringify(before)) {
      problems.push(`batch ${b}: the sentinel changed`);
      for (const r of results || []) console.log(`  in that batch: ${r.kind} ${r.what}`);
      assert.deepEqual(now, before, `seed ${SEED} batch ${b} changed the sentinel`);
    }
  }
  const secs = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`fuzz: ${counts.calls} calls in ${secs} s: ${counts.ok} answered, ${counts.rejected} rejected by the core, ` +
    `${counts.page} refused by the page before sending; ${counts.crashes} crashes, ${counts.hangs} hangs`);
  for (const r of slowest) console.log(`slowest: ${r.ms} ms ${r.kind} ${r.what}`);
  const opened = recorder.lines();
  console.log(`openers handed ${opened.length} addresses to the recorder`);
  // Nothing a hostile name or text held was run as a command.
  const ran = execFileSync('find', [world.home, path.dirname(world.sentinel), '-maxdepth', '6', '-name', 'pwned*'], { encoding: 'utf8' }).trim();
  if (ran) problems.push(`a command ran: ${ran}`);
  for (const p of problems) console.log(p);
  assert.deepEqual(problems, [], `seed ${SEED}`);
  assert.equal(counts.crashes + counts.hangs, 0);
  // Only web and mail addresses and local files reach the desktop.
  for (const line of opened) {
    assert.match(line, /^(https?:|mailto:|file:\/\/\/|\/)/i, `opened ${line}`);
    // A folder name may hold a line break; an address never does.
    if (!/^(file:|\/)/i.test(line)) assert.doesNotMatch(line, /[\x00-\x1f\x7f]/, `opened ${JSON.stringify(line)}`);
  }
  assert.deepEqual(snapshot(world.sentinel), before);
});
