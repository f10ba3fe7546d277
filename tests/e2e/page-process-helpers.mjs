// Shared steps of the web-process tests: a dirty document in a program started without
// WebDriver, its web processes, its drafts, and the native questions the program asks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { webProcessPids, waitFor, spawnPlain, windowOf, isMapped, xdotool } from './lib/app.mjs';
import { type, tempHome, writeSettings, configDir, draftFiles } from './flows-helpers.mjs';

export function webProcesses(app) {
  return webProcessPids(app.pid());
}

export function draftTexts(home) {
  return draftFiles(home).map((n) => {
    try { return JSON.parse(fs.readFileSync(path.join(configDir(home), 'drafts', n), 'utf8')).content; } catch { return null; }
  });
}

// Without WebDriver: its session ends with the web process it drives, and the user needs none.
export async function plainDirty(t, settings) {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n第一段\n');
  writeSettings(home, settings);
  const child = spawnPlain(home, [doc]);
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  t.after(() => { try { child.kill('SIGKILL'); } catch {} });
  const win = await waitFor(() => { const w = windowOf(child.pid); return w && isMapped(w) && w; }, { what: 'the window', timeout: 20000 });
  xdotool('windowactivate', '--sync', win);
  const owner = { pid: () => child.pid };
  const [web] = await waitFor(() => webProcesses(owner).length === 1 && webProcesses(owner), { what: 'the web process' });
  // Keys until the draft holds them: the window shows before the editor takes its first key.
  const typedInto = async (word, what) => waitFor(async () => {
    await type(word);
    return waitFor(() => draftTexts(home).some((c) => typeof c === 'string' && c.includes(word)), { what, timeout: 4000 }).catch(() => false);
  }, { what, timeout: 40000, interval: 10 });
  await typedInto('typedbefore', 'the first draft');
  const ended = (ms) => Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), ms))]);
  return { home, win, web, child, typedInto, ended, others: () => webProcesses(owner).filter((p) => p !== web) };
}

// The fresh page holds the draft's text: what it drafts next keeps the earlier words.
export async function backWithDraft(s) {
  await waitFor(() => s.others().length, { what: 'a new web process', timeout: 20000 });
  await s.typedInto('typedafter', 'a draft from the fresh page');
  assert.ok(draftTexts(s.home).some((c) => typeof c === 'string' && c.includes('typedbefore') && c.includes('typedafter')),
    JSON.stringify(draftTexts(s.home)));
}

/** The native question of that title, once it is on the screen. */
export function nativeQuestion(title, timeout = 40000) {
  return waitFor(() => {
    try { return xdotool('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0]; } catch { return null; }
  }, { what: title, timeout, interval: 250 });
}

/** Clicks the right-hand button of a native question. */
export function clickRightButton(dialog) {
  const geo = /Geometry: (\d+)x(\d+)/.exec(xdotool('getwindowgeometry', dialog));
  xdotool('mousemove', '--window', dialog, Number(geo[1]) - 40, Number(geo[2]) - 22);
  xdotool('click', '1');
}
