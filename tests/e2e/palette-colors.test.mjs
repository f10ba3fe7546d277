// The command palette, quick open, text colours, the word count and the start page in the real
// program, driven with real keys where the user would use them; an AI action from the palette
// works on the selection the editor had.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, waitFor, tempHome, sleep } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';

test('the palette runs a command by its label; quick open opens a recent file', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'notes-e2e.md');
  fs.writeFileSync(doc, '# 最近的文档\n');
  const app = await start({ home, settings: { recent: [doc] } });
  t.after(() => app.close());

  keys('ctrl+shift+p');
  await waitFor(() => app.exec('return !document.getElementById("palette").hidden && document.activeElement.id === "pal-input"'), { what: 'the palette' });
  assert.equal(await app.exec('return document.getElementById("pal-input").value'), '>');
  await type('dracula');
  await waitFor(() => app.exec('return document.querySelector("#pal-list .pal-item.on .pal-label")?.textContent === "主题：Dracula"'), { what: 'the match' });
  keys('Return');
  await waitFor(() => app.exec('return document.body.classList.contains("theme-dracula")'), { what: 'the theme' });
  assert.equal(await app.exec('return document.getElementById("palette").hidden'), true);

  keys('ctrl+p');
  await waitFor(() => app.exec('return !document.getElementById("palette").hidden'), { what: 'quick open' });
  await type('notes');
  await waitFor(() => app.exec('return document.querySelector("#pal-list .pal-item.on .pal-key")?.textContent === "最近"'), { what: 'the recent file' });
  keys('Return');
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', doc), { what: 'the file in a tab' });
  assert.equal(await app.exec('return vditor.getValue()'), '# 最近的文档\n');
});

test('an AI action run from the palette works on the text selected before it opened', async (t) => {
  const { proc, ports } = await startStandIn('server.mjs');
  t.after(() => proc.kill('SIGTERM'));
  const base = `http://127.0.0.1:${ports.http}`;
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, '第一段。\n\n前面的话 SELECTME 后面的话\n');
  const app = await start({ home, args: [doc], settings: {
    checkUpdate: false, ai: { provider: 'custom', baseUrl: base + '/v1', model: 'echo', temperature: 0.7, prompts: [] } } });
  t.after(() => app.close());
  await fetch(base + '/reset');

  // The caret before the word, then a selection over it with real keys.
  await app.exec(`vditor.focus();
    const p = [...editorEl().querySelectorAll('p')].find((x) => x.textContent.includes('SELECTME'));
    const n = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
    const r = document.createRange(); r.setStart(n, n.nodeValue.indexOf('SELECTME')); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  for (let i = 0; i < 'SELECTME'.length; i++) keys('shift+Right');
  await waitFor(() => app.exec('return getSelection().toString() === "SELECTME"'), { what: 'the selection' });

  keys('ctrl+shift+p');
  await waitFor(() => app.exec('return !document.getElementById("palette").hidden && document.activeElement.id === "pal-input"'), { what: 'the palette' });
  await sleep(150);
  const at = await app.exec('return [...document.querySelectorAll("#pal-list .pal-label")].findIndex((l) => l.textContent === "AI：润色选中内容")');
  assert.ok(at > 0);
  for (let i = 0; i < at; i++) keys('Down');
  await waitFor(() => app.exec('return document.querySelector("#pal-list .pal-item.on .pal-label")?.textContent === "AI：润色选中内容"'), { what: 'the row' });
  keys('Return');

  await waitFor(() => app.exec('const p = document.getElementById("ai-panel"); return !!p && !p.hidden && p.dataset.phase === "done"'), { what: 'the answer' });
  assert.equal(await app.exec('return document.querySelector(".ai-scope").textContent'), '作用于：选中的 1 字');
  const asked = (await (await fetch(base + '/log')).json()).filter((e) => e.url && e.url.endsWith('/chat/completions'));
  assert.equal(asked.length, 1);
  const user = JSON.parse(asked[0].body).messages.at(-1).content;
  assert.match(user, /SELECTME/);
  assert.doesNotMatch(user, /前面的话|第一段/, 'only the selection is sent');
  assert.equal(await app.exec('return document.querySelector(".ai-primary").textContent'), '替换选中');
});

/** Selects the n-th piece of plain text in the rendered paragraph (or inside a coloured span). */
function selectIn(app, needle, nth) {
  return app.exec(`
    const [needle, nth] = arguments;
    const walker = document.createTreeWalker(editorEl(), NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => (n.parentElement.closest('.vditor-ir__marker') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    let seen = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      let at = n.textContent.indexOf(needle);
      while (at >= 0) {
        if (seen++ === nth) {
          const r = document.createRange();
          r.setStart(n, at);
          r.setEnd(n, at + needle.length);
          getSelection().removeAllRanges();
          getSelection().addRange(r);
          return true;
        }
        at = n.textContent.indexOf(needle, at + 1);
      }
    }
    return false;`, needle, nth);
}

/** Runs the colour panel's row or swatch of that name on the selection. */
function panel(app, name) {
  return app.exec(`
    const name = arguments[0];
    for (const it of colorPanelItems()) {
      if (it.label && it.label.replace(/<[^>]*>/g, '').replace(/^A/, '') === name) return it.run(), true;
      for (const sw of it.swatchRow || []) if (sw.label === name) return sw.run(), true;
    }
    return false;`, name);
}

test('a colour set on a selection is removed there again; the same text elsewhere keeps its colour', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'colours.md');
  const red = '<span style="color: #D9483B">同</span>';
  const md = `${red} 和 同 又 ${red}\n`;
  fs.writeFileSync(doc, md);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const value = () => app.exec('return vditor.getValue()');
  const painted = () => app.exec('return [CSS.highlights.size, document.getElementById("text-colors").textContent]');
  await waitFor(async () => (await painted())[0] === 2, { what: 'the first painting' });

  assert.equal(await selectIn(app, '同', 1), true);
  assert.equal(await panel(app, '蓝色'), true);
  const blue = '<span style="color: #2F7DD1">同</span>';
  await waitFor(async () => (await value()) === `${red} 和 ${blue} 又 ${red}\n`, { what: 'the new span' });
  await waitFor(async () => (await painted())[0] === 3, { what: 'the painting' });
  assert.match((await painted())[1], /::highlight\(tc1\)\{color:#2F7DD1\}/);
  assert.equal(await app.exec('return state.settings.recentColors[0].label'), '蓝色');

  // The same text, now blue, stands between two red ones: removing acts on this one only.
  assert.equal(await selectIn(app, '同', 1), true);
  assert.equal(await panel(app, '默认'), true);
  await waitFor(async () => (await value()) === md, { what: 'the colour gone' });
  assert.equal(await selectIn(app, '同', 2), true);
  assert.equal(await panel(app, '默认'), true);
  await waitFor(async () => (await value()) === `${red} 和 同 又 同\n`, { what: 'the last span gone' });
  await waitFor(async () => (await painted())[0] === 1, { what: 'one painted span' });
  // One undo step brings the removed span back.
  await app.exec('vditor.focus()');
  keys('ctrl+z');
  await waitFor(async () => (await value()) === md, { what: 'the undo' });
});

test('the word count of a mixed Chinese and English document, and of a selection', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'mixed.md');
  fs.writeFileSync(doc, '# 标题\n\n你好 world，这是 mixed 文本 test.\n\n```\nnot counted 不算\n```\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const count = () => app.exec('return [document.getElementById("sb-count").textContent, document.getElementById("sb-count").className]');
  await waitFor(async () => (await count())[0] === '11 字', { what: 'the count' });
  assert.equal(await app.exec('return document.getElementById("cp-lines").textContent'), '8');
  assert.equal(await selectIn(app, '你好 world', 0), true);
  await waitFor(async () => (await count())[0] === '已选 3 / 11 字', { what: 'the selection count' });
  assert.equal((await count())[1], 'sel');
  await app.exec('getSelection().collapseToEnd()');
  await waitFor(async () => (await count())[0] === '11 字' && (await count())[1] === '', { what: 'the plain count again' });

  // Kana count in the document's rules: all of it selected reads the document's number.
  await app.exec('vditor.setValue(arguments[0], true); onInput(); vditor.focus();', 'こんにちは世界\n');
  await waitFor(async () => (await count())[0] === '7 字', { what: 'the count of the kana line' });
  keys('ctrl+a');
  await waitFor(async () => (await count())[0] === '已选 7 / 7 字', { what: 'the count of all of it selected' });
});

test('the start page covers one empty tab until the first key; the very first start opens the help instead', async (t) => {
  const home = tempHome();
  const app = await start({ home, settings: { recent: [path.join(home, 'gone.md')] } });
  t.after(() => app.close());
  const shown = () => app.exec('return !document.getElementById("start-page").hidden');
  await waitFor(shown, { what: 'the start page' });
  await waitFor(() => app.exec('return document.querySelectorAll("#start-page .sp-recent").length === 1'), { what: 'the recent list' });
  assert.equal(await app.exec('return document.querySelector("#start-page .sp-recent .sp-name").textContent'), 'gone.md');
  await app.exec('vditor.focus()');
  await type('a');
  await waitFor(async () => !(await shown()), { what: 'the start page to go' });
  await app.close();

  // One instance at a time: a second launch would hand over to the first.
  const first = await start({ home: tempHome() });
  t.after(() => first.close());
  await waitFor(() => first.exec('return activeTab.isHelp === true && vditor.getValue().startsWith("# 欢迎使用 Mirelo")'), { what: 'the help tab' });
  assert.equal(await first.exec('return document.getElementById("start-page").hidden'), true);
  assert.match(await first.exec('return vditor.getValue()'), /PlantUML.*第三方/s);
  await first.exec('commands.help()');
  assert.equal(await first.exec('return tabs.length'), 1);
});
