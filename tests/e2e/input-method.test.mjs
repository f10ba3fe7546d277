// Chinese typed through the session's real input method with real keys and clicks still composes
// in the rich view after the first click on any of the page's chrome.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeWord, imeState, clickAt, clickTextEnd, twoDocs } from './ime-helpers.mjs';

const skip = HAVE_IME ? false : 'the session has no input method';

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
      if (name === 'the other tab') await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', a), { what: 'a.md shown' });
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
