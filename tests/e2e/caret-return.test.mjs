// The caret stays where the writer left it in a short document: after the find bar, the replace
// bar, the AI panel, the rename dialog and the palette close with Escape, and on the return to the
// tab by Ctrl+Tab or by a click on it, the next keys land right after the last ones (and so in the
// saved file); in source mode too, and composing through the input method after the find bar.
// Choosing the sidebar's search pane puts the caret in its box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, xdotool, tempHome } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, clickAt, composeWord } from './ime-helpers.mjs';
import { SHORT, WAYS, activeIs, awayAndBack, caretRows, clickParagraphEnd, startWithThree, typeSeen } from './caret-helpers.mjs';

test('after every bar, panel, dialog and tab return the next keys land right after the last ones; the search pane takes the keys', async (t) => {
  const { app, short, other } = await startWithThree(t, '# 长\n\n很短。\n');
  await caretRows(app, { file: short, text: SHORT, para: `return [...editorEl().querySelectorAll(':scope > p')].pop()` }, other);

  // The short document in source mode: the find bar, whose matches move the caret while the search
  // is typed, and the tab returns.
  await app.run('activateTab(tabOfPath(args[0]));', short);
  await activeIs(app, short);
  xdotool('key', 'ctrl+slash');
  await waitFor(() => app.exec('return isSV() && document.activeElement === editorEl()'), { what: 'source mode' });
  for (const [i, way] of [WAYS[0], WAYS[5], WAYS[6]].entries()) {
    const first = `s${'abc'[i]}a`;
    const second = `s${'abc'[i]}b`;
    await app.exec(`const ta = editorEl(); ta.focus(); const at = ta.value.indexOf('omega') + 5; ta.setSelectionRange(at, at);`);
    await typeSeen(app, first);
    // The search matches earlier in the text.
    await awayAndBack(app, way, short, other, 'alp');
    xdotool('type', '--delay', '40', second);
    await waitFor(() => app.exec('return vditor.getValue().includes(arguments[0])', second), { what: `"${second}" after the ${way.name} in source mode` });
    const text = await app.exec('return vditor.getValue()');
    assert.ok(text.includes('omega' + first + second), `source mode, ${way.name}: ${JSON.stringify(text)}`);
  }
  xdotool('key', 'ctrl+slash');
  await waitFor(() => app.exec('return !isSV()'), { what: 'the rich view' });

  // The sidebar's search pane, by a click on its tab and by its shortcut: typed letters go to its box.
  await app.run('activateTab(tabOfPath(args[0]));', short);
  await activeIs(app, short);
  const before = await app.exec('return vditor.getValue()');
  await clickAt(app, `const b = document.querySelector('.side-tabs [data-tab="search"]'); const r = b.getBoundingClientRect();
    return r.width ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, 'the search tab');
  await waitFor(() => app.exec('return document.activeElement && document.activeElement.id === "gs-input"'), { what: 'the search box focused by the click' });
  xdotool('type', '--delay', '40', 'omega');
  await waitFor(() => app.exec('return document.getElementById("gs-input").value === "omega"'), { what: 'the letters in the box' });
  await app.run('switchTab("files"); focusEditor();');
  await waitFor(() => app.exec('return document.activeElement === editorEl()'), { what: 'the editor focused' });
  xdotool('key', 'ctrl+shift+3');
  await waitFor(() => app.exec('return document.activeElement && document.activeElement.id === "gs-input"'), { what: 'the search box focused by the shortcut' });
  xdotool('type', '--delay', '40', 'alpha');
  await waitFor(() => app.exec('return document.getElementById("gs-input").value === "alpha"'), { what: 'the letters replacing the box\'s text' });
  assert.equal(await app.exec('return vditor.getValue()'), before, 'no key reached the document');
});

test('a word composed through the input method after the find bar closes lands at the caret', { skip: !HAVE_IME && 'no input method in this session' }, async (t) => {
  const home = tempHome();
  const a = path.join(home, 'a.md');
  fs.writeFileSync(a, SHORT);
  const app = await startWithIME({ home, args: [a] });
  t.after(() => app.close());
  await waitFor(() => app.exec('return !!activeTab && activeTab.filePath === arguments[0]', a), { what: 'the document' });
  const form = await app.exec('return vditor.getValue()');
  await clickParagraphEnd(app, `return [...editorEl().querySelectorAll(':scope > p')].pop()`);
  assert.equal(await composeWord(app, 'women'), '我们');
  xdotool('key', 'ctrl+f');
  await waitFor(() => app.exec('return !findBar.hidden && document.activeElement === findInput'), { what: 'the find bar' });
  xdotool('key', 'Escape');
  await waitFor(() => app.exec('return findBar.hidden && document.activeElement === editorEl()'), { what: 'the find bar closed' });
  assert.equal(await composeWord(app, 'tamen'), '他们');
  await waitFor(() => app.exec('return vditor.getValue().includes("他们")'), { what: 'the second word' });
  assert.equal(await app.exec('return vditor.getValue()'), form.replace('omega', 'omega我们他们'));
});
