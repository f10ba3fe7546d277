// What the window shows when it first appears: the documents it was started with (named, or the
// restored session), never an empty untitled document first; and when the core shows it before
// the page is ready, nothing that names a document the page has not put in yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch, tempHome, waitFor, isMapped, webProcessPids } from './lib/app.mjs';
import { writeSettings } from './flows-helpers.mjs';

// What the user sees: each part is null while it is hidden.
const SHOWN = `
  const seen = (el) => !!el && getComputedStyle(el).visibility !== 'hidden' && el.getClientRects().length > 0;
  const view = document.getElementById('vditor');
  const ed = typeof editorEl === 'function' ? editorEl() : null;
  const bar = document.getElementById('tabbar');
  return {
    title: seen(document.getElementById('tb-title')) ? document.getElementById('tb-name').textContent : null,
    tabs: seen(bar) && bar.querySelector('.tab') ? [...bar.querySelectorAll('.tab .tab-name')].map((e) => e.textContent) : null,
    view: seen(view) ? (ed ? ('value' in ed ? ed.value : ed.textContent) : '') : null,
    placeholder: seen(view) && !!view.querySelector('.is-empty'),
    model: typeof tabs !== 'undefined' && typeof tabName === 'function' ? tabs.map((t) => tabName(t)) : [],
  };`;

/**
 * The window as it is first mapped, against the documents it should show: every part on the
 * screen already shows them (a part may still be hidden only in a window the core showed before
 * the page was ready). `early` says the map came too soon for the core's fallback.
 */
function assertShows(shown, { active, names, text }, early) {
  const what = JSON.stringify(shown);
  assert.equal(shown.placeholder, false, `the empty editor's placeholder is on the screen: ${what}`);
  assert.notEqual(shown.title, '未命名', `an untitled document is named: ${what}`);
  if (shown.title !== null) assert.equal(shown.title, active, what);
  if (shown.tabs !== null) assert.deepEqual(shown.tabs, names, what);
  if (shown.view !== null) assert.ok(shown.view.includes(text), `the view does not hold the document: ${what}`);
  // A map too early for the fallback was the page's own: everything is there.
  if (early) {
    assert.ok(shown.title !== null && shown.view !== null, `the page said it was ready with parts hidden: ${what}`);
    assert.deepEqual(shown.model, names, what);
  }
}

/** Starts the program and reads what it shows the moment its window is first mapped. */
async function atFirstMap(t, home, args) {
  const app = await launch({ home, args });
  t.after(() => app.close());
  const started = fs.statSync(app.files.pid).mtimeMs;
  const win = await waitFor(() => app.windowId(), { interval: 2, timeout: 20000, what: 'the window' });
  await waitFor(() => isMapped(win), { interval: 2, timeout: 20000, what: 'the window to be shown' });
  const early = Date.now() - started < 2800;
  return { app, shown: await app.exec(SHOWN), early };
}

const settledState = (app) => waitFor(() => app.exec(`return typeof docsRestored !== 'undefined' && docsRestored ? (${'() => {' + SHOWN + '}'})() : null`),
  { timeout: 60000, what: 'the restore' });

/** Markdown files with a heading each in a fresh home. */
function docs(home, names) {
  return names.map((n) => {
    const p = path.join(home, n);
    fs.writeFileSync(p, `# Heading of ${n}\n\nText of ${n} 中文.\n`);
    return p;
  });
}

const CASES = [
  { name: 'one named file', files: ['note.md'], args: (p) => p, active: 'note.md', names: ['note.md'] },
  { name: 'two named files: the last is shown', files: ['first.md', 'second.md'], args: (p) => p, active: 'second.md', names: ['first.md', 'second.md'] },
  {
    name: 'a restored session of three tabs, its active one shown',
    files: ['a.md', 'b.md', 'c.md'],
    args: () => [],
    session: (p) => ({ recent: p, session: { tabs: p.map((x) => ({ path: x, draftId: null, scrollTop: 0 })), active: 1 } }),
    active: 'b.md',
    names: ['a.md', 'b.md', 'c.md'],
  },
];

for (const c of CASES) {
  test(`the first frame shows the documents: ${c.name}`, async (t) => {
    const home = tempHome();
    const paths = docs(home, c.files);
    if (c.session) writeSettings(home, c.session(paths));
    const want = { active: c.active, names: c.names, text: `Text of ${c.active}` };
    const { app, shown, early } = await atFirstMap(t, home, c.args(paths));
    assertShows(shown, want, early);
    const after = await settledState(app);
    assertShows(after, want, true);
  });
}

test('a named document that cannot be opened: the window shows the others and says which did not open', async (t) => {
  const home = tempHome();
  const [note] = docs(home, ['note.md']);
  const pipe = path.join(home, 'pipe.md');
  execFileSync('mkfifo', [pipe]);
  const { app, shown, early } = await atFirstMap(t, home, [note, pipe]);
  assertShows(shown, { active: 'note.md', names: ['note.md'], text: 'Text of note.md' }, early);
  const box = await waitFor(() => app.exec(`const d = [...document.querySelectorAll('.modal-detail')].find((e) => e.textContent.includes(arguments[0]));
    return d ? d.closest('.modal').textContent : null`, pipe), { what: 'the message', timeout: 30000 });
  assert.match(box, /有文档没有打开/);
  assert.match(box, /不是普通文件/);
});

test('a window the fallback shows while the page is held up shows no document before the page has put it in', async (t) => {
  const home = tempHome();
  const [note] = docs(home, ['note.md']);
  const pidFile = path.join(home, 'app.pid');
  const launching = launch({ home, args: [note] });
  let web = null;
  try {
    const pid = await waitFor(() => fs.existsSync(pidFile) && Number(fs.readFileSync(pidFile, 'utf8')), { interval: 2, timeout: 20000, what: 'the program' });
    web = await waitFor(() => webProcessPids(pid)[0], { interval: 2, timeout: 20000, what: 'the web process' });
    process.kill(web, 'SIGSTOP');
    const win = await waitFor(() => {
      const out = execFileSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', '.*'], { encoding: 'utf8' }).trim().split('\n');
      return out.find((id) => id && isMapped(id)) || null;
    }, { interval: 20, timeout: 10000, what: 'the fallback to show the window' });
    assert.ok(win);
  } finally {
    if (web) process.kill(web, 'SIGCONT');
  }
  const app = await launching;
  t.after(() => app.close());
  const want = { active: 'note.md', names: ['note.md'], text: 'Text of note.md' };
  assertShows(await app.exec(SHOWN), want, false);
  assertShows(await settledState(app), want, true);
});

test('while the window is still hidden the page already has the size it will be shown with', async (t) => {
  const home = tempHome();
  const [note] = docs(home, ['note.md']);
  const app = await launch({ home, args: [note] });
  t.after(() => app.close());
  // Read as early as the page answers; once the window is shown there is nothing left to see.
  const seen = await app.exec('return [document.visibilityState, innerWidth, innerHeight]');
  if (seen[0] !== 'hidden') {
    t.diagnostic(`the window was shown before the page first answered (${seen.join()})`);
    return;
  }
  assert.deepEqual(seen, ['hidden', 1200, 800]);
});
