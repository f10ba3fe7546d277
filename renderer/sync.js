// @ts-check
// Folder sync: the three-way engine, its schedule and the status button (the stores are in
// sync-stores.js). The local side goes through the core's file commands. Nothing the user has
// may be lost: every deletion goes to a trash, every doubt asks.

/** Files above this size never reach a store. */
const MAX_FILE = 50 * 1024 * 1024;
/** Deletions from this many on ask whatever share of the folder they are. */
const SYNC_MANY_DELETIONS = 50;

/** Shared with the status button. */
// `folder`: the folder `last` belongs to, once known.
const syncState = { running: false, last: 0, error: '', progress: '', folder: '' };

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

/**
 * `rlisted`: a remote listing showed the file with the token `rtoken` (false when only our own
 * upload's answer vouches for it; absent in bases written before it was kept).
 * @typedef {{lsize: number, lmtime: number, lhash: string, rtoken: string | null, rlisted?: boolean}} SyncBaseEntry
 */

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
  const list = Array.isArray(tabs) ? tabs : [];
  for (const t of list) {
    if (!t || !t.filePath) continue;
    let dirty = !!t.dirty;
    if (!dirty && t === activeTab) {
      try { dirty = vditorValueOf(t) !== t.saved; } catch {}
    }
    if (dirty) out.add(String(t.filePath).toLowerCase());
  }
  return out;
}

function _syncPrefs() {
  // The preferences script loads after this one; the command exists once it has.
  if (typeof commands.preferences === 'function') commands.preferences('sync');
}

/** @param {string} s @param {string[]} prefixes */
function _syncUnder(s, prefixes) {
  return prefixes.some((p) => p === '' || s === p || s.startsWith(p + '/'));
}

/**
 * The local listing with what it could not see. The core answers the full form asked for; the
 * short form (the bare list of files) is still read as a listing without gaps.
 * @param {string} folder
 */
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
  const c = settingsGroup('sync');
  if (!c.provider || c.provider === 'off') {
    if (!silent) { toast('先设置一下同步方式（Mirelo 云 / WebDAV / S3）', 3000); _syncPrefs(); }
    return;
  }
  // The run keeps the folder it started with, whatever the sidebar opens meanwhile.
  const folder = state.folder;
  if (!folder) {
    if (!silent) toast('先打开一个文件夹，同步的是整个文件夹', 3000);
    return;
  }
  if (syncState.running) {
    if (!silent) toast('正在同步中…', 1800);
    return;
  }
  syncState.running = true;
  syncState.error = '';
  _syncDraw('syncing');
  const stats = { up: 0, down: 0, delLocal: 0, delRemote: 0, conflict: 0, skipped: 0, failed: 0 };
  try {
    await saveAllQuiet();
    const store = makeStore(c);
    const key = await syncKey(c, folder);
    const stored = await window.api.kvGet(key);
    /** @type {Record<string, SyncBaseEntry>} */
    const base = stored && stored.files && typeof stored.files === 'object' ? stored.files : {};
    setProgress('读取文件列表…');
    const [local, remoteRaw] = await Promise.all([_syncLocalListing(folder), store.list()]);
    const plan = await _syncPlan(folder, local, remoteRaw, base, stats, (p) => typeof store.unlisted === 'function' && store.unlisted(p));
    await _syncGuard(plan, base, local, remoteRaw, silent);
    const files = plan.files;
    const { relist, failures } = await _syncRunJobs(plan.jobs, { store, folder, files, stats, dirty: _syncDirtyPaths(), plan });
    if (relist) {
      const again = await store.list().catch(() => null);
      if (again) {
        const byKey = new Map(Object.entries(again).map(([p, e]) => [p.normalize('NFC'), e]));
        for (const [p, e] of Object.entries(files)) {
          const got = byKey.get(p);
          if (!got || e.rlisted === true) continue;
          if (e.rtoken == null && got.token != null) e.rtoken = got.token;
          if (e.rtoken != null && got.token === e.rtoken) e.rlisted = true;
        }
      }
    }
    await window.api.kvSet(key, { files, time: Date.now() });
    syncState.last = Date.now();
    syncState.folder = folder;
    await window.api.kvSet('sync-last', { time: syncState.last, folder });
    if (stats.down || stats.delLocal || stats.conflict) {
      try { await reloadFolder(); } catch {}
    }
    _syncReport(stats, silent);
    if (failures.length) {
      syncState.error = stats.failed + ' 个文件失败：' + failures[0];
      _syncDraw('error');
      toast('同步完成，但有 ' + stats.failed + ' 个文件失败：' + failures[0], 6000, { label: '同步设置', run: _syncPrefs });
    } else {
      _syncDraw('ok');
    }
    return stats;
  } catch (e) {
    if (e instanceof SyncCancelled) {
      toast('已取消同步，两边都没有改动', 3000);
      _syncDraw('ok');
    } else {
      syncState.error = String(/** @type {any} */ (e)?.message || e);
      _syncDraw('error');
      toast('同步失败：' + syncState.error, 6000, { label: '同步设置', run: _syncPrefs });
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

/** Jobs in flight at once: each mostly waits on the network, and servers keep up with a few. */
const SYNC_PARALLEL = 6;
/** Uploads one after another that go to the store together, in one call where it takes them so. */
const SYNC_BATCH = 8;

/**
 * Runs the jobs, a few at a time. Each job records into its own table, and the tables are laid
 * into the base in the jobs' order once all have ended, so the base reads as if they had run one
 * after another: a failed job keeps its old entry (and any conflict copy it made), whatever the
 * jobs beside it did.
 * @param {SyncJob[]} jobs @param {any} ctx
 * @returns {Promise<{relist: boolean, failures: string[]}>}
 */
async function _syncRunJobs(jobs, ctx) {
  /** @type {{own: Record<string, SyncBaseEntry>, unconfirmed: boolean, error: any}[]} */
  const done = new Array(jobs.length);
  const batched = typeof ctx.store.putFiles === 'function';
  let next = 0;
  /** @param {number} i @param {(c: any) => Promise<boolean>} fn */
  const one = async (i, fn) => {
    /** @type {Record<string, SyncBaseEntry>} */
    const own = {};
    // A job starts from its path's standing entry; one it deletes leaves the base.
    if (jobs[i].key in ctx.files) own[jobs[i].key] = ctx.files[jobs[i].key];
    try {
      done[i] = { own, unconfirmed: await fn({ ...ctx, files: own }), error: null };
    } catch (e) {
      done[i] = { own, unconfirmed: false, error: e };
    }
  };
  const worker = async () => {
    while (next < jobs.length) {
      const start = next;
      let end = start + 1;
      if (batched && jobs[start].kind === 'up') {
        while (end < jobs.length && end - start < SYNC_BATCH && jobs[end].kind === 'up') end++;
      }
      next = end;
      setProgress('同步中 ' + end + ' / ' + jobs.length);
      if (!batched || jobs[start].kind !== 'up') {
        await one(start, (c) => _syncJob(jobs[start], c));
        continue;
      }
      const group = jobs.slice(start, end);
      /** @type {any[]} */
      let sent;
      try {
        sent = await ctx.store.putFiles(group.map((job) => ({
          rel: job.rname || job.lname || job.key,
          abs: localAbs(ctx.folder, job.lname || job.rname || job.key),
          expect: _syncExpect(job),
        })), ctx.folder);
      } catch (e) {
        sent = group.map(() => ({ error: e }));
      }
      await Promise.all(group.map((job, g) => one(start + g, (c) => _syncUploaded(job, c, sent[g]))));
    }
  };
  await Promise.all(Array.from({ length: Math.min(SYNC_PARALLEL, jobs.length) }, worker));
  const { files, stats } = ctx;
  let relist = false;
  /** @type {string[]} */
  const failures = [];
  jobs.forEach((job, i) => {
    const r = done[i];
    Object.assign(files, r.own);
    if (!(job.key in r.own)) delete files[job.key];
    if (!r.error) {
      if (r.unconfirmed) relist = true;
      return;
    }
    // One bad file does not stop the others; its old base entry stays.
    stats.failed++;
    failures.push(String(r.error?.message || r.error));
    if (job.base) files[job.key] = job.base;
    else delete files[job.key];
  });
  return { relist, failures };
}

/**
 * Decides every path. Paths under what the local listing could not see, unsafe remote names and
 * remote files whose local counterpart is no regular file keep their base entry and are left alone.
 * The same holds for what the remote listing left unread (`unlisted`).
 * @param {string} folder @param {any} local @param {Record<string, SyncRemoteEntry>} remoteRaw
 * @param {Record<string, SyncBaseEntry>} base @param {any} stats @param {(p: string) => boolean} [unlisted]
 */
async function _syncPlan(folder, local, remoteRaw, base, stats, unlisted) {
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
    const hidden = (!l && (_syncUnder(k, unseen) || _syncUnder(k, blocked) || localDirs.has(k))) ||
      (!r && !!unlisted && (unlisted(k) || (!!l && unlisted(l.name))));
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
    let kind = syncDecide(!!l, !!r, !!b, lc, rc);
    if (kind === 'gone' || kind === null) continue;
    // Only a listing proves what the remote side holds. A file that no listing showed yet is not
    // gone there: it is uploaded again. One whose recorded version no listing showed is compared
    // before anything overwrites it. Old bases say nothing either way: they are not trusted to
    // delete, and downloads go on as before.
    if (kind === 'delLocal' && b && b.rlisted !== true) kind = 'up';
    if (kind === 'down' && l && b && b.rlisted === false) kind = 'conflict';
    if (kind === 'same') {
      files[k] = { ...b, lsize: l.size, lmtime: l.mtime, lhash: /** @type {string} */ (lhash), rlisted: true };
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
 * Writes downloaded bytes unless the local file was open with unsaved changes when the run began
 * (an error), or changed after the listing or became dirty since (SyncChanged); answers the
 * written stat.
 * @param {string} folder @param {string} name @param {any} was the listed local entry, null when there was none
 * @param {Uint8Array} bytes @param {Set<string>} dirty
 */
async function _syncWriteLocal(folder, name, was, bytes, dirty) {
  const abs = localAbs(folder, name);
  if (dirty.has(abs.toLowerCase())) throw new Error(name + ' 正在编辑，还没保存，这次没有下载');
  const now = await window.api.statFile(abs).catch(() => null);
  const same = was ? !!now && now.size === was.size && now.mtime === was.mtime : !now;
  if (!same) throw new SyncChanged(name);
  // Typing since the run began counts: the remote text then goes to a conflict copy instead of
  // under a tab whose next save would write over it.
  if (_syncDirtyPaths().has(abs.toLowerCase())) throw new SyncChanged(name);
  return window.api.writeBinary(abs, bytes, folder);
}

/** @param {SyncJob} job @param {any} ctx @returns {Promise<boolean>} whether an entry waits for a listing to confirm it */
async function _syncJob(job, ctx) {
  const { store, folder, files, stats, dirty } = ctx;
  const k = job.key;
  const lname = job.lname || job.rname || k;
  const rname = job.rname || job.lname || k;
  if (job.kind === 'fail') throw job.error;
  if (job.kind === 'up') {
    try {
      const abs = localAbs(folder, lname);
      const expect = _syncExpect(job);
      /** @type {any} */
      let sent;
      if (typeof store.putFiles === 'function') [sent] = await store.putFiles([{ rel: rname, abs, expect }], folder);
      else {
        const bytes = new Uint8Array(await window.api.readBinary(abs));
        sent = { token: await store.put(rname, bytes, expect), hash: await sha256(bytes) };
      }
      return await _syncUploaded(job, ctx, sent);
    } catch (e) {
      if (!(e instanceof SyncChanged)) throw e;
      return _syncConflict({ ...job, r: job.r || { token: null } }, ctx);
    }
  }
  if (job.kind === 'down') {
    const bytes = new Uint8Array(await store.get(rname));
    try {
      const st = await _syncWriteLocal(folder, lname, job.l, bytes, dirty);
      files[k] = { lsize: st.size, lmtime: st.mtime, lhash: await sha256(bytes), rtoken: job.r.token, rlisted: true };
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
    if (dirty.has(abs.toLowerCase()) || _syncDirtyPaths().has(abs.toLowerCase())) throw new Error(lname + ' 正在编辑，还没保存，这次没有删除');
    const res = await window.api.fileOp('trash', abs, null);
    if (res && typeof res === 'object' && res.error) throw new Error('移到回收站失败：' + res.error);
    delete files[k];
    stats.delLocal++;
    return false;
  }
  return _syncConflict(job, ctx);
}

/** What an upload expects to find remotely. @param {SyncJob} job */
function _syncExpect(job) {
  return job.r ? { token: job.r.token } : { absent: true };
}

/**
 * Records an upload from what the store answered for it; a remote side that changed since the
 * listing makes it a conflict.
 * @param {SyncJob} job @param {any} ctx @param {any} sent {token, hash} or {error}
 */
async function _syncUploaded(job, ctx, sent) {
  if (sent && sent.error) {
    if (!(sent.error instanceof SyncChanged)) throw sent.error;
    return _syncConflict({ ...job, r: job.r || { token: null } }, ctx);
  }
  ctx.files[job.key] = { lsize: job.l.size, lmtime: job.l.mtime, lhash: sent.hash, rtoken: sent.token, rlisted: false };
  ctx.stats.up++;
  return true;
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
  let rtoken = job.r ? job.r.token : null;
  // The token is the listing's own only when the job comes from the listing.
  const fromListing = !!job.r && plan.R.has(k) && plan.R.get(k).token === rtoken;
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
      const listed = fromListing && rtoken != null;
      if (rtoken == null && store.stat) rtoken = (await store.stat(rname))?.token ?? null;
      files[k] = { lsize: lst.size, lmtime: lst.mtime, lhash, rtoken, rlisted: listed };
      return !listed;
    }
    // A run stopped after making the copy (killed, or the upload below failed) meets the same
    // conflict again: the copy it made already keeps the remote text, and its own entry syncs it.
    if (!(await _syncHasCopy(folder, lname, rhash, plan))) {
      const taken = (/** @type {string} */ p) => plan.L.has(p) || plan.R.has(p) || plan.created.has(p);
      const copy = conflictName(lname, taken);
      plan.created.add(copy.normalize('NFC'));
      const st = await _syncWriteLocal(folder, copy, null, remote, dirty);
      const ct = await store.put(copy, remote, { absent: true });
      files[copy.normalize('NFC')] = { lsize: st.size, lmtime: st.mtime, lhash: await sha256(remote), rtoken: ct, rlisted: false };
    }
    stats.conflict++;
  }
  const token = await store.put(rname, localBytes);
  files[k] = { lsize: lst.size, lmtime: lst.mtime, lhash, rtoken: token, rlisted: false };
  return true;
}

/**
 * Whether a local conflict copy of `lname` already holds the bytes hashed `hash`.
 * @param {string} folder @param {string} lname @param {string} hash @param {any} plan
 */
async function _syncHasCopy(folder, lname, hash, plan) {
  const probe = conflictName(lname, undefined, 0);
  const cut = probe.indexOf(' (云端冲突 ');
  const head = probe.slice(0, cut + ' (云端冲突 '.length).normalize('NFC');
  // The stamp is "YYYY-MM-DD HHMM" and its closing parenthesis.
  const ext = probe.slice(cut + ' (云端冲突 '.length + 16).normalize('NFC');
  for (const [k, l] of plan.L) {
    if (!k.startsWith(head) || !k.endsWith(ext) || k.slice(head.length, k.length - ext.length).includes('/')) continue;
    try {
      if (await sha256(new Uint8Array(await window.api.readBinary(localAbs(folder, l.name)))) === hash) return true;
    } catch {}
  }
  return false;
}

/** @param {any} stats @param {boolean} silent */
function _syncReport(stats, silent) {
  if (stats.conflict) {
    toast('同步完成。有 ' + stats.conflict + ' 个文件两边都改过，云端版本已另存为“(云端冲突 …)”副本，请对比后合并', 8000);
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
    toast(parts.length ? '同步完成：' + parts.join('，') : '同步完成，两边已经一致', silent ? 2500 : 3000);
  }
}

// ---- status, schedule and test

const _SYNC_LABELS = /** @type {Record<string, string>} */ ({ s3: 'S3 存储桶', cloud: 'Mirelo 云', webdav: 'WebDAV' });
/** @type {any} */
let _syncTimer = null;
/** @type {any} */
let _syncSaveTimer = null;

function _syncOff() {
  const c = state.settings.sync;
  return !c || !c.provider || c.provider === 'off';
}

/** When another folder is open than the one the last sync time is of: that folder's own time. */
async function _syncTimeOfFolder() {
  const folder = String(state.folder || '');
  const c = state.settings.sync;
  syncState.last = 0;
  syncState.folder = folder;
  if (!c || !folder) return;
  const rec = await window.api.kvGet(await syncKey(c, folder)).catch(() => null);
  if (syncState.folder !== folder || syncState.last) return;
  syncState.last = rec && Number(rec.time) > 0 ? Number(rec.time) : 0;
  _syncDraw();
}

/** @param {number} [at] */
function fmtAgo(at = syncState.last) {
  if (state.folder && syncState.folder !== state.folder) {
    _syncTimeOfFolder().catch(() => {});
    return '还没有同步过';
  }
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
  const c = state.settings.sync;
  return !!c && c.auto === true && !!c.provider && c.provider !== 'off';
}

function _syncSchedule() {
  if (_syncTimer) clearInterval(_syncTimer);
  _syncTimer = null;
  if (!_syncAutoOn()) return;
  const n = Number(settingsGroup('sync').interval);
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
    const n = await makeStore(settingsGroup('sync')).test();
    return { ok: true, msg: '连接成功 ✓ 远程目录里有 ' + n + ' 个文件' };
  } catch (e) {
    return { ok: false, msg: String(/** @type {any} */ (e)?.message || e) };
  }
}

/** @param {number} x @param {number} y */
function _syncMenu(x, y) {
  closeCtx();
  const c = settingsGroup('sync');
  let info = esc(fmtAgo());
  if (state.folder) info += '<br>' + esc(basename(state.folder)) + ' ⇄ ' + esc(_SYNC_LABELS[c.provider ?? ''] || '');
  const items = [
    { info },
    '-',
    { text: '立即同步', run: () => runSync() },
    { text: '同步设置…', run: _syncPrefs },
    { text: '打开云端回收站说明', run: _syncTrashNote },
  ];
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  ctxMenu.style.left = '0px';
  ctxMenu.style.top = '0px';
  placeMenu(ctxMenu, x, y - 160);
}

function _syncTrashNote() {
  const text = '同步时删除的文件不会直接删掉，而是移到远程目录下的 .mirelo-trash 文件夹（按日期分组），需要时可以用网盘客户端找回。';
  window.api.alertBox('云端回收站', text);
}

commands['sync-now'] = () => runSync();
if (!commands['sync-settings']) commands['sync-settings'] = _syncPrefs;
document.addEventListener('doc-saved', () => syncAfterSave());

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
    // The tooltip is drawn anew as the pointer comes, so it tells the age now, of the folder open now.
    b.addEventListener('mouseenter', () => _syncDraw());
  }
  // Opening a folder shows the files pane: the button at the sidebar's foot follows the new folder.
  document.addEventListener('sidebar-view', () => _syncDraw());
}

(async () => {
  await settingsLoaded;
  try {
    const last = await window.api.kvGet('sync-last');
    if (last && last.folder === state.folder && Number(last.time)) {
      syncState.last = Number(last.time);
      syncState.folder = String(last.folder);
    }
  } catch {}
  _syncDraw('ok');
  _syncSchedule();
  if (_syncAutoOn() && state.folder) setTimeout(() => runSync({ silent: true }), 8000);
})();
