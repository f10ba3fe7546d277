// Stores the program cannot read are kept aside, byte for byte, and named to the user once at
// start: a damaged settings file, recent list, session, key-value entry and drafts whose members
// are not of their types. Such a draft is not restored: the tab shows the file as it is on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, configDir, readSettings } from './flows-helpers.mjs';
import { launch } from './lib/app.mjs';

/** The paragraphs of the dialog that names the copies, once it shows. */
async function keptNotice(app, count) {
  return waitFor(async () => {
    const lines = await app.exec(`const m = [...document.querySelectorAll('.modal')].find((e) => e.textContent.includes('部分数据无法读取'));
      return m ? [...m.querySelectorAll('.kept-aside p')].map((p) => p.textContent) : null;`);
    return lines && lines.length >= count ? lines : null;
  }, { what: 'the notice of what was kept aside', timeout: 15000 });
}

/** Files in a folder whose names start with a prefix. */
const copiesOf = (dir, prefix) => fs.readdirSync(dir).filter((n) => n.startsWith(prefix)).map((n) => path.join(dir, n));

test('a truncated settings file, a damaged key-value entry and wrong-typed drafts are kept aside and named; the file shows as on disk', async (t) => {
  const home = tempHome();
  const cfg = configDir(home);
  const doc = path.join(home, 'doc.md');
  const text = '# 标题\n\n一段正文，原样保存在磁盘上的文字。\n';
  fs.writeFileSync(doc, text);
  const valid = JSON.stringify({ theme: 'night', restoreSession: true, recent: [doc], lastFile: doc,
    session: { tabs: [{ path: doc, draftId: 'tdoc' }], active: 0 } }, null, 2);
  const settingsBytes = valid.slice(0, Math.floor(valid.length / 2));
  fs.mkdirSync(path.join(cfg, 'drafts'), { recursive: true });
  fs.mkdirSync(path.join(cfg, 'state'), { recursive: true });
  fs.writeFileSync(path.join(cfg, 'settings.json'), settingsBytes);
  const kvBytes = '{"time": 17, "folder": ';
  fs.writeFileSync(path.join(cfg, 'state', 'sync-last.json'), kvBytes);
  const drafts = {
    tdoc: { id: 'tdoc', filePath: doc, content: 3, saved: text, encoding: 3, eol: 'lf', bom: false, order: 0 },
    tnull: { id: 'tnull', filePath: null, content: null, saved: '', encoding: 'utf8', eol: 'lf', bom: false, order: 1 },
    tmissing: { id: 'tmissing', filePath: null, saved: '', order: 2 },
    tbom: { id: 'tbom', filePath: null, content: 'x', saved: '', encoding: 'utf8', eol: 'lf', bom: 'yes', order: 3 },
  };
  const draftBytes = {};
  for (const [id, d] of Object.entries(drafts)) {
    draftBytes[id] = JSON.stringify(d);
    fs.writeFileSync(path.join(cfg, 'drafts', `${id}.json`), draftBytes[id]);
  }
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());

  const lines = await keptNotice(app, 6);
  const settingsCopies = copiesOf(cfg, 'settings.json.bad-');
  assert.equal(settingsCopies.length, 1);
  assert.equal(fs.readFileSync(settingsCopies[0], 'utf8'), settingsBytes);
  const kvCopies = copiesOf(path.join(cfg, 'state'), 'sync-last.json.bad-');
  assert.equal(kvCopies.length, 1);
  assert.equal(fs.readFileSync(kvCopies[0], 'utf8'), kvBytes);
  const named = lines.join('\n');
  assert.ok(lines.some((l) => l.startsWith('设置文件无法读取') && l.includes(settingsCopies[0])), named);
  assert.ok(lines.some((l) => l.includes('sync-last') && l.includes(kvCopies[0])), named);
  for (const [id, bytes] of Object.entries(draftBytes)) {
    const copies = copiesOf(path.join(cfg, 'drafts'), `${id}.json.bad-`);
    assert.equal(copies.length, 1, id);
    assert.equal(fs.readFileSync(copies[0], 'utf8'), bytes, id);
    assert.ok(lines.some((l) => l.startsWith('有一份草稿无法读取') && l.includes(copies[0])), named);
  }

  // The document is as on disk, clean, in its own encoding; nothing counts as recovered.
  const seen = await app.exec(`return { n: tabs.length, path: activeTab.filePath, dirty: activeTab.dirty, recovered: activeTab.recovered,
    text: vditor.getValue(), enc: document.getElementById('sb-enc').textContent,
    toast: [...document.querySelectorAll('.toast')].map((e) => e.textContent).join('|') }`);
  assert.equal(seen.n, 1, JSON.stringify(seen));
  assert.equal(seen.path, doc);
  assert.equal(seen.dirty, false);
  assert.equal(seen.recovered, false);
  assert.equal(seen.text, text);
  assert.ok(!seen.toast.includes('已恢复'), seen.toast);
  assert.equal(seen.enc, 'UTF-8 · LF');

  // Told once: the dialog closes with its button and the next start finds nothing to name.
  await app.exec(`[...document.querySelectorAll('.modal')].find((e) => e.textContent.includes('部分数据无法读取')).querySelector('.modal-actions .primary-btn').click()`);
  await waitFor(() => app.exec('return !document.querySelector(".kept-aside")'), { what: 'the notice to close' });
  assert.equal(fs.readFileSync(doc, 'utf8'), text);
  await app.close();
  const again = await launch({ home });
  t.after(() => again.close());
  await waitFor(() => again.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor'), { what: 'the second start', timeout: 30000 });
  await sleep(1500);
  assert.equal(await again.exec('return !!document.querySelector(".kept-aside")'), false);
  assert.equal(copiesOf(cfg, 'settings.json.bad-').length, 1);
});

test('settings whose recent list or session has another shape are copied aside and named', async (t) => {
  const cases = [
    ['recent', { theme: 'night', recent: 5 }, '最近文件列表'],
    ['session', { theme: 'night', restoreSession: true, session: { tabs: 'a.md', active: 0 } }, '上次会话'],
  ];
  for (const [store, settings, words] of cases) {
    const home = tempHome();
    const cfg = configDir(home);
    fs.mkdirSync(cfg, { recursive: true });
    const bytes = JSON.stringify(settings);
    fs.writeFileSync(path.join(cfg, 'settings.json'), bytes);
    const app = await start({ home });
    try {
      const lines = await keptNotice(app, 1);
      const copies = copiesOf(cfg, 'settings.json.bad-');
      assert.equal(copies.length, 1, store);
      assert.equal(fs.readFileSync(copies[0], 'utf8'), bytes, store);
      assert.equal(lines.length, 1, store);
      assert.ok(lines[0].includes(words) && lines[0].includes(copies[0]), lines[0]);
      // The rest of the settings still apply.
      assert.equal(await app.exec('return state.settings.theme'), 'night', store);
    } finally {
      await app.close();
    }
    assert.equal(readSettings(home).theme, 'night', store);
  }
});

test('settings of another kind than their defaults are copied aside and named; their defaults apply, the rest is kept', async (t) => {
  const home = tempHome();
  const cfg = configDir(home);
  fs.mkdirSync(cfg, { recursive: true });
  const bytes = JSON.stringify({ theme: 'night', fontSize: '20', pdf: { header: 'yes', margin: 'none' }, lineHeight: 1.9 });
  fs.writeFileSync(path.join(cfg, 'settings.json'), bytes);
  const app = await start({ home });
  t.after(() => app.close());
  const lines = await keptNotice(app, 2);
  const copies = copiesOf(cfg, 'settings.json.bad-');
  assert.equal(copies.length, 1);
  assert.equal(fs.readFileSync(copies[0], 'utf8'), bytes);
  assert.equal(lines.length, 2, lines.join('\n'));
  for (const [line, key] of [[lines[0], 'fontSize'], [lines[1], 'pdf.header']]) {
    assert.ok(line.includes(`“${key}”`) && line.includes(copies[0]), line);
  }
  const seen = await app.exec(`return { s: state.settings, font: getComputedStyle(document.documentElement).getPropertyValue('--font-size').trim() }`);
  assert.deepEqual([seen.s.theme, seen.s.fontSize, seen.s.pdf.header, seen.s.pdf.margin, seen.s.lineHeight], ['night', 16, false, 'none', 1.9]);
  assert.equal(seen.font, '16px');
  const file = readSettings(home);
  assert.deepEqual([file.fontSize, file.pdf.header, file.pdf.margin], [16, false, 'none']);
});
