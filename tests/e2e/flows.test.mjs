// The document flows on the real program: a crash with unsaved tabs and the recovery, hot exit,
// the close question, outside changes, the session across restarts, and bad input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { start, caretToEnd, type, keys, saveByKeys, waitFor, sleep, tempHome, draftFiles, readSettings } from './flows-helpers.mjs';

/** Opens a file in a tab and types at its end. */
async function openAndType(app, file, text) {
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: 'the tab of ' + file });
  await caretToEnd(app);
  await type(text);
  await sleep(700);
}

const tabsOf = (app) => app.exec('return tabs.map((t) => ({ path: t.filePath, text: t === activeTab ? vditor.getValue() : t.content, dirty: t.dirty, recovered: !!t.recovered }))');

function files(home, names) {
  const out = {};
  for (const n of names) {
    out[n] = path.join(home, n + '.md');
    fs.writeFileSync(out[n], `# ${n}\n\nbody of ${n}\n`);
  }
  return out;
}

test('kill -9 with unsaved tabs: the next start recovers every text with its notice', async (t) => {
  const home = tempHome();
  const f = files(home, ['a', 'b']);
  let app = await start({ home, settings: { recent: ['/x.md'] } });
  t.after(() => app.close());
  await openAndType(app, f.a, ' one');
  await openAndType(app, f.b, ' two');
  await app.exec('newTab()');
  await caretToEnd(app);
  await type('untitled text');
  // The typed text is in the tab, and marks it, before the tabs are read (a busy page is slower).
  await waitFor(async () => (await tabsOf(app)).some((x) => x.dirty && x.text === 'untitled text\n'), { what: 'the untitled text typed' });
  const before = await tabsOf(app);
  // Drafts follow 2 s after typing stops.
  await waitFor(() => draftFiles(home).length === 3, { what: 'three drafts', timeout: 6000 });
  process.kill(app.pid(), 'SIGKILL');
  await app.close();

  app = await start({ home });
  await waitFor(() => app.exec('return !!document.querySelector(".toast")'), { what: 'the notice' });
  assert.equal(await app.exec('return document.querySelector(".toast").textContent'), '已恢复 3 个上次未保存的文档');
  const after = await tabsOf(app);
  const want = before.filter((x) => x.dirty).map((x) => x.text).sort();
  const got = after.filter((x) => x.dirty && x.recovered).map((x) => x.text).sort();
  t.diagnostic(`R2: tabs ${want.length}, recovered ${got.length}`);
  assert.deepEqual(got, want);
  assert.equal(fs.readFileSync(f.a, 'utf8'), '# a\n\nbody of a\n', 'the files themselves are untouched');
});

test('hot exit with two dirty tabs: no question, exit 0, both come back dirty', async (t) => {
  const home = tempHome();
  const f = files(home, ['a', 'b']);
  let app = await start({ home, settings: { hotExit: true, recent: ['/x.md'] } });
  t.after(() => app.close());
  await openAndType(app, f.a, ' one');
  await openAndType(app, f.b, ' two');
  await app.exec('window.api.emitLocal("request-close")');
  assert.equal(await app.waitExit(), 0);
  assert.equal(draftFiles(home).length, 2);
  await app.close();

  app = await start({ home });
  await waitFor(() => app.exec('return !!document.querySelector(".toast")'), { what: 'the notice' });
  assert.equal(await app.exec('return document.querySelector(".toast").textContent'), '已恢复 2 个上次未保存的文档');
  const tabs = await tabsOf(app);
  assert.deepEqual(tabs.map((x) => [path.basename(x.path), x.dirty, x.text.trim().split('\n').pop()]),
    [['a.md', true, 'body of a one'], ['b.md', true, 'body of b two']]);
  assert.equal(fs.readFileSync(f.b, 'utf8'), '# b\n\nbody of b\n');
});

test('the close question: Escape keeps the window, Enter saves and exits 0, no drafts remain', async (t) => {
  const home = tempHome();
  const f = files(home, ['a']);
  const app = await start({ home, args: [f.a] });
  t.after(() => app.close());
  await openAndType(app, f.a, ' changed');
  await waitFor(() => draftFiles(home).length === 1, { what: 'the draft', timeout: 6000 });
  // The window button, as the user closes the window.
  await app.exec('document.querySelector(".win-ctl .close").click()');
  await waitFor(() => app.exec('return document.querySelector(".modal-title")?.textContent'), { what: 'the question' });
  assert.equal(await app.exec('return document.querySelector(".modal-title").textContent'), '是否保存对 “a.md” 的修改？');
  keys('Escape');
  await sleep(400);
  assert.equal(await app.exec('return document.querySelectorAll(".modal-mask").length'), 0);
  assert.equal(app.exitCode(), null);
  assert.equal(app.mapped(), true);
  await app.exec('document.querySelector(".win-ctl .close").click()');
  await waitFor(() => app.exec('return !!document.querySelector(".modal-title")'), { what: 'the question again' });
  keys('Return');
  assert.equal(await app.waitExit(), 0);
  assert.equal(fs.readFileSync(f.a, 'utf8'), '# a\n\nbody of a changed\n');
  assert.deepEqual(draftFiles(home), []);
});

test('outside changes: a clean tab reloads, a dirty one keeps its text, shows the banner, keeps a version', async (t) => {
  const home = tempHome();
  const f = files(home, ['clean', 'dirty']);
  const app = await start({ home, args: [f.clean, f.dirty] });
  t.after(() => app.close());
  // The folder watcher is not part of this program yet: the event is delivered as it would send it.
  const changed = (file, content) => app.exec(`window.__MIRELO_DELIVER__('file-changed', JSON.stringify([{ path: arguments[0], content: arguments[1], encoding: 'utf8', eol: 'lf', bom: false }]))`, file, content);
  await app.exec('cmdOpenPath(arguments[0])', f.clean);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', f.clean));
  fs.writeFileSync(f.clean, '# clean\n\nnew outside text\n');
  await changed(f.clean, '# clean\n\nnew outside text\n');
  await waitFor(() => app.exec('return vditor.getValue().includes("new outside text")'), { what: 'the reload' });
  assert.equal(await app.exec('return [activeTab.dirty, document.querySelector(".toast").textContent]').then(JSON.stringify),
    JSON.stringify([false, '文件已在外部更新，已自动重新载入']));

  await openAndType(app, f.dirty, ' mine');
  fs.writeFileSync(f.dirty, '# dirty\n\ntheirs\n');
  await changed(f.dirty, '# dirty\n\ntheirs\n');
  await waitFor(() => app.exec('return !document.getElementById("ext-banner").hidden'), { what: 'the banner' });
  assert.match(await app.exec('return vditor.getValue()'), /body of dirty mine/);
  const versions = await app.invoke('history_list', { file: f.dirty });
  const texts = await Promise.all(versions.map((v) => app.invoke('history_read', { file: f.dirty, id: String(v.id) })));
  assert.ok(texts.some((x) => x.includes('body of dirty mine')), 'the unsaved text is a history version');
  // Nothing automatic writes over the outside version.
  await app.exec('saveAllQuiet()');
  assert.equal(fs.readFileSync(f.dirty, 'utf8'), '# dirty\n\ntheirs\n');
  await app.exec('[...document.querySelectorAll("#ext-banner button")].find((b) => b.textContent === "载入外部版本").click()');
  await waitFor(() => app.exec('return vditor.getValue().includes("theirs") && !activeTab.dirty'), { what: 'the outside version' });
});

test('the session comes back across restarts in tab order with the active tab', async (t) => {
  const home = tempHome();
  const f = files(home, ['one', 'two', 'three']);
  let app = await start({ home, settings: { recent: ['/x.md'] } });
  t.after(() => app.close());
  for (const n of ['one', 'two', 'three']) {
    await app.exec('cmdOpenPath(arguments[0])', f[n]);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', f[n]));
  }
  // Move "three" to the front, make "two" active, leave through the close flow.
  await app.exec('const t = tabs.pop(); tabs.unshift(t); renderTabs(); activateTab(tabs[2])');
  await app.exec('window.api.emitLocal("request-close")');
  assert.equal(await app.waitExit(), 0);
  await app.close();
  assert.deepEqual(readSettings(home).session.tabs.map((x) => path.basename(x.path)), ['three.md', 'one.md', 'two.md']);

  app = await start({ home });
  assert.deepEqual((await tabsOf(app)).map((x) => path.basename(x.path)), ['three.md', 'one.md', 'two.md']);
  assert.equal(await app.exec('return tabName(activeTab)'), 'two.md');
  assert.equal(await app.exec('return activeTab.dirty || tabs.some((x) => x.dirty)'), false);
});

/** Makes a file unwritable even for root (immutable where the file system allows it); answers the undo. */
function readOnly(file) {
  if (process.getuid && process.getuid() === 0) {
    const r = spawnSync('chattr', ['+i', file]);
    if (r.status === 0) return () => spawnSync('chattr', ['-i', file]);
  }
  fs.chmodSync(file, 0o444);
  fs.chmodSync(path.dirname(file), 0o555);
  return () => fs.chmodSync(path.dirname(file), 0o755);
}

test('bad input: an unreadable document, a dropped folder, a removed file, a read-only file', async (t) => {
  const home = tempHome();
  const f = files(home, ['gone', 'ro']);
  const dir = path.join(home, 'folder.md');
  fs.mkdirSync(dir);
  const app = await start({ home, args: [f.gone, f.ro] });
  t.after(() => app.close());
  const alert = async () => {
    await waitFor(() => app.exec('return document.querySelector(".modal-title")?.textContent'), { what: 'an alert' });
    const r = await app.exec('return [document.querySelector(".modal-title").textContent, document.querySelector(".modal-detail")?.textContent || ""]');
    await app.exec('document.querySelector(".modal-actions button").click()');
    return r;
  };
  // A folder dropped on the window (named like a document): the open error, nothing else.
  let done = app.exec('return onNativeDrop({ type: "drop", paths: [arguments[0]] }).then(() => tabs.length)', dir);
  const [title, detail] = await alert();
  assert.equal(title, '打开失败');
  assert.match(detail, /^打开失败：/);
  assert.equal(await done, 2);
  // The open file is removed: its tab stays, saving recreates it.
  await app.exec('cmdOpenPath(arguments[0])', f.gone);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', f.gone));
  fs.rmSync(f.gone);
  await app.exec(`window.__MIRELO_DELIVER__('file-deleted', JSON.stringify([arguments[0]]))`, f.gone);
  await waitFor(() => app.exec('return !document.getElementById("ext-banner").hidden'), { what: 'the banner' });
  assert.equal(await app.exec('return document.querySelector("#ext-banner .ext-text").textContent'), '文件已在外部被删除或移动。保存（Ctrl+S）会重新创建它。');
  await app.exec('vditor.focus()');
  await saveByKeys(app);
  assert.equal(fs.readFileSync(f.gone, 'utf8'), '# gone\n\nbody of gone\n');
  // A read-only file: the save fails with the core's text, the tab keeps its text and path.
  const unlock = readOnly(f.ro);
  t.after(unlock);
  await openAndType(app, f.ro, ' more');
  keys('ctrl+s');
  const [t2, d2] = await alert();
  unlock();
  assert.equal(t2, '保存失败');
  assert.match(d2, /^保存失败：.*ro\.md/);
  assert.deepEqual(JSON.parse(await app.exec('return JSON.stringify([activeTab.dirty, activeTab.filePath, tabs.length])')), [true, f.ro, 2]);
  assert.equal(fs.readFileSync(f.ro, 'utf8'), '# ro\n\nbody of ro\n');
  // A document that cannot be opened.
  done = app.exec('return cmdOpenPath(arguments[0]).then((t) => !!t)', path.join(home, 'missing.md'));
  const [t3] = await alert();
  assert.equal(t3, '打开失败');
  assert.equal(await done, false);
});

test('keys typed while the close question is open never reach the document', async (t) => {
  const home = tempHome();
  const f = files(home, ['a']);
  const ways = {
    'the window manager': (app) => spawnSync('wmctrl', ['-i', '-c', app.windowId()]),
    '文件 → 退出': (app) => app.exec(`
      document.querySelector('#tb-menus button').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      [...document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes('退出')).click();`),
    'the page': (app) => app.exec('window.api.emitLocal("request-close")'),
  };
  for (const [way, close] of Object.entries(ways)) {
    const app = await start({ home, args: [f.a] });
    t.after(() => app.close());
    await openAndType(app, f.a, ' x');
    const before = await app.exec('return vditor.getValue()');
    await close(app);
    await waitFor(() => app.exec('return !!document.querySelector(".modal-title")'), { what: 'the question from ' + way });
    await sleep(300);
    await type('qwe');
    await sleep(600);
    assert.equal(await app.exec('return vditor.getValue()'), before, way);
    assert.equal(await app.exec('return document.activeElement.textContent'), '保存', way);
    keys('Escape');
    await waitFor(() => app.exec('return !document.querySelector(".modal-mask")'), { what: 'the question to go' });
    assert.equal(app.exitCode(), null);
    await app.exec('activeTab.forceDirty = false; vditor.setValue(activeTab.saved); onInput()');
    await app.exec('window.api.emitLocal("request-close")');
    assert.equal(await app.waitExit(), 0);
    await app.close();
  }
});
