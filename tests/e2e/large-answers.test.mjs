// Large answers reach the page whole and in order: a raw command answer and local files, whole
// and by range, while the window keeps handling the page's own work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor } from './lib/app.mjs';
import { FNV, fnv, xorshiftBytes } from './lib/bytes.mjs';

const pattern = (n) => xorshiftBytes(n, 2463534242);

test('a large raw answer and large local files arrive byte for byte', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const size = 24 * 1024 * 1024 + 4099;
  const bytes = pattern(size);
  const file = path.join(app.home, 'big data', 'blob #1.bin');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  const [from, to] = [5 * 1024 * 1024 + 3, 13 * 1024 * 1024 + 8190];

  const got = await app.run(`
    const hash = ${FNV};
    const api = window.__MIRELO__;
    let frames = 0, reading = true;
    const tick = () => { frames++; if (reading) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const raw = new Uint8Array(await api.invoke('read_binary', { path: args[0] }));
    const url = api.convertFileSrc(args[0]);
    const whole = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const r = await fetch(url, { headers: { Range: 'bytes=' + args[1] + '-' + args[2] } });
    const part = new Uint8Array(await r.arrayBuffer());
    const tail = await fetch(url, { headers: { Range: 'bytes=' + args[1] + '-' } });
    const rest = new Uint8Array(await tail.arrayBuffer());
    reading = false;
    return { raw: [raw.length, hash(raw)], whole: [whole.length, hash(whole)], part: [part.length, hash(part)],
      status: r.status, range: r.headers.get('content-range'), rest: [rest.length, hash(rest)], frames };`, file, from, to);

  assert.deepEqual(got.raw, [size, fnv(bytes)], 'read_binary');
  assert.deepEqual(got.whole, [size, fnv(bytes)], 'the whole file');
  assert.deepEqual(got.part, [to - from + 1, fnv(bytes.subarray(from, to + 1))], 'a bounded range');
  assert.equal(got.status, 206);
  assert.equal(got.range, `bytes ${from}-${to}/${size}`);
  assert.deepEqual(got.rest, [size - from, fnv(bytes.subarray(from))], 'an open range');
  // The page painted while the bodies came in.
  assert.ok(got.frames > 2, `frames ${got.frames}`);
});
