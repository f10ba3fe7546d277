// Folder sync through the whole program against one loopback WebDAV server (rclone serve webdav),
// each figure against rclone itself in the same run on the same server:
// - first sync of 1,000 Markdown files (the sync button's run) against `rclone copy`;
// - a re-sync with nothing changed against `rclone check`;
// - the first sync against one curl making the uploads' requests (each folder made, then each file
//   put under its hidden name and moved into place) over its one kept connection.
// Run: bench/with-display node bench/sync/bench.mjs   (after scripts/setup)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome } from '../../tests/e2e/flows-helpers.mjs';
import { startRclone } from '../../tests/standin/sync-servers.mjs';
import { markdown } from '../lib/markdown.mjs';

const FILES = Number(process.env.FILES || 1000);
const home = tempHome('mirelo-bench-sync-');
const docs = path.join(home, 'notes');
for (let i = 0; i < FILES; i++) {
  const p = path.join(docs, 'd' + (i % 20), 'note ' + i + '.md');
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, markdown(2000 + (i % 7) * 500));
}
const remoteRoot = fs.mkdtempSync(path.join(home, 'dav-'));
const srv = await startRclone(remoteRoot);

const env = {
  ...process.env,
  RCLONE_CONFIG: path.join(home, 'rclone.conf'),
  RCLONE_WEBDAV_URL: srv.url,
  RCLONE_WEBDAV_USER: 'u',
  RCLONE_WEBDAV_PASS: execFileSync('rclone', ['obscure', 'p']).toString().trim(),
};
fs.writeFileSync(env.RCLONE_CONFIG, '');
const timed = (fn) => { const t0 = performance.now(); fn(); return (performance.now() - t0) / 1000; };
const rclone = (...args) => execFileSync('rclone', args, { env, stdio: 'ignore' });

const sync = { provider: 'webdav', url: srv.url, username: 'u', password: 'p', remoteDir: 'mirelo', auto: false };
const app = await start({ home, settings: { lastFolder: docs, sidebar: true, sync } });
await app.req('POST', '/timeouts', { script: 900000 });
await app.run('for (let i = 0; i < 100 && state.folder !== args[0]; i++) await new Promise((r) => setTimeout(r, 100));', docs);
const ours = async () => {
  const t0 = performance.now();
  const s = await app.run('return await runSync({ silent: true });');
  return { s: (performance.now() - t0) / 1000, stats: s };
};
const first = await ours();
const again = await ours();
await app.close();

const copy = timed(() => rclone('copy', docs, ':webdav:rclone'));
// The same uploads from one curl: a config file of requests, each after a "next".
const q = (t) => '"' + String(t).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
const enc = (rel) => rel.split('/').map(encodeURIComponent).join('/');
const lines = [];
const reqLine = (...opts) => lines.push(...opts, 'user = "u:p"', 'output = "/dev/null"', 'silent', 'next');
reqLine(`url = ${q(srv.url + 'curl/')}`, 'request = "MKCOL"');
const dirs = [...new Set(Array.from({ length: FILES }, (_, i) => 'd' + (i % 20)))];
for (const d of dirs) reqLine(`url = ${q(srv.url + 'curl/' + d + '/')}`, 'request = "MKCOL"');
let requests = 1 + dirs.length;
for (let i = 0; i < FILES; i++) {
  const d = 'd' + (i % 20), name = 'note ' + i + '.md';
  const part = srv.url + 'curl/' + enc(d + '/.' + name + '.mirelo-part');
  reqLine(`url = ${q(part)}`, `upload-file = ${q(path.join(docs, d, name))}`);
  reqLine(`url = ${q(part)}`, 'request = "MOVE"', `header = ${q('Destination: ' + srv.url + 'curl/' + enc(d + '/' + name))}`, 'header = "Overwrite: T"');
  requests += 2;
}
lines.pop();
const curlConf = path.join(home, 'curl.conf');
fs.writeFileSync(curlConf, lines.join('\n') + '\n');
const curlUp = timed(() => execFileSync('curl', ['--noproxy', '*', '-K', curlConf], { stdio: 'ignore' }));
const landed = fs.readdirSync(path.join(remoteRoot, 'curl', 'd0')).filter((n) => !n.startsWith('.')).length;
if (landed !== Math.ceil(FILES / 20)) throw new Error('curl left ' + landed + ' files in d0');
const check = timed(() => rclone('check', docs, ':webdav:rclone'));
await srv.stop();

const f = (x) => x.toFixed(2);
console.log(`files: ${FILES}`);
console.log(`first sync: mirelo ${f(first.s)} s (up ${first.stats && first.stats.up}), rclone copy ${f(copy)} s, ratio ${f(first.s / copy)}`);
console.log(`first sync: mirelo ${f(first.s)} s, one curl making the uploads' ${requests} requests ${f(curlUp)} s, ratio ${f(first.s / curlUp)}; ` +
  `mirelo ${f(first.s * 1000 / FILES)} ms per uploaded file (a PUT and a MOVE each), curl ${f(curlUp * 1000 / FILES)} ms`);
console.log(`no-change re-sync: mirelo ${f(again.s)} s, rclone check ${f(check)} s, ratio ${f(again.s / check)}`);
fs.rmSync(home, { recursive: true, force: true });
