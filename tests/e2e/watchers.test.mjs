// Outside changes through the real watchers: another program rewrites open documents and the
// open folder, and the page hears of it with nothing sent by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { start, caretToEnd, type, waitFor, sleep, tempHome } from './flows-helpers.mjs';

/** Another process writes the file: in place, or the way editors save (a new file renamed over it). */
function otherProgramWrites(file, text, { rename = false } = {}) {
  const script = rename ? 'printf "%s" "$1" > "$2.part" && mv -f "$2.part" "$2"' : 'printf "%s" "$1" > "$2"';
  const r = spawnSync('sh', ['-c', script, 'sh', text, file]);
  assert.equal(r.status, 0, String(r.stderr));
}

test('another program rewrites open documents: the clean tab reloads, the dirty one asks', async (t) => {
  const home = tempHome();
  const clean = path.join(home, 'clean.md');
  const dirty = path.join(home, 'dirty.md');
  fs.writeFileSync(clean, '# clean\n\nbody of clean\n');
  fs.writeFileSync(dirty, '# dirty\n\nbody of dirty\n');
  const app = await start({ home, args: [clean, dirty] });
  t.after(() => app.close());
  await app.exec('cmdOpenPath(arguments[0])', clean);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', clean));
  // The page hands its tabs to the watcher shortly after they change.
  await sleep(1200);

  otherProgramWrites(clean, '# clean\n\nnew outside text\n');
  await waitFor(() => app.exec('return vditor.getValue().includes("new outside text")'), { what: 'the reload' });
  assert.deepEqual(JSON.parse(await app.exec('return JSON.stringify([activeTab.dirty, document.querySelector(".toast").textContent])')),
    [false, '文件已在外部更新，已自动重新载入']);

  await app.exec('cmdOpenPath(arguments[0])', dirty);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', dirty));
  await caretToEnd(app);
  await type(' mine');
  await sleep(700);
  otherProgramWrites(dirty, '# dirty\n\ntheirs\n', { rename: true });
  await waitFor(() => app.exec('return !document.getElementById("ext-banner").hidden'), { what: 'the banner' });
  assert.match(await app.exec('return vditor.getValue()'), /body of dirty mine/);
  assert.equal(fs.readFileSync(dirty, 'utf8'), '# dirty\n\ntheirs\n');

  // A second outside save of the same file is seen too: the watch survived the rename.
  await app.exec('[...document.querySelectorAll("#ext-banner button")].find((b) => b.textContent === "载入外部版本").click()');
  await waitFor(() => app.exec('return vditor.getValue().includes("theirs") && !activeTab.dirty'), { what: 'the outside version' });
  otherProgramWrites(dirty, '# dirty\n\ntheirs again\n', { rename: true });
  await waitFor(() => app.exec('return vditor.getValue().includes("theirs again")'), { what: 'the second reload' });
});

test('another program adds a document to the open folder: one refresh request', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(docs, 'a.md'), '# a\n');
  const app = await start({ home });
  t.after(() => app.close());
  await app.exec('window.__menus = []; window.__MIRELO__.listen("menu", (p) => window.__menus.push(p[0]));');
  const r = await app.invoke('set_folder', { dir: docs });
  assert.deepEqual(r.tree.map((n) => n.name), ['sub', 'a.md']);
  await sleep(300);
  otherProgramWrites(path.join(docs, 'sub', 'new.md'), '# new\n');
  await waitFor(() => app.exec('return window.__menus.length > 0'), { what: 'the refresh request' });
  await sleep(900);
  assert.deepEqual(await app.exec('return window.__menus'), ['refresh-folder']);
});
