// Keys typed at once after a command that changes the tab (new, open by dialog, the recent menu,
// a click in the document list, a tab switch) all land in the tab it shows, in order, also with
// the machine busy beside the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** Moves the pointer onto what a page expression finds and clicks, with nothing after it. */
async function clickOn(app, findBody) {
  const r = await waitFor(() => app.exec(`const el = (() => { ${findBody} })();
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width ? { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 } : null;`), { what: 'something to click: ' + findBody });
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + r.x), Math.round(g.y + r.y));
  await waitFor(() => app.exec(`const el = (() => { ${findBody} })(); return !!el && el.matches(':hover');`), { what: 'the pointer there' });
  xdotool('click', '1');
}

/** Types a word with real keys, 40 ms apart, straight after the command. */
function typeNow(word) {
  xdotool('type', '--delay', '40', word);
}

/** Every tab's text by its id. */
const texts = (app) => app.exec('return Object.fromEntries(tabs.map((t) => [t.id, vditorValueOf(t)]))');

/**
 * Waits until the tab of a path (null: the active untitled one) is active and holds the word,
 * dirty, while every tab that was open before the command still holds its text.
 */
async function landed(app, file, word, before) {
  await waitFor(() => app.exec(`const t = arguments[0] ? tabOfPath(arguments[0]) : activeTab;
    return !!t && t === activeTab && vditorValueOf(t).includes(arguments[1]) && t.dirty;`, file, word),
  { what: `"${word}" in ${file || 'the new tab'}`, timeout: 20000 }).catch(async (e) => {
    const seen = await app.exec('return tabs.map((t) => [t.filePath, t === activeTab, vditorValueOf(t).slice(0, 80)])');
    throw new Error(e.message + ' ' + JSON.stringify(seen));
  });
  const now = await texts(app);
  const target = await app.exec('return activeTab.id');
  for (const [id, text] of Object.entries(before)) if (id !== target) assert.equal(now[id], text, `a key of "${word}" reached another tab`);
}

/** Runs each step of a round: a command by real keys or clicks, then a word typed with no pause. */
async function round(app, docs, tag) {
  const w = (n) => `${tag}${n}qwerty`.replace(/\d/g, (d) => 'abcdefghij'[d]);
  let before = await texts(app);
  xdotool('key', 'ctrl+n');
  typeNow(w(1));
  await landed(app, null, w(1), before);

  before = await texts(app);
  await clickOn(app, `return document.querySelector('#file-list .art[data-path="${docs.b}"]')`);
  typeNow(w(2));
  await landed(app, docs.b, w(2), before);

  before = await texts(app);
  await clickOn(app, `return document.querySelector('#file-list .art[data-path="${docs.c}"]')`);
  typeNow(w(3));
  await landed(app, docs.c, w(3), before);

  const next = await app.exec('const i = tabs.indexOf(tabOfPath(arguments[0])); return tabs[(i + 1) % tabs.length].filePath', docs.c);
  before = await texts(app);
  xdotool('key', 'ctrl+Tab');
  typeNow(w(4));
  await landed(app, next, w(4), before);

  before = await texts(app);
  await clickOn(app, `return [...document.querySelectorAll('#tabbar .tab')].find((t) => t.textContent.includes('b.md'))`);
  typeNow(w(5));
  await landed(app, docs.b, w(5), before);
}

test('keys typed right after a command that changes the tab land in that tab, in order', async (t) => {
  const home = tempHome();
  const dir = path.join(home, 'notes');
  fs.mkdirSync(dir);
  const docs = {};
  for (const n of ['a', 'b', 'c', 'd']) {
    docs[n] = path.join(dir, `${n}.md`);
    fs.writeFileSync(docs[n], `# ${n.toUpperCase()}\n\nSome text with \`code\`, $x^2$ and a list:\n\n- one\n- two\n\n\`\`\`js\nconst ${n} = 1;\n\`\`\`\n`);
  }
  const app = await start({ home, settings: { lastFolder: dir, fileView: 'list', sidebar: true, recent: [docs.d, docs.a], restoreSession: false } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return document.querySelectorAll("#file-list .art").length === 4'), { what: 'the document list' });

  await round(app, docs, 'x');

  // The recent menu.
  let before = await texts(app);
  await clickOn(app, `return document.querySelector('#tb-menus button')`);
  await clickOn(app, `return [...document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes('打开最近文件'))`);
  await clickOn(app, `return [...document.querySelectorAll('.ctx-panel .ctx-item')].find((r) => r.textContent === arguments[0] || r.textContent.includes('${docs.d}'))`);
  typeNow('recentword');
  await landed(app, docs.d, 'recentword', before);

  // The open dialog: the word is typed as soon as the dialog has gone.
  before = await texts(app);
  xdotool('key', 'ctrl+o');
  const id = await waitFor(() => {
    try { return xdotool('search', '--onlyvisible', '--name', '^打开').trim().split('\n')[0]; } catch { return null; }
  }, { what: 'the open dialog', timeout: 20000 });
  xdotool('windowactivate', '--sync', id);
  await sleep(300);
  xdotool('key', 'ctrl+l');
  await sleep(200);
  xdotool('type', '--delay', '10', docs.a);
  await sleep(200);
  xdotool('key', 'Return');
  await waitFor(() => { try { xdotool('search', '--onlyvisible', '--name', '^打开'); return false; } catch { return true; } },
    { what: 'the dialog to close', interval: 10 });
  typeNow('dialogword');
  await landed(app, docs.a, 'dialogword', before);

  // The same with every processor busy beside the program.
  const busy = [];
  t.after(() => { for (const p of busy) try { process.kill(p.pid, 'SIGKILL'); } catch {} });
  const n = Math.max(2, Math.min(6, (await import('node:os')).cpus().length));
  for (let i = 0; i < n; i++) busy.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  try {
    await round(app, docs, 'y');
  } finally {
    for (const p of busy) try { process.kill(p.pid, 'SIGKILL'); } catch {}
  }
});
