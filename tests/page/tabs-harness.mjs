// The real page scripts over an in-memory core: files, drafts, session, history and the exit,
// with every command call recorded in order; an editor stand-in with a normal form of its own.
import fs from 'node:fs';
import { loadPage, tick } from './lib/page.mjs';

// The core answers its defaults under what was stored, so the in-memory core starts from them.
const CORE_DEFAULTS = JSON.parse(fs.readFileSync(new URL('../../src/settings/defaults.json', import.meta.url), 'utf8'));

export { tick };

/** A document file in memory: its text (LF), its form on disk and a time. */
function fileEntry(content, o = {}) {
  return { content, encoding: o.encoding || 'utf8', eol: o.eol || 'lf', bom: !!o.bom, mtime: o.mtime || 1000, size: o.size ?? Buffer.byteLength(content) };
}

export function fakeCore(init = {}) {
  const core = {
    files: new Map(Object.entries(init.files || {}).map(([p, c]) => [p, typeof c === 'string' ? fileEntry(c) : fileEntry(c.content, c)])),
    drafts: new Map(),
    history: [],
    session: init.session ?? null,
    settings: { ...structuredClone(CORE_DEFAULTS), autoSave: false, hotExit: false, recent: ['/x.md'], largeFileKB: 512, ...init.settings },
    startupDocs: init.docs || [],
    refused: init.refused || [],
    readOnly: new Set(init.readOnly || []),
    draftsFail: false,
    gate: null,
    clock: 5000,
    exited: false,
    /** The answer of `startup`, built like the core's from the files, the session and the drafts. */
    startup() {
      const docRec = (p) => {
        const f = core.files.get(p);
        return f && { path: p, content: f.content, encoding: f.encoding, eol: f.eol, bom: f.bom, size: f.size, mtime: f.mtime, baseUrl: '' };
      };
      const sessionDocs = [];
      const s = core.session;
      for (const t of (s && s.tabs) || []) {
        if (typeof t.path === 'string') {
          const d = docRec(t.path);
          if (d) sessionDocs.push({ ...d, draftId: t.draftId ?? null, scrollTop: t.scrollTop ?? null });
        } else if (typeof t.draftId === 'string') sessionDocs.push({ draftId: t.draftId, path: null, content: '' });
      }
      const drafts = [...core.drafts.values()].sort((a, b) => (a.order || 0) - (b.order || 0));
      return { docs: core.startupDocs.map(docRec).filter(Boolean), sessionDocs, active: (s && s.active) || 0, drafts: JSON.parse(JSON.stringify(drafts)), refused: core.refused };
    },
  };
  const handlers = {
    get_settings: () => JSON.parse(JSON.stringify(core.settings)),
    set_settings: ({ patch }) => Object.assign(core.settings, patch),
    platform_info: () => ({ platform: 'linux', titlebarHeight: 36 }),
    app_ready: () => null,
    open_path: ({ path }) => {
      const f = core.files.get(path);
      if (!f) throw '打开失败：No such file or directory (os error 2)';
      return { path, content: f.content, encoding: f.encoding, eol: f.eol, bom: f.bom, size: f.size, mtime: f.mtime, baseUrl: '' };
    },
    save_file: async ({ args }) => {
      // A test may hold the write open to see what happens meanwhile.
      if (core.gate) await core.gate;
      if (core.readOnly.has(args.filePath)) {
        throw `保存失败：${args.filePath}\n\nPermission denied (os error 13)\n\n可能是文件被占用、没有写入权限或磁盘已满。`;
      }
      core.clock += 1000;
      core.files.set(args.filePath, fileEntry(args.content, { encoding: args.encoding, eol: args.eol, bom: args.bom, mtime: core.clock }));
      return { path: args.filePath, mtime: core.clock, size: core.files.get(args.filePath).size, baseUrl: '', encoding: args.encoding, eol: args.eol, bom: args.bom };
    },
    default_save_path: ({ name }) => '/home/u/文档/' + name,
    stat_file: ({ path }) => {
      const f = core.files.get(path);
      return f ? { size: f.size, mtime: f.mtime } : null;
    },
    draft_save: ({ list }) => {
      if (core.draftsFail) return [];
      const ids = [];
      for (const d of list) {
        if (!d || typeof d.id !== 'string') continue;
        core.drafts.set(d.id, { ...d, time: core.clock });
        ids.push(d.id);
      }
      return ids;
    },
    draft_remove: ({ id }) => { core.drafts.delete(id); return null; },
    draft_clear: ({ keep }) => {
      for (const id of [...core.drafts.keys()]) if (!keep.includes(id)) core.drafts.delete(id);
      return null;
    },
    save_session: ({ session }) => { core.session = JSON.parse(JSON.stringify(session)); return null; },
    startup: () => core.startup(),
    history_snapshot: ({ file, content }) => { core.history.push({ file, content }); return true; },
    exit_app: () => { core.exited = true; return null; },
  };
  return { core, handlers };
}

/** The editor stand-in: keeps a text, applies a normal form on setValue, switches modes. */
const FAKE_EDITOR = `
class FakeEditor {
  constructor(norm) {
    this.mode = 'ir';
    this.text = '';
    this.norm = norm || ((s) => s);
    this.undoPushes = 0;
    this.inserted = [];
    this.cleared = 0;
    const root = document.getElementById('vditor');
    root.innerHTML = '<div class="vditor vditor-ir"><div class="vditor-reset" contenteditable="true"></div></div><textarea class="vditor-sv"></textarea>';
    const self = this;
    const modes = document.createElement('div');
    for (const m of ['ir', 'sv']) {
      const b = document.createElement('button');
      b.dataset.mode = m;
      b.addEventListener('click', () => { self.text = self.norm(self.text); self.mode = m; });
      modes.appendChild(b);
    }
    this.vditor = {
      lute: null,
      options: { preview: { maxWidth: 860, markdown: { linkBase: '' } } },
      undo: { addToUndoStack: () => { self.undoPushes++; } },
      toolbar: { elements: { 'edit-mode': modes } },
    };
  }
  getCurrentMode() { return this.mode; }
  getValue() { return this.text; }
  setValue(md, clear) { this.text = this.norm(String(md)); if (clear) this.cleared++; }
  insertValue(t) { this.inserted.push(t); }
  focus() {}
}
window.FakeEditor = FakeEditor;
`;

/**
 * A page with the real bridge, main script and window chrome over the in-memory core.
 * @param {object} [init] files, settings, session, docs
 * @param {{norm?: string, handlers?: object}} [o] the editor's normal form, as the source of a
 *   function; commands answered otherwise than by the in-memory core
 */
export function tabsPage(init = {}, o = {}) {
  const { core, handlers } = fakeCore(init);
  const page = loadPage({ handlers: { ...handlers, ...o.handlers } });
  const { ev, layer } = page;
  ev(FAKE_EDITOR);
  // A page past its start-up restore, as the user meets it.
  ev(`state.settings = ${JSON.stringify(core.settings)};
    vditor = new FakeEditor(${o.norm || 'null'});
    tuneEditor();
    docsRestored = true;`);
  /** Command names in call order, without the reads of the settings and the title calls. */
  const order = () => layer.calls.map((c) => c.cmd).filter((c) => !['get_settings', 'set_settings', 'watch_files', 'stat_file'].includes(c));
  /** Types into the editor: the text changes, then the editor's input callback runs. */
  const type = (text) => ev(`vditor.text += ${JSON.stringify(text)}; onInput(vditor.text)`);
  /** The open question box, once it is there. */
  const modal = async () => {
    for (let i = 0; i < 100; i++) {
      const m = page.document.querySelector('.modal-mask');
      if (m) return m;
      await tick(5);
    }
    throw new Error('no question box');
  };
  /** Answers the open question box with the button of that label. */
  const answer = async (label) => {
    const m = await modal();
    const b = [...m.querySelectorAll('.modal-actions button')].find((x) => x.textContent === label);
    if (!b) throw new Error('no button ' + label + ' in ' + m.textContent);
    b.click();
    await tick();
  };
  /** Opens a file of the core in a tab as the open flow does. */
  const open = (path) => ev(`cmdOpenPath(${JSON.stringify(path)})`);
  /** A page value as plain data of this realm. */
  const val = (expr) => JSON.parse(ev(`JSON.stringify(${expr})`) ?? 'null');
  const names = () => val('tabs.map(tabName)');
  return { ...page, core, order, type, modal, answer, open, names, val };
}
