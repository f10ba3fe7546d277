// The window layer's own operations and its window-state file take wrong-typed input as a buggy
// page or a damaged file would give it: refused with a clear text, and the program goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from './lib/app.mjs';

test('every layer operation refuses wrong-typed arguments and the program still answers', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const cases = [
    ['plugin:event|ready', [1], 'expected an object'],
    ['plugin:window|minimize', [1], 'expected an object'],
    ['plugin:window|toggle_maximize', 'x', 'expected an object'],
    ['plugin:window|close', [1], 'expected an object'],
    ['plugin:window|start_dragging', [1], 'expected an object'],
    ['plugin:window|start_resize_dragging', { edge: 5 }, '`edge`'],
    ['plugin:window|start_resize_dragging', { edge: 'up' }, '`edge`'],
    ['plugin:window|set_title', { title: 5 }, '`title`'],
    ['plugin:window|set_fullscreen', { on: 1 }, '`on`'],
    ['plugin:window|set_fullscreen', { on: 'yes' }, '`on`'],
    ['plugin:window|set_fullscreen', {}, 'on'],
    ['plugin:window|is_maximized', [1], 'expected an object'],
    ['plugin:window|is_fullscreen', [1], 'expected an object'],
    ['plugin:dialog|open', { multiple: 'yes' }, '`multiple`'],
    ['plugin:dialog|open', { filters: 'md' }, '`filters`'],
    ['plugin:dialog|save', { defaultPath: 7 }, '`defaultPath`'],
    ['plugin:dialog|save', { filters: [{ name: 'M', extensions: [1] }] }, '`filters`'],
    ['plugin:dialog|message', { message: 1 }, '`message`'],
    ['plugin:clipboard|read_text', [1], 'expected an object'],
    ['plugin:clipboard|read_image', [1], 'expected an object'],
    ['plugin:clipboard|write_text', { text: 5 }, '`text`'],
  ];
  const got = await app.run(`
    const api = window.__MIRELO__;
    const out = [];
    for (const [op, a] of args[0]) {
      try { out.push({ ok: await api.invoke(op, a) }); } catch (e) { out.push({ err: String(e) }); }
    }
    try { await api.invoke('plugin:window|set_fullscreen', new Uint8Array([1]), { headers: {} }); out.push({ ok: 'raw' }); }
    catch (e) { out.push({ err: String(e) }); }
    return out;`, cases.map(([op, a]) => [op, a]));
  cases.forEach(([op, a, want], i) => {
    assert.ok('err' in got[i], `${op} ${JSON.stringify(a)} was accepted`);
    assert.ok(got[i].err.includes(op) && got[i].err.includes(want), `${op} ${JSON.stringify(a)}: ${got[i].err}`);
  });
  assert.ok('err' in got[cases.length], 'raw bytes were accepted');
  assert.equal(app.exitCode(), null, 'the program ended');
  assert.deepEqual(await app.invoke('platform_info'), { platform: 'linux', titlebarHeight: 36 });
  assert.equal(await app.invoke('plugin:window|is_fullscreen'), false);
  await app.invoke('plugin:window|set_title', { title: 'still here' });
  assert.equal(await app.exec('return document.readyState;'), 'complete');
});

test('a damaged window-state file reads as no stored geometry for what is damaged', async (t) => {
  const files = [
    ['wrong kinds', JSON.stringify({ main: { width: 'yes', height: 700, x: 'a', y: 5, maximized: 'yes', fullscreen: 1 } }), [1200, 700]],
    ['truncated', '{"main": {"width": 900, "hei', [1200, 800]],
    ['entry not an object', JSON.stringify({ main: [900, 600] }), [1200, 800]],
  ];
  for (const [what, text, size] of files) {
    const home = tempHome();
    const dir = path.join(home, 'config', 'com.norva.mirelo');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, '.window-state.json'), text);
    const app = await launch({ home });
    try {
      await waitFor(() => app.mapped(), { what: `the window (${what})` });
      assert.deepEqual(await app.invoke('platform_info'), { platform: 'linux', titlebarHeight: 36 }, what);
      const r = await app.rect();
      assert.deepEqual([r.width, r.height], size, what);
      assert.equal(await app.invoke('plugin:window|is_maximized'), false, what);
      assert.equal(app.exitCode(), null, what);
    } finally {
      await app.close();
    }
  }
});
