// The AI panel on the real program against the stand-in chat service on 127.0.0.1: an answer
// streams into the panel and, applied, into the document; stop ends the stream; markup in an
// answer runs nothing; the Help menu's update check announces a newer version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';

/** Starts tests/standin/server.mjs for one test. */
async function standIn(t) {
  const { proc, ports } = await startStandIn('server.mjs');
  t.after(() => proc.kill('SIGTERM'));
  return { base: `http://127.0.0.1:${ports.http}` };
}

async function launchWith(t, model, extra = {}) {
  const srv = await standIn(t);
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, '第一段。\n\n第二段文字。\n');
  const app = await start({
    home, args: [doc],
    settings: {
      checkUpdate: false,
      ai: { provider: 'custom', baseUrl: srv.base + '/v1', model, temperature: 0.7, prompts: [] },
      ...extra(srv),
    },
  });
  t.after(() => app.close());
  return { app, srv, doc };
}

/** Puts the caret inside the paragraph that holds `text`. */
function caretIn(app, text) {
  return app.exec(`
    vditor.focus();
    const p = Array.from(editorEl().querySelectorAll('p')).find((x) => x.textContent.includes(arguments[0]));
    const r = document.createRange();
    r.setStart(p.firstChild, 2);
    r.collapse(true);
    getSelection().removeAllRanges();
    getSelection().addRange(r);`, text);
}

const panel = (app) => app.exec(`
  const p = document.getElementById('ai-panel');
  const shown = (s) => Array.from(p.querySelectorAll(s)).filter((b) => !b.hidden).map((b) => b.textContent);
  return { open: !p.hidden, phase: p.dataset.phase, out: p.querySelector('.ai-out').textContent,
    think: p.querySelector('.ai-think-body').textContent, buttons: shown('.ai-bar button'),
    status: p.querySelector('.ai-status').textContent };`);

test('an answer streams into the panel and replaces the paragraph it was asked about', async (t) => {
  const { app } = await launchWith(t, 'sse', () => ({}));
  await caretIn(app, '第二段');
  await app.exec(`document.getElementById('sb-ai').click();`);
  await waitFor(async () => (await panel(app)).open, { what: 'the panel' });
  assert.match(await app.exec(`return document.querySelector('.ai-scope').textContent`), /当前段落/);
  await app.exec(`document.querySelector('.ai-chip[data-action="polish"]').click();`);
  const done = await waitFor(async () => { const p = await panel(app); return p.phase === 'done' && p; }, { what: 'the answer' });
  assert.equal(done.out.trim(), '你好，世界');
  assert.equal(done.think, '想一想');
  assert.deepEqual(done.buttons, ['重新生成', '复制', '插入到下方', '替换当前段落']);
  assert.equal(await app.exec('return vditor.getValue()'), '第一段。\n\n第二段文字。\n', 'nothing applied yet');

  await app.exec(`document.querySelector('.ai-primary').click();`);
  await waitFor(() => app.exec(`return vditor.getValue().includes('你好，世界')`), { what: 'the applied answer' });
  const text = await app.exec('return vditor.getValue()');
  assert.match(text, /^第一段。\n\n你好，世界\n*$/);
  assert.equal(await app.exec('return document.getElementById("ai-panel").hidden'), true);
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the tab to count as changed' });
});

test('stop ends a streaming answer: what arrived stays, nothing more comes', async (t) => {
  const { app } = await launchWith(t, 'drip:40', () => ({}));
  await caretIn(app, '第二段');
  await app.exec(`commands.ai('expand')`);
  await waitFor(async () => (await panel(app)).out.includes('片2'), { what: 'a few chunks' });
  assert.deepEqual((await panel(app)).buttons, ['停止']);
  await app.exec(`document.querySelector('.ai-stop').click();`);
  const stopped = await waitFor(async () => { const p = await panel(app); return p.phase === 'done' && p; }, { what: 'the stop' });
  await sleep(400);
  const later = await panel(app);
  assert.equal(later.out, stopped.out, 'no chunk after the stop');
  assert.deepEqual(later.buttons, ['重新生成', '复制', '插入到下方', '替换当前段落']);
  assert.match(later.status, /^\d+ 字$/);
  // The core holds no job any more: a second stop changes nothing.
  await app.invoke('ai_stop', { id: 'none' });
});

/** Clicks the centre of the element a selector finds, with the real mouse. */
async function clickOn(app, selector) {
  const r = await app.exec(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`, selector);
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  xdotool('mousemove', '--sync', Math.round(Number(g.X) + r.x), Math.round(Number(g.Y) + r.y));
  await sleep(60);
  xdotool('click', '1');
}

test('a flooding service never freezes the panel: the page keeps answering and Stop ends the stream', async (t) => {
  // Four 2,000-character frames every 5 ms, far more than the page could draw one by one.
  const { app, srv } = await launchWith(t, 'flood:2000:5:4', () => ({}));
  await caretIn(app, '第二段');
  await app.exec(`window.__frames = 0; (function tick() { window.__frames++; requestAnimationFrame(tick); })(); commands.ai('expand');`);
  // A frozen page never answers a script: each question gets a few seconds, then counts as unanswered.
  const ask = (body) => Promise.race([app.exec(body), sleep(5000).then(() => { throw new Error('the page did not answer: ' + body); })]);
  await waitFor(() => ask(`return ai.out.length > 8000`), { what: 'a long part of the answer', timeout: 20000 });
  const frames0 = await ask('return window.__frames');
  let slowest = 0;
  for (let i = 0; i < 15; i++) {
    const t0 = Date.now();
    assert.equal(await ask('return 1 + 1'), 2);
    slowest = Math.max(slowest, Date.now() - t0);
    await sleep(100);
  }
  const during = await ask(`const plain = document.querySelector('#ai-panel .ai-plain');
    return { frames: window.__frames, phase: document.getElementById('ai-panel').dataset.phase,
      preview: plain ? plain.textContent.length : -1, got: ai.out.length, note: !!document.querySelector('#ai-panel .ai-note') }`);
  assert.equal(during.phase, 'running');
  assert.ok(slowest < 2000, `a script round trip took ${slowest} ms while the answer streamed in`);
  assert.ok(during.frames > frames0 + 5, 'the page kept painting');
  assert.ok(during.note && during.preview === 8000 && during.got > 8000, JSON.stringify(during));

  await clickOn(app, '.ai-stop');
  const stopped = await waitFor(async () => { const p = await panel(app); return p.phase === 'done' && p; }, { what: 'the stop' });
  assert.deepEqual(stopped.buttons, ['重新生成', '复制', '插入到下方', '替换当前段落']);
  await waitFor(async () => (await (await fetch(srv.base + '/log')).json()).some((e) => e.flood && e.closed), { what: 'the service to be left' });
  const kept = await app.exec('return ai.out.length');
  await sleep(400);
  assert.equal(await app.exec('return ai.out.length'), kept, 'nothing arrives after the stop');
  assert.ok(kept > 8000);
});

test('markup in an answer runs nothing; the menu check announces a newer version', async (t) => {
  const { app } = await launchWith(t, 'xss', (srv) => ({ updateUrl: srv.base + '/manifest/9.0.0/update.json' }));
  await caretIn(app, '第二段');
  await app.exec(`commands.ai('explain')`);
  await waitFor(async () => (await panel(app)).phase === 'done', { what: 'the answer' });
  await sleep(300);
  const seen = await app.exec(`
    const out = document.querySelector('.ai-out');
    return { pwned: window.__aiPwned === undefined ? null : window.__aiPwned, scripts: out.querySelectorAll('script').length,
      handlers: Array.from(out.querySelectorAll('*')).filter((e) => Array.from(e.attributes).some((a) => /^on/i.test(a.name))).length,
      text: out.textContent };`);
  assert.equal(seen.pwned, null);
  assert.equal(seen.scripts, 0);
  assert.equal(seen.handlers, 0);
  assert.match(seen.text, /结果/);

  await app.exec(`document.getElementById('ai-panel').querySelector('.ai-close').click(); checkUpdate();`);
  const toast = await waitFor(() => app.exec(`const t = document.querySelector('.toast'); return t && t.textContent;`), { what: 'the update notice' });
  assert.match(toast, /^Mirelo 9\.0\.0 已发布：新版本带来了/);
  assert.match(toast, /去下载$/);
});
