// Stand-in for the hosted publishing service, on 127.0.0.1 only: publish, update, list and delete
// under "/api/publish.php" with a bearer credential, and the published pages under "/p/{id}".
// Test hooks: GET "/__log" gives the requests seen, POST "/__set" changes what later answers
// carry ({title, url} put into every listed page, to play a hostile service).
// Prints {"http": port} on its first line; ends on SIGTERM or when stdin closes.
//   node publish-server.mjs [credential]
import http from 'node:http';

const credential = process.argv[2] || '';
const pages = new Map();  // id -> {id, title, html, updated_at, views}
const log = [];
let seq = 0;
let hostile = null;

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts)));
  });
}

function send(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

const server = http.createServer(async (req, res) => {
  const body = await readBody(req);
  const base = `http://127.0.0.1:${server.address().port}`;
  if (req.url === '/__log') return send(res, 200, log);
  if (req.url === '/__set') {
    hostile = JSON.parse(body.toString('utf8') || 'null');
    return send(res, 200, { ok: true });
  }
  if (req.method === 'GET' && req.url.startsWith('/p/')) {
    const page = pages.get(decodeURIComponent(req.url.slice(3)));
    if (!page) return send(res, 404, { error: '页面不存在', code: 'not_found' });
    page.views++;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    return res.end(page.html);
  }
  let json = null;
  try { json = JSON.parse(body.toString('utf8')); } catch {}
  log.push({ method: req.method, url: req.url, auth: req.headers.authorization || null,
    type: req.headers['content-type'] || null, body: json });
  if (req.url !== '/api/publish.php' || req.method !== 'POST') return send(res, 404, { error: '没有这个接口', code: 'no_route' });
  if (credential && req.headers.authorization !== 'Bearer ' + credential) return send(res, 401, { error: '凭据无效', code: 'auth' });
  if (!json || typeof json !== 'object') {
    res.writeHead(400, { 'content-type': 'text/plain' });
    return res.end('not json');
  }
  const now = Math.floor(Date.now() / 1000);
  if (json.op === 'list') {
    const list = [...pages.values()].map((p) => ({
      id: p.id, title: p.title, updated_at: p.updated_at, views: p.views, size: Buffer.byteLength(p.html),
      url: `${base}/p/${p.id}`, ...(hostile || {}),
    }));
    return send(res, 200, { pages: list });
  }
  if (json.op === 'delete') {
    if (!pages.delete(String(json.id))) return send(res, 404, { error: '页面不存在', code: 'not_found' });
    return send(res, 200, { ok: true });
  }
  if (typeof json.html !== 'string' || !json.html) return send(res, 400, { error: '内容是空的', code: 'empty' });
  let id = String(json.id || '');
  const updated = !!id;
  if (updated && !pages.has(id)) return send(res, 404, { error: '页面不存在', code: 'not_found' });
  if (!id) id = 'pg' + (++seq);
  const old = pages.get(id);
  pages.set(id, { id, title: String(json.title || ''), html: json.html, updated_at: now, views: old ? old.views : 0 });
  send(res, 200, { id, url: `${base}/p/${id}`, updated });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ http: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
