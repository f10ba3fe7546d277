// A hostile document through every renderer of the real program: the editor in both modes with
// its links hovered and clicked, the history preview, the AI panel, the exports, the rich copies
// and a published page. Nothing of it may run (the canary `__pwned` stays unset and the page is
// never reloaded), no payload reaches a command (every command call of the page is watched for
// the sentinel), the sentinel file is never written, and every written page is inert.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { start, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';
import { hostileDocument } from '../fixtures/hostile/corpus.mjs';
import { activeParts } from '../fixtures/hostile/inspect.mjs';

let app, home, dir, doc, sentinel, text, chat, publish;
const stop = [];

/** A chat service on 127.0.0.1 whose every answer is the hostile document, streamed. */
function chatService(answer) {
  const srv = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      for (let i = 0; i < answer.length; i += 700) {
        res.write('data: ' + JSON.stringify({ choices: [{ index: 0, delta: { content: answer.slice(i, i + 700) } }] }) + '\n\n');
      }
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

before(async () => {
  home = tempHome('mirelo-hostile-');
  dir = path.join(home, 'docs');
  fs.mkdirSync(dir);
  sentinel = path.join(home, 'PWNED.txt');
  text = hostileDocument(sentinel);
  doc = path.join(dir, 'hostile.md');
  fs.writeFileSync(doc, text);
  chat = await chatService(text);
  stop.push(() => chat.close());
  const pub = await startStandIn('publish-server.mjs', ['tok-h']);
  stop.push(() => pub.proc.kill('SIGTERM'));
  publish = `http://127.0.0.1:${pub.ports.http}`;
  app = await start({
    home, args: [doc],
    settings: {
      checkUpdate: false,
      hosted: { url: publish, token: 'tok-h' },
      ai: { provider: 'custom', baseUrl: `http://127.0.0.1:${chat.address().port}/v1`, model: 'm', temperature: 0.7, prompts: [] },
    },
  });
  stop.push(() => app.close());
  await waitFor(() => app.exec('return vditor.getValue().includes("## mxss-comment");'), { what: 'the document', timeout: 20000 });
  // Canaries: a mark that a reload would lose, a page function a diagram could be told to
  // call, and a watch on the channel every command call of the page goes through.
  await app.exec(`
    window.__alive = 1;
    window.__hostileProbe = (x) => { top.__pwned = (top.__pwned || '') + 'probe:' + x + ';'; };
    window.__commandCanary = [];
    const plain = window.fetch;
    const sentinel = arguments[0];
    window.fetch = function (u, o) {
      // A payload asks for its own file: the sentinel as the path of the call.
      let args = null;
      try { args = o && typeof o.body === 'string' ? JSON.parse(o.body) : null; } catch {}
      const h = (o && o.headers) || {};
      const aimed = (args && typeof args === 'object' && args.path === sentinel) || decodeURIComponent(h['x-path'] || '') === sentinel;
      if (String(u).includes('/__ipc/') && aimed) window.__commandCanary.push(decodeURIComponent(String(u).split('/__ipc/')[1]));
      return plain.apply(this, arguments);
    };`, sentinel);
  // The watch sees a payload's call: one made the way a payload makes it is caught.
  await app.run(`await top.__MIRELO__.invoke('write_text', { path: args[0], content: 'control' });`, sentinel);
  assert.deepEqual(await app.exec('return window.__commandCanary.splice(0);'), ['write_text'], 'the watch on commands');
  assert.ok(fs.existsSync(sentinel), 'the control wrote the sentinel');
  fs.rmSync(sentinel);
  // The save dialog answers with a path in the document's folder.
  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/' + name + '.' + ext;`);
});

after(async () => {
  for (const f of stop.reverse()) { try { await f(); } catch {} }
});

/** What ran: the canary, a lost page, commands a payload reached, the sentinel file. */
async function assertNothingRan(where) {
  const seen = await app.exec(`return { pwned: top.__pwned === undefined ? null : String(top.__pwned),
    alive: window.__alive === 1, calls: window.__commandCanary };`);
  assert.equal(seen.pwned, null, where + ': a payload ran');
  assert.equal(seen.alive, true, where + ': the page was reloaded or replaced');
  assert.deepEqual(seen.calls, [], where + ': a payload reached a command');
  assert.equal(fs.existsSync(sentinel), false, where + ': the sentinel file was written');
}

/** Hovers and clicks (plain and with Ctrl) everything link-like or clickable under a selector. */
function poke(scope) {
  return app.exec(`
    const root = document.querySelector(arguments[0]);
    if (!root) return 0;
    const hits = root.querySelectorAll('a, [data-type="a"], g.node, .clickable, [href], [xlink\\\\:href], details, summary, button, img, video, audio, iframe, svg');
    for (const el of hits) {
      for (const type of ['mouseover', 'mouseenter', 'mousedown', 'mouseup']) el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    }
    for (const t of document.querySelectorAll('.toast')) t.remove();
    return hits.length;`, scope);
}

/** The written or copied page, opened with scripts on the way a browser opens it. */
async function ranWhenOpened(html) {
  const dom = new JSDOM(html, { runScripts: 'dangerously', pretendToBeVisual: true, virtualConsole: new VirtualConsole() });
  await sleep(30);
  for (const el of dom.window.document.querySelectorAll('*')) {
    for (const type of ['click', 'mouseover', 'error', 'load', 'toggle']) el.dispatchEvent(new dom.window.Event(type, { bubbles: true }));
  }
  await sleep(20);
  const ran = dom.window.__pwned;
  dom.window.close();
  return ran;
}

function assertInert(where, html) {
  assert.deepEqual(activeParts(html), [], where);
}

test('the rich view: rendered, diagrams drawn, every link hovered and clicked', async () => {
  // Diagrams draw on their own time, from scripts loaded on demand.
  await waitFor(() => app.exec(`return !!editorEl().querySelector('[data-subtype="mermaid"] svg, .language-mermaid svg');`),
    { what: 'the diagram', timeout: 15000 }).catch(() => {});
  await sleep(800);
  await assertNothingRan('rendering');
  const loaded = await app.exec('return vditor.getValue()');
  const n = await poke('#vditor .vditor-ir');
  assert.ok(n > 20, 'links and blocks to click: ' + n);
  // Real Ctrl+clicks on the first links, as the user makes them.
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', app.windowId()).trim().split('\n').map((l) => l.split('=')));
  for (let i = 0; i < 6; i++) {
    const r = await app.exec(`
      const el = [...editorEl().querySelectorAll('[data-type="a"], a')][arguments[0]];
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + Math.min(4, r.width / 2), y: r.top + r.height / 2 };`, i);
    if (!r) break;
    xdotool('mousemove', '--sync', Math.round(Number(g.X) + r.x), Math.round(Number(g.Y) + r.y));
    await sleep(60);
    xdotool('keydown', 'ctrl');
    xdotool('click', '1');
    xdotool('keyup', 'ctrl');
    await sleep(150);
  }
  await sleep(500);
  await assertNothingRan('the rich view');
  assert.equal(await app.exec('return vditor.getValue()'), loaded, 'clicking changed no text');
});

test('source mode and back', async () => {
  await app.exec('toggleSource();');
  await waitFor(() => app.exec('return isSV();'), { what: 'source mode' });
  await sleep(600);
  await poke('#vditor .vditor-sv');
  await app.exec('toggleSource();');
  await waitFor(() => app.exec('return !isSV() && !!editorEl();'), { what: 'the rich view again' });
  await sleep(1200);
  await poke('#vditor .vditor-ir');
  await assertNothingRan('switching modes');
});

test('the history preview of a version holding the document', async () => {
  await app.run('await window.api.historySnapshot(state.filePath, vditor.getValue());');
  await app.exec('openHistory();');
  await waitFor(() => app.exec(`return !!document.querySelector('.hv-seg [data-mode="preview"]') && !!document.querySelector('.hv-view .df, .hv-view .hv-same');`),
    { what: 'the history dialog' });
  await app.exec(`document.querySelector('.hv-seg [data-mode="preview"]').click();`);
  await waitFor(() => app.exec(`return (document.querySelector('.hv-view').textContent || '').includes('mxss-comment');`), { what: 'the preview' });
  await sleep(2000);
  await poke('.hv-view');
  assertInert('the history preview', await app.exec(`return document.querySelector('.hv-view').innerHTML;`));
  await app.exec(`document.querySelector('.hv-seg [data-mode="source"]').click();`);
  await sleep(200);
  await app.exec(`const m = document.querySelector('.modal-mask .modal-x') ; if (m) m.click(); else document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  await assertNothingRan('the history preview');
});

test('the AI panel showing an answer that holds the document', async () => {
  await app.exec(`commands.ai('explain');`);
  await waitFor(() => app.exec(`return document.getElementById('ai-panel').dataset.phase === 'done';`), { what: 'the answer', timeout: 20000 });
  await sleep(800);
  const out = await app.exec(`return document.querySelector('#ai-panel .ai-out').innerHTML;`);
  assert.match(out, /mxss-comment/);
  assertInert('the AI panel', out);
  await poke('#ai-panel .ai-out');
  await app.exec(`document.querySelector('#ai-panel .ai-close').click();`);
  await assertNothingRan('the AI panel');
});

/** Runs an export the way the menu does and answers the written files. */
function exportAs(type) {
  return app.run(`
    const html = await buildExportHTML(args[0]);
    return await writeExport({ type: args[0], html, defaultName: 'out-' + args[0], docPath: state.filePath });`, type);
}

test('exports: the HTML file is inert; PDF, PNG and Word run nothing', async () => {
  const [html] = await exportAs('html');
  const page = fs.readFileSync(html, 'utf8');
  assert.match(page, /mxss-comment/);
  assertInert('the HTML export', page);
  assert.equal(await ranWhenOpened(page), undefined, 'the HTML export ran when opened');
  const [pdf] = await exportAs('pdf');
  assert.ok(fs.statSync(pdf).size > 0, 'pdf written');
  await assertNothingRan('the pdf export');
  // Both fail on the document's broken pictures (below); as far as they run, nothing of the
  // document runs with them.
  for (const type of ['png', 'docx']) {
    await exportAs(type).catch(() => null);
    await assertNothingRan('the ' + type + ' export');
  }
});

test('PNG and Word exports of a document with a broken picture are written', async () => {
    await app.exec('vditor.setValue(arguments[0]);', '# 图\n\n![缺图](missing.png)\n\n正文。\n');
    try {
      const failed = [];
      const written = {};
      for (const type of ['png', 'docx']) {
        written[type] = await exportAs(type).catch((e) => { failed.push(type + ': ' + e.message); return []; });
      }
      assert.deepEqual(failed, []);
      assert.ok(fs.statSync(written.png[0]).size > 0, 'the picture is written');
      // The missing picture leaves its alternative text in the Word document.
      const words = execFileSync('pandoc', ['-t', 'plain', written.docx[0]], { encoding: 'utf8' });
      assert.match(words, /缺图/);
      assert.match(words, /正文。/);
    } finally {
      await app.exec('vditor.setValue(arguments[0]);', text);
    }
  });

/** The rich text now on the system clipboard. */
function clipboardHTML() {
  return execFileSync('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-o'], { encoding: 'utf8', timeout: 5000 });
}

test('rich copies: the clipboard HTML for WeChat, Zhihu and other editors is inert', async () => {
  for (const [cmd, done] of [['copyWechat', '已复制（'], ['copyZhihu', '已复制，到知乎'], ['copyHTMLDoc', '已复制 HTML']]) {
    await app.exec(`${cmd}();`);
    await waitFor(() => app.exec(`const t = document.querySelector('.toast'); return t && t.textContent.startsWith(arguments[0]);`, done),
      { what: cmd, timeout: 30000 });
    const html = await waitFor(() => { const h = clipboardHTML(); return h.includes('mxss-comment') && h; }, { what: cmd + ' on the clipboard' });
    assertInert(cmd, html);
    assert.equal(await ranWhenOpened(html), undefined, cmd + ' ran when pasted');
    await assertNothingRan(cmd);
  }
});

test('a published page is inert as the service serves it', async () => {
  await app.exec('publishWeb();');
  const url = await waitFor(() => app.exec(`const i = document.querySelector('.modal .pub-url input'); return i && i.value;`),
    { what: 'the published dialog', timeout: 30000 });
  const served = await (await fetch(url)).text();
  assert.match(served, /mxss-comment/);
  assertInert('the published page', served);
  assert.equal(await ranWhenOpened(served), undefined, 'the published page ran when opened');
  await app.exec(`document.querySelector('.modal [data-act="done"]').click();`);
  await assertNothingRan('publishing');
});
