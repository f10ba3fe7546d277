// Shared steps of the editor and document end-to-end tests: a program started over a fresh
// configuration folder, typing with real keys at the document's end, and the files it keeps.
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, xdotool } from './lib/app.mjs';

export { waitFor, sleep, xdotool, tempHome };

export const configDir = (home) => path.join(home, 'config', 'Mirelo');

/** Writes settings.json before a start. */
export function writeSettings(home, settings) {
  fs.mkdirSync(configDir(home), { recursive: true });
  fs.writeFileSync(path.join(configDir(home), 'settings.json'), JSON.stringify(settings));
}

export function readSettings(home) {
  try { return JSON.parse(fs.readFileSync(path.join(configDir(home), 'settings.json'), 'utf8')); } catch { return {}; }
}

export function draftFiles(home) {
  try { return fs.readdirSync(path.join(configDir(home), 'drafts')).filter((n) => n.endsWith('.json')); } catch { return []; }
}

/** Starts the program and waits until the restore has put a tab into the editor. */
export async function start({ home = tempHome(), args = [], settings, env = {} } = {}) {
  if (settings) writeSettings(home, { ...readSettings(home), ...settings });
  const app = await launch({ home, args, env });
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor;'), { what: 'the first tab' });
  xdotool('windowactivate', '--sync', app.windowId());
  await sleep(150);
  return app;
}

/** Puts the caret at the end of the document's last block. */
export async function caretToEnd(app) {
  await app.exec(`
    vditor.focus();
    const el = editorEl();
    if (isSV()) { el.setSelectionRange(el.value.length, el.value.length); return; }
    let last = el.lastElementChild;
    while (last && last.lastElementChild && !/^(P|H[1-6]|LI)$/.test(last.tagName)) last = last.lastElementChild;
    const r = document.createRange();
    r.selectNodeContents(last || el);
    r.collapse(false);
    const s = getSelection();
    s.removeAllRanges();
    s.addRange(r);`);
  await sleep(50);
}

/** Types with real keys into the focused window. */
export async function type(text) {
  xdotool('type', '--delay', '25', text);
  await sleep(80);
}

export function keys(...k) {
  for (const one of k) xdotool('key', one);
}

/** Waits until the editor's input has reached the tab model (the editor reports after 400 ms). */
export async function settled(app) {
  await waitFor(() => app.exec('return activeTab && vditor.getValue() === (activeTab.dirty ? vditor.getValue() : activeTab.saved) && !document.querySelector(".vditor-ir__node--expand wbr")'), { what: 'the editor' });
  await sleep(500);
}

/** Saves the active tab the way the user does, and waits for the toast. */
export async function saveByKeys(app, timeout = 10000) {
  keys('ctrl+s');
  await waitFor(() => app.exec('return !activeTab.dirty && !!document.querySelector(".toast") && document.querySelector(".toast").textContent === "已保存"'), { what: 'the save', timeout });
}
