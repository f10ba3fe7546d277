// Typing through the session's real input methods (IBus and fcitx5, each with its pinyin engine,
// started by scripts/test-session): the program joins one by its environment, and the page
// records the composition events it sees, so a test waits for a composition's states, never for a
// time. The same helpers compose and commit through either: a word's letters become a preedit
// (IBus shows its first candidate, fcitx5 the letters as syllables, "shi jie"), Space commits the
// first candidate.
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, xdotool, tempHome } from './flows-helpers.mjs';

/** Whether the session has the input method; the tests that need it skip without. */
export const HAVE_IME = !!process.env.MIRELO_TEST_IBUS_ADDRESS;
export const IME_ENV = { GTK_IM_MODULE: 'ibus', XMODIFIERS: '@im=ibus', IBUS_ADDRESS: process.env.MIRELO_TEST_IBUS_ADDRESS || '' };
export const NO_IME_ENV = { GTK_IM_MODULE: 'gtk-im-context-simple', XMODIFIERS: '' };
/** Whether the session has fcitx5; a program joins it over the session bus. */
export const HAVE_FCITX = process.env.MIRELO_TEST_FCITX === '1';
export const FCITX_ENV = { GTK_IM_MODULE: 'fcitx', XMODIFIERS: '@im=fcitx' };

/** The session's input methods: a name, what `startWithIME` takes for it and whether it is there. */
export const INPUT_METHODS = [
  { name: 'IBus', key: 'ibus', have: HAVE_IME },
  { name: 'fcitx5', key: 'fcitx', have: HAVE_FCITX },
];

/**
 * Starts the program with an input method (true or 'ibus': IBus, 'fcitx': fcitx5) or without
 * (false), and a composition recorder in the page.
 */
export async function startWithIME(opts = {}, withIME = true) {
  const env = withIME === 'fcitx' ? FCITX_ENV : withIME ? IME_ENV : NO_IME_ENV;
  const app = await start({ ...opts, env });
  await recordCompositions(app);
  return app;
}

/** Counts the page's composition events and keeps the last preedit. */
export function recordCompositions(app) {
  return app.exec(`if (window.__ime) return;
    const ime = window.__ime = { starts: 0, ends: 0, open: false, data: '', committed: [] };
    document.addEventListener('compositionstart', () => { ime.starts++; ime.open = true; ime.data = ''; }, true);
    document.addEventListener('compositionupdate', (e) => { ime.data = e.data; }, true);
    document.addEventListener('compositionend', (e) => { ime.ends++; ime.open = false; ime.committed.push(e.data); }, true);`);
}

export const imeState = (app) => app.exec('return { ...window.__ime, active: document.activeElement && (document.activeElement.className || document.activeElement.tagName) }');

/** Types letters with real keys and waits until they are a composition showing them. */
export async function composeLetters(app, letters) {
  const before = await imeState(app);
  xdotool('type', '--delay', '40', letters);
  await waitFor(async () => {
    const s = await imeState(app);
    return s.open && s.starts > before.starts - (before.open ? 1 : 0) && s.data.length > 0;
  }, { what: `a composition of "${letters}"`, timeout: 8000 }).catch(async (e) => {
    throw new Error(e.message + ' ' + JSON.stringify(await imeState(app)));
  });
}

/**
 * Types letters and waits until their composition holds still (every key reached the input
 * method, which answers some keys after the page has shown the first): for a press or a key that
 * must meet the whole preedit. Resolves with the preedit.
 */
export async function composeAll(app, letters) {
  await composeLetters(app, letters);
  let last = null;
  return waitFor(async () => {
    const s = await imeState(app);
    const same = s.open && last !== null && s.data === last;
    last = s.data;
    return same ? s.data : null;
  }, { what: `the whole composition of "${letters}"`, interval: 300, timeout: 8000 });
}

/** Commits the open composition's first candidate with Space; resolves with what it committed. */
export async function commitFirst(app) {
  const before = await imeState(app);
  xdotool('key', 'space');
  const s = await waitFor(async () => {
    const now = await imeState(app);
    return now.ends > before.ends && !now.open ? now : null;
  }, { what: 'the commit', timeout: 8000 });
  return s.committed[s.committed.length - 1];
}

/** Types a word's letters and commits its first candidate. */
export async function composeWord(app, letters) {
  await composeLetters(app, letters);
  return commitFirst(app);
}

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** Clicks with the real pointer at a point a page expression gives (page coordinates). */
export async function clickAt(app, findPoint, what) {
  const p = await waitFor(() => app.exec(findPoint), { what });
  const g = geometry(app);
  // Without --sync: it waits for a move, and the pointer may already be there.
  xdotool('mousemove', Math.round(g.x + p.x), Math.round(g.y + p.y));
  await sleep(100);
  xdotool('click', '1');
}

/** Clicks just inside the right end of the editor's last paragraph: the caret goes to its end. */
export async function clickTextEnd(app) {
  await clickAt(app, `const ps = editorEl().querySelectorAll('p');
    const p = ps[ps.length - 1];
    if (!p) return null;
    const r = p.getBoundingClientRect();
    return r.width ? { x: r.right - 4, y: r.top + r.height / 2 } : null;`, 'the paragraph');
  await waitFor(() => app.exec('return document.activeElement === editorEl()'), { what: 'the editor focused' });
}

/** Two documents, each a heading and a paragraph. */
export const twoDocs = () => {
  const home = tempHome();
  const a = path.join(home, 'a.md');
  const b = path.join(home, 'b.md');
  fs.writeFileSync(a, '# 标题甲\n\n甲段落\n');
  fs.writeFileSync(b, '# 标题乙\n\n乙段落\n');
  return { home, a, b };
};

/** Two documents, the second (a.md) shown, in a program joined to the given input method. */
export async function twoOpen(key) {
  const home = tempHome();
  const a = path.join(home, 'a.md');
  const b = path.join(home, 'b.md');
  fs.writeFileSync(a, '# 标题甲\n\n第一段文字，用于测试。\n');
  fs.writeFileSync(b, '# 标题乙\n\n乙段落\n');
  const app = await startWithIME({ home, args: [b, a] }, key);
  await waitFor(() => app.exec('return activeTab && activeTab.filePath === arguments[0]', a), { what: 'a.md active' });
  return { app, home, a, b };
}
