// Files that are more than plain text, saved with real keys in the real program: a UTF-8 note
// with a stray byte keeps its bytes through an unedited save and leaves them in the history
// before an edited one; a read-only file is written only after the user agrees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, caretToEnd, type, keys, saveByKeys, waitFor, sleep, tempHome, configDir } from './flows-helpers.mjs';

/** Every history version file's bytes under the configuration folder. */
function versionBytes(home) {
  const root = path.join(configDir(home), 'history');
  const out = [];
  for (const dir of fs.existsSync(root) ? fs.readdirSync(root) : []) {
    for (const name of fs.readdirSync(path.join(root, dir))) {
      if (name.endsWith('.md')) out.push(fs.readFileSync(path.join(root, dir, name)));
    }
  }
  return out;
}

test('a stray byte in a UTF-8 note: no GBK mojibake, unedited save keeps the bytes, the edit keeps them in history', async (t) => {
  const home = tempHome();
  const doc = path.join(home, '笔记.md');
  const bytes = Buffer.concat([Buffer.from('# 第一段\n\n中文内容\n\n'), Buffer.from([0xa0]), Buffer.from('\n\n第二段结尾\n')]);
  fs.writeFileSync(doc, bytes);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  assert.equal(await app.exec('return activeTab.encoding'), 'utf8');
  assert.match(await app.exec('return vditor.getValue()'), /中文内容/);
  await waitFor(() => app.exec('return [...document.querySelectorAll(".toast")].some((e) => e.textContent.includes("不是文字的字节"))'), { what: 'the notice' });

  await app.exec('vditor.focus()');
  await saveByKeys(app);
  assert.deepEqual(fs.readFileSync(doc), bytes, 'an unedited save writes the file as it was');

  await caretToEnd(app);
  await type(' plus');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await sleep(300);
  await saveByKeys(app);
  assert.match(fs.readFileSync(doc, 'utf8'), /第二段结尾 plus/);
  assert.ok(versionBytes(home).some((v) => v.equals(bytes)), 'the original bytes are a version');
});

test('a read-only file asks before it is replaced, and keeps its mode', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'locked.md');
  fs.writeFileSync(doc, 'Locked text\n');
  fs.chmodSync(doc, 0o444);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await caretToEnd(app);
  await type(' more');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await sleep(300);

  keys('ctrl+s');
  await waitFor(() => app.exec('return [...document.querySelectorAll(".modal-actions button")].map((b) => b.textContent).includes("仍然保存")'), { what: 'the question' });
  assert.match(await app.exec('return document.body.textContent'), /只读文件/);
  assert.equal(fs.readFileSync(doc, 'utf8'), 'Locked text\n', 'nothing is written while the question stands');
  keys('Escape');
  await waitFor(() => app.exec('return !document.querySelector(".modal-actions")'), { what: 'the question to close' });
  assert.equal(fs.readFileSync(doc, 'utf8'), 'Locked text\n', 'a refused question writes nothing');
  assert.equal(await app.exec('return activeTab.dirty'), true);

  keys('ctrl+s');
  await waitFor(() => app.exec('return !!document.querySelector(".modal-actions")'), { what: 'the question again' });
  await app.exec('[...document.querySelectorAll(".modal-actions button")].find((b) => b.textContent === "仍然保存").click()');
  await waitFor(() => /Locked text more/.test(fs.readFileSync(doc, 'utf8')), { what: 'the agreed save' });
  assert.equal(fs.statSync(doc).mode & 0o777, 0o444);
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean tab' });
});
