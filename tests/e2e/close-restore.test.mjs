// A close or a second launch at any moment of a start or of a busy page: what was typed is on
// disk or the program is still open, the drafts come back at the next start, and the stored
// session keeps every document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { launch, spawnPlain, runPlain, windowOf } from './lib/app.mjs';
import { start, waitFor, sleep, xdotool, tempHome, writeSettings, readSettings, configDir, draftFiles } from './flows-helpers.mjs';

/** Busy loops beside the program, ended by their pids when the test ends. */
function cpuLoad(t, n = 2) {
  const pids = [];
  for (let i = 0; i < n; i++) pids.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }).pid);
  t.after(() => { for (const pid of pids) try { process.kill(pid, 'SIGKILL'); } catch {} });
}

const closeWindow = (id) => spawnSync('wmctrl', ['-i', '-c', id]);

/** A plain start (no WebDriver), its exit as a promise, killed by pid when the test ends. */
function plainStart(t, home, args = []) {
  const child = spawnPlain(home, args);
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  t.after(() => { try { child.kill('SIGKILL'); } catch {} });
  const ended = (ms) => Promise.race([exited, sleep(ms).then(() => 'still running')]);
  return { child, exited, ended };
}

test('typing at both ends of a 200 KB document, Ctrl+S and a close at once: the words are saved, or the program stays open', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const para = '这是一段用来撑大文档的文字，里面有中文也有 Latin words。\n\n';
  let text = '# 大文档\n\n';
  while (Buffer.byteLength(text) < 205 * 1024) text += para;
  fs.writeFileSync(doc, text);
  // Source mode, where a key at the start of a long text costs the most.
  writeSettings(home, { largeFileKB: 32 });
  const app = await launch({ home, args: [doc] });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 30000 });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor && docsRestored;'), { what: 'the document', timeout: 40000 });
  xdotool('windowactivate', '--sync', app.windowId());
  assert.equal(await app.exec('return isSV();'), true);
  cpuLoad(t);
  await app.exec('vditor.focus(); editorEl().setSelectionRange(0, 0);');
  await sleep(100);
  xdotool('type', '--delay', '40', 'alphaword ');
  xdotool('key', 'ctrl+End');
  xdotool('type', '--delay', '40', ' omegaword');
  xdotool('key', 'ctrl+s');
  closeWindow(app.windowId());
  const code = await app.waitExit(90000).catch(() => null);
  if (code !== null) {
    assert.equal(code, 0);
    const saved = fs.readFileSync(doc, 'utf8');
    assert.ok(saved.startsWith('alphaword '), saved.slice(0, 40));
    assert.ok(saved.trimEnd().endsWith('omegaword'), saved.slice(-40));
    return;
  }
  // Still open: the page is there and asks about the unsaved text, which it still holds.
  const seen = await app.exec('return { modal: !!document.querySelector(".modal-mask"), text: vditor.getValue() };');
  assert.ok(seen.modal, 'a close question');
  assert.ok(seen.text.includes('alphaword') || fs.readFileSync(doc, 'utf8').includes('alphaword'));
});

test('a close at any moment of a start with a crash draft loses nothing: the draft comes back at the next start', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n第一段\n');
  const id = 'tab-draft-1';
  fs.mkdirSync(path.join(configDir(home), 'drafts'), { recursive: true });
  fs.writeFileSync(path.join(configDir(home), 'drafts', `${id}.json`), JSON.stringify({
    id, filePath: doc, content: '# 标题\n\n第一段 draftword\n', saved: '# 标题\n\n第一段\n', encoding: 'utf8', eol: 'lf', bom: false, order: 0, time: 1,
  }));
  writeSettings(home, { recent: [doc], session: { tabs: [{ path: doc, draftId: id, scrollTop: 0 }], active: 0 } });
  for (const delay of [200, 800, 1500, 3000]) {
    const run = plainStart(t, home);
    await sleep(delay);
    // The window may not be there yet: the request goes as soon as it is.
    const win = await waitFor(() => windowOf(run.child.pid), { what: 'the window', timeout: 20000 });
    closeWindow(win);
    const how = await run.ended(8000);
    // Once the draft's tab is restored the close asks about it; before, it ends at once.
    if (how === 'still running') run.child.kill('SIGKILL');
    await run.exited;
    assert.ok(draftFiles(home).includes(`${id}.json`), `the draft after a close at ${delay} ms (${how})`);
    const s = readSettings(home).session;
    assert.ok(s && s.tabs.some((x) => x.draftId === id), `the session after a close at ${delay} ms: ${JSON.stringify(s)}`);
  }
  const app = await start({ home });
  t.after(() => app.close());
  assert.ok(await app.exec('return tabs.some((x) => x.dirty && x.content.includes("draftword"));'));
});

test('a second launch during a start joins the restored session and becomes the active tab', async (t) => {
  cpuLoad(t);
  for (const delay of [0, 400, 1200, 2500]) {
    const home = tempHome();
    const [a, b, c] = ['a.md', 'b.md', 'c.md'].map((n) => path.join(home, n));
    for (const p of [a, b, c]) fs.writeFileSync(p, `# ${path.basename(p)}\n`);
    writeSettings(home, { recent: [a, b], session: { tabs: [{ path: a, draftId: null, scrollTop: 0 }, { path: b, draftId: null, scrollTop: 0 }], active: 0 } });
    const run = plainStart(t, home);
    // A launch before the first has taken its name on the bus would start a program of its own.
    await waitFor(() => /true/.test(spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
      'org.freedesktop.DBus.NameHasOwner', 'string:com.norva.mirelo'], { encoding: 'utf8' }).stdout), { what: 'the first launch on the bus', timeout: 20000, interval: 20 });
    await sleep(delay);
    const second = runPlain(home, [c]);
    assert.equal(second.status, 0, `second launch at ${delay} ms`);
    const s = await waitFor(() => {
      const got = readSettings(home).session;
      const paths = got && Array.isArray(got.tabs) ? got.tabs.map((x) => x.path) : [];
      return [a, b, c].every((p) => paths.includes(p)) && got.tabs[got.active].path === c && got;
    }, { what: `a session of all three with c.md active (second launch at ${delay} ms)`, timeout: 30000 }).catch(() => readSettings(home).session);
    const paths = s && Array.isArray(s.tabs) ? s.tabs.map((x) => x.path) : [];
    assert.deepEqual([...paths].sort(), [a, b, c].sort(), `at ${delay} ms: ${JSON.stringify(s)}`);
    assert.equal(s.tabs[s.active].path, c, `at ${delay} ms: ${JSON.stringify(s)}`);
    run.child.kill('SIGKILL');
    await run.exited;
  }
});
