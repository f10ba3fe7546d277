// The web process behind the page, killed or stopped under a dirty tab: a killed one is replaced
// by a fresh page holding the last draft's text, and a close request ends the program whether
// the page answers or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, xdotool } from './lib/app.mjs';
import { start, caretToEnd, type, tempHome, writeSettings, draftFiles } from './flows-helpers.mjs';
import { spawnSync } from 'node:child_process';
import { webProcesses, draftTexts, plainDirty, backWithDraft, nativeQuestion, clickRightButton } from './page-process-helpers.mjs';

const closeByWindowManager = (app) => spawnSync('wmctrl', ['-i', '-c', app.windowId()]);

async function dirtyDocument(t, settings) {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n第一段\n');
  writeSettings(home, settings);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await caretToEnd(app);
  await type(' typed before');
  await waitFor(() => draftTexts(home).some((c) => typeof c === 'string' && c.includes('typed before')),
    { what: 'the draft', timeout: 20000 });
  const [web] = await waitFor(() => webProcesses(app).length === 1 && webProcesses(app), { what: 'the web process' });
  return { home, doc, app, web };
}

test('a killed web process: the page comes back with the last draft, and a close request ends the program', async (t) => {
  const s = await plainDirty(t, { hotExit: true });
  process.kill(s.web, 'SIGKILL');
  await backWithDraft(s);
  // The fresh page runs the close flow: with hot exit the draft stays for the next start.
  spawnSync('wmctrl', ['-i', '-c', s.win]);
  assert.equal(await s.ended(15000), 0);
  assert.ok(draftTexts(s.home).some((c) => typeof c === 'string' && c.includes('typedafter')));
});

test('a page that stops answering is offered a reload, asked natively', async (t) => {
  const s = await plainDirty(t, {});
  t.after(() => { try { process.kill(s.web, 'SIGCONT'); process.kill(s.web, 'SIGKILL'); } catch {} });
  process.kill(s.web, 'SIGSTOP');
  // A key the stopped page never takes is what shows WebKit it no longer answers.
  xdotool('key', 'x');
  const dialog = await waitFor(() => {
    try { return xdotool('search', '--onlyvisible', '--name', '^页面没有响应$').trim().split('\n')[0]; } catch { return null; }
  }, { what: 'the reload offer', timeout: 40000, interval: 250 });
  const geo = /Geometry: (\d+)x(\d+)/.exec(xdotool('getwindowgeometry', dialog));
  const [w, h] = [Number(geo[1]), Number(geo[2])];
  // 重新载入 is the right-hand button at the bottom.
  xdotool('mousemove', '--window', dialog, Math.round(w * 0.8), h - 22);
  xdotool('click', '1');
  await waitFor(() => !fs.existsSync(`/proc/${s.web}`) || /^State:\s+Z/m.test(fs.readFileSync(`/proc/${s.web}/status`, 'utf8')),
    { what: 'the stuck process to end', timeout: 15000 });
  xdotool('windowactivate', '--sync', s.win);
  await backWithDraft(s);
});

test('a stopped web process: a close request asks before quitting, and quitting ends it', async (t) => {
  const { app, web } = await dirtyDocument(t, {});
  t.after(() => { try { process.kill(web, 'SIGCONT'); process.kill(web, 'SIGKILL'); } catch {} });
  process.kill(web, 'SIGSTOP');
  closeByWindowManager(app);
  // A page that might only be busy is never ended unasked.
  const dialog = await nativeQuestion('页面没有响应，窗口还不能关闭');
  assert.equal(app.exitCode(), null);
  clickRightButton(dialog);
  assert.equal(await app.waitExit(15000), 0);
  // The stopped process does not stay behind.
  await waitFor(() => !fs.existsSync(`/proc/${web}`) || /^State:\s+Z/m.test(fs.readFileSync(`/proc/${web}/status`, 'utf8')),
    { what: 'the web process to end' });
});

test('a page that ends a few seconds after every load is asked about once, and can start without the documents', async (t) => {
  const s = await plainDirty(t, {});
  const draftsBefore = draftFiles(s.home).sort();
  const seen = new Set();
  let killing = true;
  // Every web process ends 5 s after it appears, as under a document that exhausts the page.
  const arm = (pid) => { seen.add(pid); setTimeout(() => { try { process.kill(pid, 'SIGKILL'); } catch {} }, 5000); };
  arm(s.web);
  const killer = (async () => {
    while (killing) {
      for (const pid of s.others()) if (!seen.has(pid)) arm(pid);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  t.after(() => { killing = false; });
  const dialog = await nativeQuestion('页面反复意外停止运行', 60000);
  killing = false;
  await killer;
  // Asked at the second end: one reload, no more.
  assert.equal(seen.size, 2, `${seen.size} web processes before the question`);
  clickRightButton(dialog);
  xdotool('windowactivate', '--sync', s.win);
  // The fresh page holds no document of the last session, and the drafts are still on disk.
  await waitFor(() => s.others().some((p) => !seen.has(p)), { what: 'a fresh web process', timeout: 20000 });
  await s.typedInto('freshword', 'a draft of the fresh page');
  const texts = draftTexts(s.home);
  assert.ok(texts.some((c) => typeof c === 'string' && c.includes('freshword') && !c.includes('第一段')), JSON.stringify(texts));
  for (const n of draftsBefore) assert.ok(draftFiles(s.home).includes(n), `${n} kept`);
  assert.ok(texts.some((c) => typeof c === 'string' && c.includes('typedbefore')), 'the earlier draft is untouched');
});

test('a close at any moment of a reload keeps the drafts for the next start', async (t) => {
  for (const delay of [1000, 2500]) {
    const s = await plainDirty(t, {});
    process.kill(s.web, 'SIGKILL');
    await waitFor(() => s.others().length, { what: 'a new web process', timeout: 20000 });
    await new Promise((r) => setTimeout(r, delay));
    spawnSync('wmctrl', ['-i', '-c', s.win]);
    // Before the fresh page has restored the tabs the program ends; after, it asks about them.
    const how = await s.ended(8000);
    const texts = draftTexts(s.home);
    assert.ok(texts.some((c) => typeof c === 'string' && c.includes('typedbefore')), `a close ${delay} ms into the reload (${how}): ${JSON.stringify(texts)}`);
    if (how === 'still running') {
      s.child.kill('SIGKILL');
      await s.ended(10000);
      continue;
    }
    const app = await start({ home: s.home });
    try {
      assert.ok(await app.exec('return tabs.some((x) => x.dirty && x.content.includes("typedbefore"));'), `the next start after ${delay} ms`);
    } finally {
      await app.close();
    }
  }
});
