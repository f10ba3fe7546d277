// Frames in a document, served from 127.0.0.1: one whose page loops for ever never loads unasked,
// so the editor keeps taking keys and saves; a frame that does run (as a player the user let
// load) starts no download and shows no dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { start, caretToEnd, type, saveByKeys, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';

/** A loopback server: /loop never lets its page go, /active tries downloads and a prompt. */
async function frameServer(t) {
  const hits = [];
  const srv = http.createServer((req, res) => {
    hits.push(req.url);
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/loop') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><script>for(;;){}</script>');
    } else if (u.pathname.startsWith('/dl/')) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': `attachment; filename="${u.pathname.slice(4)}"` });
      res.end('echo owned\n');
    } else if (u.pathname === '/active') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<!doctype html><script>
        const report = (what) => fetch('/report?' + new URLSearchParams(what));
        for (const name of ['run-me.sh', 'bashrc', 'autostart.desktop']) {
          const a = document.createElement('a');
          a.href = '/dl/' + name; a.download = name; document.documentElement.appendChild(a); a.click();
        }
        const f = document.createElement('iframe'); f.src = '/dl/profile'; document.documentElement.appendChild(f);
        const t0 = Date.now();
        const typed = prompt('Mirelo 密码');
        const ok = confirm('继续吗？');
        alert('done');
        report({ typed: String(typed), ok: String(ok), ms: String(Date.now() - t0) });
      </script>`);
    } else {
      res.writeHead(204);
      res.end();
    }
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  t.after(() => srv.close());
  return { base: `http://127.0.0.1:${srv.address().port}`, hits };
}

/** Visible windows whose name looks like an engine's own script dialog. */
function scriptDialogs() {
  try { return xdotool('search', '--onlyvisible', '--name', 'JavaScript|Mirelo 密码|继续吗').trim().split('\n').filter(Boolean); } catch { return []; }
}

test('frames of a document wait for a click: a looping page never stops the editor, and Ctrl+S saves', async (t) => {
  const { base } = await frameServer(t);
  const home = tempHome();
  const doc = path.join(home, 'received.md');
  const player = 'https://www.youtube.com/embed/dQw4w9WgXcQ';
  fs.writeFileSync(doc, [
    '# 收到的文档', '',
    `<iframe src="${base}/loop"></iframe>`, '',
    `<embed src="${base}/loop" type="text/html">`, '',
    `<object data="${base}/loop" type="text/html">`, '</object>', '',
    `<iframe src="${player}" title="YouTube 视频" allowfullscreen></iframe>`, '',
    '正文', '',
  ].join('\n'));
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  // Every frame stands as a placeholder in the rich view; none is in the page.
  const held = await waitFor(() => app.exec(`
    const root = document.getElementById('vditor');
    const ph = Array.from(root.querySelectorAll('.frame-held')).map((e) => e.textContent);
    return ph.length >= 3 && !root.querySelector('iframe, embed, object') && ph;`), { what: 'the placeholders' });
  // The engine drops the object itself; the frame and the embed are held.
  assert.equal(held.filter((s) => s.includes('127.0.0.1')).length, 2, JSON.stringify(held));
  assert.ok(held.some((s) => s.startsWith('▶ YouTube 视频')), JSON.stringify(held));
  await sleep(1500);

  // The page answers at once and takes real keys; Ctrl+S writes them.
  const t0 = Date.now();
  assert.equal(await app.exec('return 1 + 1'), 2);
  assert.ok(Date.now() - t0 < 3000, 'the page answered late');
  await caretToEnd(app);
  await type(' typed after');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the edit' });
  await saveByKeys(app);
  const saved = fs.readFileSync(doc, 'utf8');
  assert.match(saved, /typed after/);
  // The frames stay in the text as written.
  assert.ok(saved.includes(`<iframe src="${base}/loop"></iframe>`) && saved.includes(`<embed src="${base}/loop" type="text/html">`), saved);

  // Source mode and back holds them again.
  await app.exec('toggleSource()');
  await sleep(500);
  await app.exec('toggleSource()');
  await waitFor(() => app.exec(`const root = document.getElementById('vditor');
    return root.querySelectorAll('.frame-held').length === 3 && !root.querySelector('iframe, embed, object');`), { what: 'the placeholders again' });

  // A click on a player's placeholder puts the player in its place.
  const r = await app.exec(`const ph = Array.from(document.querySelectorAll('#vditor .frame-held-player'))[0];
    ph.scrollIntoView({ block: 'center' }); const b = ph.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`);
  await sleep(300);
  // The frameless window is all web view: page coordinates are the window's.
  xdotool('mousemove', '--window', app.windowId(), r.x, r.y);
  xdotool('click', '1');
  await waitFor(() => app.exec(`return !!document.querySelector('#vditor iframe[src="${player}"]')`), { what: 'the player' });
  assert.equal(await app.exec('return document.querySelectorAll("#vditor .frame-held").length'), 2);
  assert.equal(await app.exec('return activeTab.dirty'), false, 'a click on a placeholder changes no text');
});

test('a frame that runs starts no download and shows no dialog', async (t) => {
  const { base, hits } = await frameServer(t);
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  // As a frame the user let load would: in the page, from a web address.
  await app.exec('const f = document.createElement("iframe"); f.src = arguments[0]; document.body.appendChild(f);', base + '/active');
  const report = await waitFor(() => hits.find((h) => h.startsWith('/report?')), { what: 'the frame to finish', timeout: 20000 });
  const q = new URL(report, 'http://x').searchParams;
  // Each dialog was answered as dismissed, at once.
  assert.equal(q.get('typed'), 'null');
  assert.equal(q.get('ok'), 'false');
  assert.ok(Number(q.get('ms')) < 3000, q.get('ms'));
  assert.deepEqual(scriptDialogs(), []);
  await sleep(2000);
  const landed = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/run-me|bashrc|autostart|profile/.test(e.name)) landed.push(p);
    }
  };
  walk(home);
  assert.deepEqual(landed, []);
  assert.equal(await app.exec('return 1 + 1'), 2);
  assert.equal(app.exitCode(), null);
});
