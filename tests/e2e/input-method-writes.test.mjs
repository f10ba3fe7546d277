// What the page writes while a writer types through the real input method: each committed word
// reaches the dirty mark and the crash draft while the next word is still being composed (a kill
// then loses nothing committed), and no save or draft holds a composition not yet committed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, waitFor, sleep, xdotool, start, configDir, draftFiles, caretToEnd } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeLetters, commitFirst, imeState } from './ime-helpers.mjs';

const skip = HAVE_IME ? false : 'the session has no input method';

/** Every string in the drafts folder's records. */
function draftTexts(home) {
  const out = [];
  const walk = (v) => {
    if (typeof v === 'string') out.push(v);
    else if (v && typeof v === 'object') Object.values(v).forEach(walk);
  };
  for (const f of draftFiles(home)) {
    try { walk(JSON.parse(fs.readFileSync(path.join(configDir(home), 'drafts', f), 'utf8'))); } catch {}
  }
  return out;
}

const WORDS = ['nihao', 'women', 'zhongguo', 'shijie', 'pengyou'];

test('a pause in each composition, the next word at once, then a kill: every committed word comes back', { skip }, async () => {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n开头');
  const app = await startWithIME({ home, args: [doc] });
  let killed = false;
  try {
    await caretToEnd(app);
    const committed = [];
    // The letters, a pause with the candidates open, Space, and the next letters straight after.
    await composeLetters(app, WORDS[0]);
    for (let i = 1; i < WORDS.length; i++) {
      await sleep(1000);
      committed.push(await commitFirst(app));
      await composeLetters(app, WORDS[i]);
      if (i === 1) {
        await waitFor(() => app.exec('return activeTab.dirty && document.getElementById("sb-saved").textContent === "未保存"'),
          { what: 'the unsaved mark while the next word is composed' });
      }
    }
    const held = (await imeState(app)).data;
    assert.ok((await imeState(app)).open, 'the last word is still being composed');
    const text = '开头' + committed.join('');
    await waitFor(() => draftTexts(home).some((s) => s.includes(text)), { what: `a draft with "${text}"`, timeout: 15000 })
      .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify(draftTexts(home))); });
    assert.ok(!draftTexts(home).some((s) => s.includes(text + held)), 'the draft holds the uncommitted composition');
    assert.ok((await imeState(app)).open, 'the draft came while the last word was still being composed');
    process.kill(app.pid(), 'SIGKILL');
    killed = true;
    await app.close();

    const again = await start({ home });
    try {
      await waitFor(() => again.exec('return activeTab && activeTab.filePath === arguments[0] && vditor.getValue().includes(arguments[1])', doc, text),
        { what: 'the committed words back', timeout: 15000 }).catch(async (e) => {
        throw new Error(e.message + ' ' + JSON.stringify(await again.exec('return vditor.getValue()')));
      });
      assert.ok(!(await again.exec('return vditor.getValue()')).includes(text + held), 'the uncommitted composition came back');
      assert.equal(await again.exec('return activeTab.dirty'), true);
    } finally {
      await again.close();
    }
  } finally {
    if (!killed) await app.close();
  }
});

test('an auto-save due while a composition is held writes the committed text only', { skip }, async () => {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n开头');
  const app = await startWithIME({ home, args: [doc], settings: { autoSave: true } });
  try {
    await caretToEnd(app);
    await composeLetters(app, 'nihao');
    const first = await commitFirst(app);
    // The commit's report starts the auto-save's pause; the next word is held open through it.
    await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the dirty mark' });
    await composeLetters(app, 'women');
    assert.ok(!fs.readFileSync(doc, 'utf8').includes(first), 'the save came before the composition began');
    await waitFor(() => fs.readFileSync(doc, 'utf8').includes('开头' + first), { what: 'the auto-save', timeout: 10000 });
    const s = await imeState(app);
    assert.ok(s.open, 'the save came while the composition was held');
    assert.equal(fs.readFileSync(doc, 'utf8').replace(/\n+$/, ''), '# 标题\n\n开头' + first, `the file holds the composition "${s.data}"`);
    // The held word, once committed, is saved too.
    const second = await commitFirst(app);
    await waitFor(() => fs.readFileSync(doc, 'utf8').includes('开头' + first + second), { what: 'the next auto-save', timeout: 10000 });
  } finally {
    await app.close();
  }
});
