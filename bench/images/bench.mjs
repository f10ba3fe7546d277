// Pasting a 20-megapixel photo with WebP compression to 1920 px (decode, draw, encode in the
// worker, save beside the document, insert the reference) against decoding the same file alone,
// in the same run of the real program.
// Run: bench/with-display node bench/images/bench.mjs   (after scripts/setup)
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 5);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const home = tempHome('mirelo-bench-');
const doc = path.join(home, 'photo.md');
fs.writeFileSync(doc, '# Photo\n\n');
fs.mkdirSync(path.join(home, 'config', 'Mirelo'), { recursive: true });
fs.writeFileSync(path.join(home, 'config', 'Mirelo', 'settings.json'),
  JSON.stringify({ imageCompress: 'webp', imageMaxWidth: 1920, imageQuality: 0.85 }));
const app = await launch({ home, args: [doc] });
try {
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && activeTab.filePath === arguments[0]', doc),
    { what: 'the document', timeout: 15000 });
  // A photo-like JPEG of 5472 x 3648: smooth gradients with fine noise, made once.
  const size = await app.run(`
    const c = document.createElement('canvas');
    c.width = 5472; c.height = 3648;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, c.width, c.height);
    grad.addColorStop(0, '#3a6ea5'); grad.addColorStop(0.5, '#e8c07d'); grad.addColorStop(1, '#2f4f2f');
    g.fillStyle = grad;
    g.fillRect(0, 0, c.width, c.height);
    const tile = g.createImageData(512, 512);
    for (let i = 0; i < tile.data.length; i += 4) {
      const n = (Math.random() * 60) | 0;
      tile.data[i] = tile.data[i + 1] = tile.data[i + 2] = n; tile.data[i + 3] = 40;
    }
    const t = document.createElement('canvas');
    t.width = t.height = 512;
    t.getContext('2d').putImageData(tile, 0, 0);
    for (let y = 0; y < c.height; y += 512) for (let x = 0; x < c.width; x += 512) g.drawImage(t, x, y);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92));
    window.__photo = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
    return blob.size;`);
  const times = await app.run(`
    const decode = [], paste = [];
    const f = window.__photo;
    // One paste first: the worker and its codec load once per page.
    await insertImages([f]);
    for (let i = 0; i < args[0]; i++) {
      let t0 = performance.now();
      const bmp = await createImageBitmap(f);
      bmp.close();
      decode.push(performance.now() - t0);
      t0 = performance.now();
      await insertImages([f]);
      paste.push(performance.now() - t0);
    }
    return { decode, paste };`, RUNS);
  const d = median(times.decode), p = median(times.paste);
  const webp = fs.readdirSync(path.join(home, 'assets')).filter((n) => n.endsWith('.webp'));
  const out = webp.length ? fs.statSync(path.join(home, 'assets', webp[0])).size : 0;
  console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`20-megapixel JPEG of ${(size / 1048576).toFixed(1)} MiB -> ${webp.length ? 'WebP' : 'no WebP'} of ${(out / 1024).toFixed(0)} KiB at 1920 px`);
  console.log(`paste with compression: ${p.toFixed(0)} ms, decode alone: ${d.toFixed(0)} ms, ratio ${(p / d).toFixed(2)} (median of ${RUNS})`);
} finally {
  await app.close();
}
