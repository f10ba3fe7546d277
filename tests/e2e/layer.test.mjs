// What the web-view layer serves the page: its own files, local files with ranges, the
// clipboard, held events, and a top frame that never leaves the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch, waitFor, sleep, ROOT } from './lib/app.mjs';

test('page files, local files with ranges, and missing paths', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  const file = path.join(app.home, 'my notes #1', 'clip.bin');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const bytes = Buffer.alloc(70000, 0).map((_, i) => (i * 7) & 255);
  fs.writeFileSync(file, bytes);
  const got = await app.run(`
    const api = window.__MIRELO__;
    const page = await (await fetch('mirelo://localhost/renderer/index.html')).text();
    const missingPage = (await fetch('mirelo://localhost/renderer/nope.js')).status;
    const url = api.convertFileSrc(args[0]);
    const whole = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const r = await fetch(url, { headers: { Range: 'bytes=100-199' } });
    const part = Array.from(new Uint8Array(await r.arrayBuffer()));
    const tail = await fetch(url, { headers: { Range: 'bytes=69990-' } });
    const missing = (await fetch(api.convertFileSrc(args[0] + '.gone'))).status;
    const folder = (await fetch(api.convertFileSrc(args[1]))).status;
    return { page, missingPage, wholeLen: whole.length, w5: Array.from(whole.slice(0, 5)), status: r.status,
      range: r.headers.get('content-range'), part, tailStatus: tail.status,
      tailLen: (await tail.arrayBuffer()).byteLength, missing, folder };`, file, path.dirname(file));
  assert.equal(got.page, fs.readFileSync(path.join(ROOT, 'renderer', 'index.html'), 'utf8'));
  assert.equal(got.missingPage, 404);
  assert.equal(got.wholeLen, bytes.length);
  assert.deepEqual(got.w5, Array.from(bytes.subarray(0, 5)));
  assert.equal(got.status, 206);
  assert.equal(got.range, `bytes 100-199/${bytes.length}`);
  assert.deepEqual(got.part, Array.from(bytes.subarray(100, 200)));
  assert.equal(got.tailStatus, 206);
  assert.equal(got.tailLen, 10);
  assert.equal(got.missing, 404);
  assert.equal(got.folder, 404);
});

test('clipboard text goes out and comes back', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const text = '剪贴板 <b>&</b> ✓';
  await app.run('await window.__MIRELO__.clipboard.writeText(args[0]);', text);
  assert.equal(await app.run('return await window.__MIRELO__.clipboard.readText();'), text);
  const outside = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 });
  assert.equal(outside, text);
});

test('the top frame never leaves the page', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await app.exec('window.__marker = 42;');
  for (const url of ['file:///etc/hostname', 'https://example.invalid/', 'mirelo://localhost/build/icon.svg',
    'asset://localhost/%2Fetc%2Fhostname']) {
    await app.exec('location.href = arguments[0];', url);
    await sleep(400);
    assert.equal(await app.exec('return window.__marker;'), 42, url);
  }
  assert.match(await app.exec('return location.href;'), /^mirelo:\/\/localhost\/renderer\/index\.html/);
});

test('a frame never shows a page of our own origin, so it cannot reach the commands', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await waitFor(() => app.exec('return !!window.__MIRELO__;'), { what: 'the bridge' });
  for (const src of ['mirelo://localhost/renderer/index.html', 'mirelo://localhost/build/icon.svg']) {
    await app.exec(`const f = document.createElement('iframe');
      f.id = 'probe'; f.src = arguments[0]; document.body.append(f);`, src);
    await sleep(1200);
    // A refused load leaves the frame on an empty document of its own origin (none of ours).
    const seen = await app.exec(`const f = document.getElementById('probe');
      let href = null; try { href = f.contentWindow.location.href; } catch { href = 'cross-origin'; }
      const d = (() => { try { return f.contentDocument; } catch { return null; } })();
      const r = { href, body: d && d.body ? d.body.innerHTML.length : 0, bridge: !!(d && d.defaultView && d.defaultView.__MIRELO__) };
      f.remove(); return r;`);
    assert.notEqual(seen.href, src, src + ' was shown in a frame');
    assert.equal(seen.body, 0, src + ' left content in the frame');
    assert.equal(seen.bridge, false);
  }
});
