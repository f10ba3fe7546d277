// What the caret-return tests share: the ways away from the caret and back (a bar, a panel, a
// dialog, another tab), real clicks at a paragraph's end, and the table of rows run over one
// document of an app that has it open beside two others.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, xdotool, tempHome, saveByKeys } from './flows-helpers.mjs';
import { clickAt } from './ime-helpers.mjs';

export const SHORT = '---\ntitle: 甲\n---\n\n# 标题甲\n\n第一段 alpha\n\n第二段 omega\n';

/** Clicks just right of the last character of a paragraph a page expression finds: the caret goes to its end. */
export async function clickParagraphEnd(app, findP) {
  for (let tries = 0; ; tries++) {
    await clickAt(app, `const p = (() => { ${findP} })();
      if (!p) return null;
      const w = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      let last = null;
      for (let t = w.nextNode(); t; t = w.nextNode()) if (t.data.trim()) last = t;
      if (!last) return null;
      const r = document.createRange();
      r.setStart(last, last.data.length - 1);
      r.setEnd(last, last.data.length);
      const b = r.getBoundingClientRect();
      return b.width ? { x: b.right + 2, y: b.top + b.height / 2 } : null;`, 'the paragraph end');
    await waitFor(() => app.exec('return document.activeElement === editorEl()'), { what: 'the editor focused' });
    // A click that met the view while it was still settling put the caret elsewhere: the letters
    // typed next must start at the paragraph's end, so the writer clicks again.
    const atEnd = await waitFor(() => app.exec(`const p = (() => { ${findP} })();
      const s = getSelection();
      if (!p || !s.rangeCount || !s.isCollapsed || !p.contains(s.anchorNode)) return false;
      const r = document.createRange();
      r.selectNodeContents(p);
      r.setStart(s.anchorNode, s.anchorOffset);
      return r.toString().trim().replace(/[*_~\x60]+$/, '') === '';`), { timeout: 1500, what: 'the caret at the paragraph end' }).catch(() => false);
    if (atEnd || tries >= 2) return;
  }
}

/** Clicks a tab of the tab bar by its file name. */
export const clickTab = (app, name) => clickAt(app, `const t = [...document.querySelectorAll('#tabbar .tab')].find((x) => x.textContent.includes(arguments[0]));
  if (!t) return null;
  const r = t.getBoundingClientRect();
  return r.width ? { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 } : null;`.replace('arguments[0]', JSON.stringify(name)), 'the tab ' + name);

export const activeIs = (app, file) => waitFor(() => app.exec('return !!activeTab && activeTab.filePath === arguments[0] && document.activeElement === editorEl()', file),
  { what: 'the tab of ' + path.basename(file), timeout: 60000 });

/** Whether the editor's view shows a word: read from the view, not by a conversion of the whole text. */
export const viewHas = (app, word) => app.exec('return (isSV() ? editorEl().value : editorEl().textContent).includes(arguments[0])', word);

/** Types letters with real keys and waits until the editor shows them. */
export async function typeSeen(app, word) {
  xdotool('type', '--delay', '40', word);
  await waitFor(() => viewHas(app, word), { what: `"${word}" in the text` });
}

/**
 * The ways away from the caret and back: each opens its bar, panel or dialog with real keys,
 * types into it and closes it with Escape, or goes to the other tab and back.
 */
export const WAYS = [
  { name: 'find bar', open: 'ctrl+f', shown: 'return !findBar.hidden && document.activeElement === findInput' },
  { name: 'replace bar', open: 'ctrl+h', shown: 'return !findBar.hidden && !findBar.classList.contains("find-only") && document.activeElement === findInput' },
  { name: 'AI panel', open: 'ctrl+shift+a', shown: 'const p = document.querySelector(".ai-input"); return !!p && document.activeElement === p && p.offsetWidth > 0' },
  { name: 'rename dialog', open: 'F2', shown: 'return maskKinds().includes("prompt") && document.activeElement instanceof HTMLInputElement' },
  { name: 'palette', open: 'ctrl+shift+p', shown: 'return !document.getElementById("palette").hidden && document.activeElement.id === "pal-input"' },
  { name: 'another tab by Ctrl+Tab', tab: 'keys' },
  { name: 'another tab by a click', tab: 'click' },
];

export async function awayAndBack(app, way, doc, other, query = 'xy') {
  if (way.tab === 'keys') {
    const next = await app.exec('return tabs[(tabs.indexOf(activeTab) + 1) % tabs.length].filePath');
    xdotool('key', 'ctrl+Tab');
    await activeIs(app, next);
    xdotool('key', 'ctrl+shift+Tab');
  } else if (way.tab === 'click') {
    await clickTab(app, path.basename(other));
    await activeIs(app, other);
    await clickTab(app, path.basename(doc));
  } else {
    xdotool('key', way.open);
    await waitFor(() => app.exec(way.shown), { what: 'the ' + way.name });
    xdotool('type', '--delay', '40', query);
    await sleep(150);
    xdotool('key', 'Escape');
    await waitFor(() => app.exec(`return !(() => { ${way.shown} })()`), { what: 'the ' + way.name + ' closed' });
  }
  await activeIs(app, doc);
}

/**
 * Starts the program over a folder holding a.md (the short document), long.md (`longText`) and
 * c.md, all three open, a.md active; the program closes when the test ends.
 * @param {any} t the test @param {string} longText
 */
export async function startWithThree(t, longText) {
  const home = tempHome();
  const dir = path.join(home, 'notes');
  fs.mkdirSync(dir);
  const short = path.join(dir, 'a.md');
  const long = path.join(dir, 'long.md');
  const other = path.join(dir, 'c.md');
  fs.writeFileSync(short, SHORT);
  fs.writeFileSync(long, longText);
  fs.writeFileSync(other, '# 另一个\n\n短文档。\n');
  const app = await start({ home, settings: { largeFileKB: 4096, lastFolder: dir, sidebar: true, restoreSession: false } });
  t.after(() => app.close());
  for (const f of [other, long, short]) await app.run('await cmdOpenPath(args[0]);', f);
  await waitFor(() => app.exec('return !!tabOfPath(arguments[1]) && !!tabOfPath(arguments[2]) && activeTab.filePath === arguments[0]', short, long, other), { what: 'the three tabs', timeout: 60000 })
    .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify(await app.exec('return tabs.map((t) => t.filePath)'))); });

  // The empty first tab goes: the tab after each is one of the three.
  await app.run('const u = tabs.find((x) => !x.filePath); if (u) await closeTab(u);');
  await waitFor(() => app.exec('return tabs.length === 3'), { what: 'the empty tab closed' });
  return { app, home, short, long, other };
}

/**
 * Runs every way of the table over one document: a click at a paragraph's end, letters, the way
 * away and back, more letters right after them; then a save with every pair in the file.
 * @param {any} app @param {{file: string, text: string, para: string, long?: boolean}} d @param {string} other
 */
export async function caretRows(app, d, other) {
  await app.run('activateTab(tabOfPath(args[0]));', d.file);
  await activeIs(app, d.file);
  if (d.long) assert.equal(await app.exec('return longView(editorEl())'), true, 'the long document has the long view');
  /** @type {[string, string][]} */
  const pairs = [];
  for (const [i, way] of WAYS.entries()) {
    const first = `q${'abcdefg'[i]}a`;
    const second = `q${'abcdefg'[i]}b`;
    const findP = d.long ? d.para.replace('arguments[0]', String(0.3 + i * 0.06)) : d.para;
    if (d.long) await app.exec(`const p = (() => { ${findP} })(); p.scrollIntoView({ block: 'center' });`);
    await sleep(100);
    await clickParagraphEnd(app, findP);
    const tail = await app.exec(`const p = (() => { ${findP} })(); return p.textContent.trimEnd().slice(-4)`);
    await typeSeen(app, first);
    const scrolled = await app.exec('return editorEl().scrollTop');
    await awayAndBack(app, way, d.file, other);
    xdotool('type', '--delay', '40', second);
    await waitFor(() => viewHas(app, second), { what: `"${second}" after the ${way.name}` });
    const text = await waitFor(async () => {
      const v = await app.exec('return vditor.getValue()');
      return v.includes(second) ? v : null;
    }, { what: `"${second}" in the text`, interval: 300 });
    const at = text.indexOf(first + second);
    assert.ok(at > 0, `${d.long ? 'long' : 'short'}, ${way.name}: "${second}" right after "${first}": …${text.slice(Math.max(0, text.indexOf(second) - 30), text.indexOf(second) + 10)}…`);
    assert.equal(text.slice(0, at).trimEnd().replace(/[*_]+$/, '').endsWith(tail.replace(/[*_]+$/, '')), true, `${way.name}: the letters at the paragraph's end`);
    if (way.tab) {
      const now = await app.exec('return editorEl().scrollTop');
      assert.ok(Math.abs(now - scrolled) < 40, `${way.name}: the scroll place came back (${scrolled} → ${now})`);
    }
    pairs.push([first, second]);
  }
  await saveByKeys(app, 60000);
  const saved = fs.readFileSync(d.file, 'utf8');
  for (const [a, b] of pairs) assert.equal(saved.split(a + b).length, 2, `the file holds "${a + b}" once`);
  assert.equal(saved.replace(/q[a-g]aq[a-g]b/g, ''), d.text, 'nothing else changed in the file');
}
