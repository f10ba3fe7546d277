// Shortcuts and undo while writing through IBus and fcitx5: a shortcut pressed while a word is
// still being composed first ends the composition with the text the writer sees, then acts (a
// save says so and holds it; a close asks about it; a tab switch leaves it in the tab it was typed
// in), and undo takes back one committed word or phrase at a time, at a writer's pace and at a
// dictating one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, waitFor, sleep, keys, saveByKeys } from './flows-helpers.mjs';
import { INPUT_METHODS, twoOpen, composeAll, composeLetters, commitFirst, composeWord, imeState, clickTextEnd } from './ime-helpers.mjs';

const skipFor = (im) => (im.have ? false : `the session has no ${im.name}`);


const text = (app) => app.exec('return vditor.getValue()');
const ended = (app, what) => waitFor(async () => !(await imeState(app)).open, { what });

for (const im of INPUT_METHODS) {
  test(`${im.name}: Ctrl+S, Ctrl+W and Ctrl+Tab while composing end the composition with its text, then act`, { skip: skipFor(im) }, async (t) => {
    const { app, a, b } = await twoOpen(im.key);
    t.after(() => app.close());
    await clickTextEnd(app);
    const opened = await text(app);

    // Ctrl+S: the word as shown is in the document and in the file, and the save says so.
    const first = await composeAll(app, 'nihao');
    keys('ctrl+s');
    await ended(app, 'the composition ended by Ctrl+S');
    await waitFor(() => app.exec('const t = document.querySelector(".toast"); return !activeTab.dirty && !!t && t.textContent === "已保存"'),
      { what: 'the save and its toast' }).catch(async (e) => { throw new Error(`${e.message} ${JSON.stringify(await text(app))}`); });
    const saved = opened.trimEnd() + first;
    assert.equal((await text(app)).trimEnd(), saved, 'the document');
    assert.equal(fs.readFileSync(a, 'utf8').trimEnd(), saved, 'the file');
    assert.equal((await imeState(app)).committed.at(-1), first, 'what the composition ended with');

    // Ctrl+W: the close asks about the word now in the document; cancelled, all stays.
    const second = await composeAll(app, 'women');
    keys('ctrl+w');
    await ended(app, 'the composition ended by Ctrl+W');
    await waitFor(() => app.exec('const m = document.querySelector(".modal-mask"); return !!m && m.textContent.includes("a.md")'),
      { what: 'the question about the unsaved word' });
    assert.equal((await text(app)).trimEnd(), saved + second);
    keys('Escape');
    await waitFor(() => app.exec('return !document.querySelector(".modal-mask")'), { what: 'the question closed' });
    assert.equal(await app.exec('return tabs.length'), 2, 'the tab stays');
    assert.equal(await app.exec('return activeTab.filePath'), a);

    // Ctrl+Tab: the word stays in the tab it was typed in, and the other tab is untouched.
    await clickTextEnd(app);
    const third = await composeAll(app, 'xiezuo');
    keys('ctrl+Tab');
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', b), { what: 'b.md shown' });
    await ended(app, 'the composition ended by Ctrl+Tab');
    await sleep(600);
    assert.equal((await text(app)).trimEnd(), '# 标题乙\n\n乙段落', 'b.md');
    assert.equal(await app.exec('return activeTab.dirty'), false, 'b.md unchanged');
    keys('ctrl+Tab');
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', a), { what: 'a.md back' });
    await waitFor(async () => (await text(app)).trimEnd() === saved + second + third, { what: 'the word in a.md' })
      .catch(async (e) => { throw new Error(`${e.message} ${JSON.stringify(await text(app))}`); });
    assert.equal(await app.exec('return activeTab.dirty'), true);
    await saveByKeys(app);
    assert.equal(fs.readFileSync(a, 'utf8').trimEnd(), saved + second + third);
  });

  test(`${im.name}: undo takes back one committed word at a time, typed on at once or with a pause in each word`, { skip: skipFor(im) }, async (t) => {
    const { app } = await twoOpen(im.key);
    t.after(() => app.close());
    for (const source of [false, true]) {
      for (const pause of [0, 2000]) {
        const row = `${source ? 'source mode' : 'rich view'}, ${pause ? 'a pause in each word' : 'the next word at once'}`;
        if (!(await app.exec('return isSV()'))) await clickTextEnd(app);
        if (source && !(await app.exec('return isSV()'))) {
          keys('ctrl+slash');
          await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
        }
        if (source) await app.exec('const el = editorEl(); el.focus(); const n = el.value.replace(/\\n+$/, "").length; el.setSelectionRange(n, n);');
        // The editor's own steps for what came before are taken.
        await sleep(1000);
        const before = (await text(app)).trimEnd();
        const words = [];
        await composeLetters(app, 'nihao');
        for (const next of ['women', 'tianqi', null]) {
          if (pause) await sleep(pause);
          words.push(await commitFirst(app));
          if (next) await composeLetters(app, next);
        }
        await waitFor(async () => (await text(app)).trimEnd() === before + words.join(''), { what: `${row}: the words` });
        await sleep(800);
        for (let n = words.length - 1; n >= 0; n--) {
          keys('ctrl+z');
          const want = before + words.slice(0, n).join('');
          await waitFor(async () => (await text(app)).trimEnd() === want, { what: `${row}: undo down to ${n} words` })
            .catch(async (e) => { throw new Error(`${e.message} ${JSON.stringify(await text(app))}`); });
          await sleep(300);
        }
        // A word typed afterwards is a step of its own too.
        assert.equal(await composeWord(app, 'shijie'), '世界', row);
        await waitFor(async () => (await text(app)).trimEnd() === before + '世界', { what: `${row}: the next word` });
        await sleep(800);
        keys('ctrl+z');
        await waitFor(async () => (await text(app)).trimEnd() === before, { what: `${row}: the next word undone` });
      }
    }
  });
}
