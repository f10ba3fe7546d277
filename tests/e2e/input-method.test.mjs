// Chinese typed through the session's real input method with real keys and clicks: it still
// composes in the rich view after the first click on any of the page's chrome, and the first
// assistant panel, find bar and rename of a session keep the keys (with and without the method).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, waitFor, sleep, xdotool } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeWord, imeState } from './ime-helpers.mjs';

const skip = HAVE_IME ? false : 'the session has no input method';

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** Clicks with the real pointer at a point a page expression gives (page coordinates). */
async function clickAt(app, findPoint, what) {
  const p = await waitFor(() => app.exec(findPoint), { what });
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + p.x), Math.round(g.y + p.y));
  await sleep(60);
  xdotool('click', '1');
}

/** Clicks just inside the right end of the editor's last paragraph: the caret goes to its end. */
async function clickTextEnd(app) {
  await clickAt(app, `const ps = editorEl().querySelectorAll('p');
    const p = ps[ps.length - 1];
    if (!p) return null;
    const r = p.getBoundingClientRect();
    return r.width ? { x: r.right - 4, y: r.top + r.height / 2 } : null;`, 'the paragraph');
  await waitFor(() => app.exec('return document.activeElement === editorEl()'), { what: 'the editor focused' });
}

const twoDocs = () => {
  const home = tempHome();
  const a = path.join(home, 'a.md');
  const b = path.join(home, 'b.md');
  fs.writeFileSync(a, '# 标题甲\n\n甲段落\n');
  fs.writeFileSync(b, '# 标题乙\n\n乙段落\n');
  return { home, a, b };
};

// Each kind of chrome a writer clicks between two words, each on its first occasion in a page.
const CHROME = [
  ['the other tab', `const t = [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes('a.md'));`],
  ['the active tab', `const t = [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes('b.md'));`],
  ['the word count', `const t = document.getElementById('sb-count');`],
  ['an outline entry', `const t = document.querySelector('#outline .ol-item');`],
  ['the empty sidebar', `const s = document.getElementById('sidebar').getBoundingClientRect();
    return { x: s.left + s.width / 2, y: s.bottom - 30 };`],
];

test('the input method composes in the rich view after a first click on the chrome', { skip }, async (t) => {
  for (const [name, find] of CHROME) {
    const { home, a, b } = twoDocs();
    const app = await startWithIME({ home, args: [a, b] });
    try {
      if (name === 'an outline entry') await app.exec('commands["sidebar-tab"]("outline")');
      await waitFor(() => app.exec('return activeTab && activeTab.filePath === arguments[0]', b), { what: 'b.md active' });
      await clickTextEnd(app);
      assert.equal(await composeWord(app, 'nihao'), '你好', `${name}: the first word`);
      const point = find.includes('return') ? find : `${find} if (!t) return null; const r = t.getBoundingClientRect();
        return r.width ? { x: r.left + Math.min(r.width / 2, 30), y: r.top + r.height / 2 } : null;`;
      await clickAt(app, point, name);
      await sleep(300);
      await clickTextEnd(app);
      const committed = await composeWord(app, 'nihao').catch((e) => { throw new Error(`${name}: ${e.message}`); });
      assert.equal(committed, '你好', name);
      const doc = await app.exec('return activeTab.filePath');
      await waitFor(() => app.exec('return vditor.getValue().includes("段落你好") && activeTab.dirty'), { what: `${name}: the word in ${doc}` });
      const s = await imeState(app);
      assert.ok(!/nihao/.test(await app.exec('return vditor.getValue()')), `${name}: Latin letters typed ${JSON.stringify(s)}`);
    } finally {
      await app.close();
    }
  }
});

/** The first opening of a field from the editor in a session, and what finds the field. */
const FIELDS = [
  ['the assistant', 'ctrl+shift+a', '.ai-input'],
  ['the find bar', 'ctrl+f', '#find-input'],
  ['the rename', 'F2', '.modal-input'],
];

for (const withIME of [true, false]) {
  test(`the first assistant panel, find bar and rename keep the keys${withIME ? ' through the input method' : ' (no input method)'}`,
    { skip: withIME ? skip : false }, async () => {
      for (const [name, key, field] of FIELDS) {
        const { home, a, b } = twoDocs();
        const app = await startWithIME({ home, args: [a, b] }, withIME);
        try {
          await waitFor(() => app.exec('return activeTab && activeTab.filePath === arguments[0]', b), { what: 'b.md active' });
          await clickTextEnd(app);
          const before = await app.exec('return vditor.getValue()');
          xdotool('key', key);
          await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !!f && f.offsetWidth > 0;', field), { what: `${name} open` });
          await sleep(300);
          if (withIME) assert.equal(await composeWord(app, 'runse'), '润色', name);
          else xdotool('type', '--delay', '40', 'runse');
          const want = withIME ? '润色' : 'runse';
          await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !!f && f.value.includes(arguments[1]);', field, want),
            { what: `"${want}" in ${name}` }).catch(async (e) => {
            throw new Error(e.message + ' ' + JSON.stringify(await app.exec('return [document.activeElement && document.activeElement.className, vditor.getValue()]')));
          });
          assert.equal(await app.exec('return document.activeElement === document.querySelector(arguments[0])', field), true, `${name} keeps the focus`);
          assert.equal(await app.exec('return vditor.getValue()'), before, `${name}: the document is untouched`);
        } finally {
          await app.close();
        }
      }
    });
}
