// Outline, find and replace, focus mode and themes on the real program: the outline lists the
// document's headings and jumps to them; replace all is one undo step; F8 dims every block but
// the caret's; a theme repaints at once and comes back after a restart; abc and SMILES blocks
// both draw; theme "auto" follows the desktop's colour scheme; Esc leaves immersive writing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, keys, waitFor, sleep, tempHome, writeSettings } from './flows-helpers.mjs';
import { launch } from './lib/app.mjs';

const DOC = [
  '---',
  'title: x',
  '# not a heading',
  '---',
  '',
  '# One',
  '',
  ...Array.from({ length: 60 }, (_, i) => `Paragraph ${i} about cats and dogs.\n`),
  '## Two',
  '',
  'cat and cat again',
  '',
  '```',
  '# in code',
  '```',
  '',
  '### Three',
  '',
  ...Array.from({ length: 40 }, (_, i) => `More text ${i}.\n`),
].join('\n');

test('the outline lists the headings and jumps to one; replace all undoes in one step', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, DOC);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());

  await app.exec('commands["sidebar-tab"]("outline")');
  // Which entry is current at the top depends on the layout; the jump below checks the mark.
  const rows = await waitFor(() => app.exec('const r = [...document.querySelectorAll("#outline .ol-item")]; return r.length && r.map((e) => [e.className.replace(/ current$/, ""), e.textContent, e.style.paddingLeft]);'), { what: 'the outline' });
  assert.deepEqual(rows, [['ol-item l1', 'One', '12px'], ['ol-item l2', 'Two', '28px'], ['ol-item l3', 'Three', '44px']]);
  await app.exec('document.querySelectorAll("#outline .ol-item")[2].click()');
  const top = await waitFor(async () => {
    const r = await app.exec(`const el = editorEl(); const h = [...el.children].find((k) => k.tagName === 'H3');
      return Math.round(h.getBoundingClientRect().top - el.getBoundingClientRect().top);`);
    return Math.abs(r - 40) <= 2 ? r : null;
  }, { what: 'the third heading 40 px below the top' });
  assert.ok(top);
  await waitFor(() => app.exec('return document.querySelectorAll("#outline .ol-item")[2].classList.contains("current")'), { what: 'the current mark' });

  // Replace all over the Markdown, then one Ctrl+Z brings the whole text back.
  const before = await app.exec('return vditor.getValue()');
  await app.exec('vditor.focus()');
  keys('ctrl+h');
  await waitFor(() => app.exec('return !findBar.hidden && document.activeElement === findInput'), { what: 'the find bar' });
  await app.exec('findInput.value = "cat"; findInput.dispatchEvent(new Event("input")); replaceInput.value = "lion";');
  assert.equal(await app.exec('return document.getElementById("find-count").textContent'), '1 / 62');
  await app.exec('document.getElementById("replace-all").click()');
  assert.equal(await app.exec('return document.querySelector(".toast").textContent'), '已替换 62 处（Ctrl+Z 可撤销）');
  const after = await app.exec('return vditor.getValue()');
  assert.equal(after, before.replaceAll('cat', 'lion'));
  assert.equal(await app.exec('return activeTab.dirty'), true);
  await app.exec('vditor.focus()');
  await waitFor(() => app.exec('return document.activeElement === editorEl()'), { what: 'the editor focused' });
  // Well past the editor's own 400 ms, so a late second record of the text would be undone first.
  await sleep(800);
  keys('ctrl+z');
  await waitFor(async () => (await app.exec('return vditor.getValue()')) === before, { what: 'the text before the replace' });

  // A pattern that does not compile: its message, and nothing changes.
  await app.exec('document.querySelector(".find-opt[data-opt=regex]").click(); findInput.value = "(cat"; findInput.dispatchEvent(new Event("input"));');
  assert.equal(await app.exec('return document.getElementById("find-count").textContent'), '正则有误');
  await app.exec('document.getElementById("replace-all").click()');
  assert.equal(await app.exec('return vditor.getValue()'), before);
});

test('F8 dims every block but the caret\'s; a theme repaints at once and comes back after a restart', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, '# Title\n\nfirst paragraph\n\nsecond paragraph\n\nthird paragraph\n');
  let app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await app.exec(`vditor.focus(); const p = editorEl().children[2]; const r = document.createRange();
    r.selectNodeContents(p); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  keys('F8');
  await waitFor(() => app.exec('return document.body.classList.contains("focus-mode")'), { what: 'focus mode' });
  const opacities = await waitFor(async () => {
    const o = await app.exec('return [...editorEl().children].map((k) => getComputedStyle(k).opacity)');
    return o.join() === '0.25,0.25,1,0.25' ? o : null;
  }, { what: 'only the caret\'s block lit' });
  assert.ok(opacities);
  keys('F8');
  await waitFor(() => app.exec('return !document.body.classList.contains("focus-mode")'), { what: 'focus mode off' });

  const bg = () => app.exec('return getComputedStyle(editorEl()).backgroundColor');
  assert.equal(await bg(), 'rgb(255, 255, 255)');
  await app.exec('commands.theme("dracula")');
  assert.equal(await app.exec('return document.body.className.match(/theme-\\w+|\\bdark\\b/g).join()'), 'theme-dracula,dark');
  assert.equal(await bg(), 'rgb(30, 31, 41)', 'the document repaints at once');
  await app.exec('commands.theme("newsprint")');
  assert.equal(await app.exec('return document.body.className.match(/theme-\\w+|\\bdark\\b/g).join()'), 'theme-newsprint');
  await app.exec('commands.theme("night")');
  await waitFor(() => {
    try { return JSON.parse(fs.readFileSync(path.join(home, 'config', 'Mirelo', 'settings.json'), 'utf8')).theme === 'night'; } catch { return false; }
  }, { what: 'the stored theme' });

  app.invoke('exit_app').catch(() => {});
  assert.equal(await app.waitExit(), 0);
  await app.close();
  app = await start({ home });
  t.after(() => app.close());
  assert.equal(await app.exec('return document.body.className.match(/theme-\\w+|\\bdark\\b/g).join()'), 'theme-night,dark');
  assert.equal(await bg(), 'rgb(32, 34, 38)');
  assert.equal(await app.exec('return vditor.vditor.options.theme'), 'dark', 'the editor starts in its dark variant');
});

test('an abc block and a SMILES block after it both draw', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'diagrams.md');
  fs.writeFileSync(doc, '```abc\nX:1\nK:C\nCDEF|\n```\n\n```smiles\nCCO\n```\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const drawn = await waitFor(() => app.exec(`
    const abc = document.querySelector('#vditor .language-abc svg');
    const smiles = document.querySelector('#vditor .language-smiles svg');
    return abc && smiles && smiles.childElementCount > 0 ? [abc.tagName, smiles.tagName] : null;`), { what: 'both diagrams', timeout: 15000 });
  assert.deepEqual(drawn, ['svg', 'svg']);
  const ids = await app.exec(`return ['vditorAbcjsScript', 'vditorSmilesScript'].map((id) => {
    const s = document.getElementById(id); return s ? s.src.replace(/^.*\\/dist\\/js\\//, '') : null; });`);
  assert.deepEqual(ids, ['abcjs/abcjs_basic.min.js', 'smiles-drawer/smiles-drawer.min.js?v=2.1.7'], 'each renderer under its own id');
});

test('theme "auto" starts with the desktop\'s dark preference and follows its change', async (t) => {
  const home = tempHome();
  // The desktop's settings as GLib's key-file store keeps them, in this test's own folder.
  const keyfile = path.join(home, 'config', 'glib-2.0', 'settings', 'keyfile');
  fs.mkdirSync(path.dirname(keyfile), { recursive: true });
  const scheme = (v) => fs.writeFileSync(keyfile, `[org/gnome/desktop/interface]\ncolor-scheme='${v}'\n`);
  scheme('prefer-dark');
  writeSettings(home, { theme: 'auto' });
  const app = await launch({ home, env: { GSETTINGS_BACKEND: 'keyfile' } });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return !!window.vditor && !!state.settings'), { what: 'the editor' });
  const look = () => app.exec('return [matchMedia("(prefers-color-scheme: dark)").matches, document.body.className.match(/theme-\\w+|\\bdark\\b/g).join(), vditor.vditor.options.theme]');
  assert.deepEqual(await look(), [true, 'theme-night,dark', 'dark']);
  scheme('default');
  await waitFor(async () => (await look())[1] === 'theme-github', { what: 'the light look' });
  assert.deepEqual(await look(), [false, 'theme-github', 'classic']);
  // Another theme stays whatever the desktop does.
  await app.exec('commands.theme("pixyll")');
  scheme('prefer-dark');
  await waitFor(() => app.exec('return matchMedia("(prefers-color-scheme: dark)").matches'), { what: 'the dark preference' });
  assert.equal((await look())[1], 'theme-pixyll');
});

test('Esc leaves immersive writing from the editor, but first closes the find bar or a dialog', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, '# Title\n\nfirst paragraph\n\nsecond paragraph\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const immersive = () => app.exec('return document.body.classList.contains("immersive")');
  const caretInEditor = () => app.exec(`vditor.focus(); const p = editorEl().children[1]; const r = document.createRange();
    r.selectNodeContents(p); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await caretInEditor();
  keys('F11');
  await waitFor(immersive, { what: 'immersive writing' });

  keys('ctrl+f');
  await waitFor(() => app.exec('return !document.getElementById("findbar").hidden'), { what: 'the find bar' });
  keys('Escape');
  await waitFor(() => app.exec('return document.getElementById("findbar").hidden'), { what: 'the find bar to close' });
  await sleep(200);
  assert.equal(await immersive(), true, 'the find bar closes first');

  await caretInEditor();
  await app.exec('commands.shortcuts()');
  await waitFor(() => app.exec('return !!document.querySelector(".modal-mask")'), { what: 'the dialog' });
  keys('Escape');
  await waitFor(() => app.exec('return !document.querySelector(".modal-mask")'), { what: 'the dialog to close' });
  await sleep(200);
  assert.equal(await immersive(), true, 'the dialog closes first');

  await caretInEditor();
  assert.equal(await app.exec('return !!document.activeElement.closest(".vditor")'), true);
  keys('Escape');
  await waitFor(async () => !(await immersive()), { what: 'immersive writing to end' });
  assert.equal(await app.exec('return vditor.getValue()'), '# Title\n\nfirst paragraph\n\nsecond paragraph\n');
});

test('Esc in the document closes the find bar in both modes; a document opened or made anew closes it too', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  const other = path.join(home, 'other.md');
  fs.writeFileSync(doc, '# Title\n\nfirst cat\n\nsecond cat\n');
  fs.writeFileSync(other, 'no match here\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const barShown = () => app.exec('return !document.getElementById("findbar").hidden');
  const immersive = () => app.exec('return document.body.classList.contains("immersive")');
  const openBar = async () => {
    keys('ctrl+f');
    await waitFor(barShown, { what: 'the find bar' });
    await app.exec('findInput.value = "cat"; findInput.dispatchEvent(new Event("input"));');
    await waitFor(async () => /(\/ 2|共 2 处)$/.test(await app.exec('return document.getElementById("find-count").textContent')), { what: 'the matches' });
  };
  // The caret goes back into the document's text, where the editor handles the key.
  const intoText = async () => {
    await app.exec('vditor.focus(); if (isSV()) editorEl().setSelectionRange(3, 3);');
    await waitFor(() => app.exec('const a = document.activeElement; return !!a && editorEl().contains(a);'), { what: 'the caret in the text' });
  };

  for (const mode of ['ir', 'sv']) {
    if (mode === 'sv') {
      keys('ctrl+slash');
      await waitFor(() => app.exec('return isSV()'), { what: 'the source mode' });
    }
    await openBar();
    await intoText();
    keys('Escape');
    await waitFor(async () => !(await barShown()), { what: `the bar to close on Esc in ${mode}` });
    assert.equal(await app.exec('return CSS.highlights ? CSS.highlights.has("find-all") : false'), false);
  }
  keys('ctrl+slash');
  await waitFor(() => app.exec('return !isSV()'), { what: 'the rich mode' });

  // In immersive writing the first Esc closes the bar only, the next one leaves the mode.
  await intoText();
  keys('F11');
  await waitFor(immersive, { what: 'immersive writing' });
  await openBar();
  await intoText();
  keys('Escape');
  await waitFor(async () => !(await barShown()), { what: 'the bar to close in immersive writing' });
  await sleep(200);
  assert.equal(await immersive(), true, 'the bar closes first');
  keys('Escape');
  await waitFor(async () => !(await immersive()), { what: 'immersive writing to end' });
  assert.equal(await app.exec('return vditor.getValue()'), '# Title\n\nfirst cat\n\nsecond cat\n');

  // A document opened, or a new one, is not the one searched: the bar goes.
  await openBar();
  await app.exec(`cmdOpenPath(${JSON.stringify(other)})`);
  await waitFor(() => app.exec(`return activeTab.filePath === ${JSON.stringify(other)}`), { what: 'the other document' });
  await waitFor(async () => !(await barShown()), { what: 'the bar to close on an opened document' });
  keys('ctrl+f');
  await waitFor(barShown, { what: 'the find bar again' });
  keys('ctrl+n');
  await waitFor(() => app.exec('return !activeTab.filePath'), { what: 'the new document' });
  await waitFor(async () => !(await barShown()), { what: 'the bar to close on a new document' });
});
