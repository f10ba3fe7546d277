// Stand-in image hosts for the upload tests, on 127.0.0.1 only: a PicGo / PicList server under
// /picgo/<kind> and a multipart endpoint under /custom/<kind>, each answering as <kind> says
// (/custom/flood answers without end, /custom/silent never answers).
// Every request is kept for GET /log (multipart bodies split into their parts); GET /reset
// empties it. Prints {"http": port} on its first line; ends on SIGTERM or when stdin closes.
// Run as a module, it also exports start() for the end-to-end tests.
import http from 'node:http';
import { fileURLToPath } from 'node:url';

/** The parts of a multipart/form-data body, in order. */
function parseMultipart(body, type) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type || '');
  if (!m) return null;
  const sep = Buffer.from('--' + (m[1] || m[2]));
  const parts = [];
  let at = body.indexOf(sep);
  while (at >= 0) {
    const start = at + sep.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(sep, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2);  // past CRLF, before CRLF
    const headEnd = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, headEnd).toString('utf8');
    const data = chunk.subarray(headEnd + 4);
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] || '';
    const name = /\bname="([^"]*)"/.exec(disp)?.[1] ?? null;
    const filename = /\bfilename="([^"]*)"/.exec(disp)?.[1] ?? null;
    const ctype = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? null;
    parts.push(filename === null ? { name, value: data.toString('utf8') } : { name, filename, type: ctype, size: data.length });
    at = next;
  }
  return parts;
}

export function start() {
  const log = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, 'http://127.0.0.1');
      if (req.method === 'GET' && url.pathname === '/log') return res.end(JSON.stringify(log));
      if (req.method === 'GET' && url.pathname === '/reset') { log.length = 0; return res.end('ok'); }
      const base = `http://127.0.0.1:${server.address().port}`;
      const [, area, kind = ''] = url.pathname.split('/');
      const json = (status, v) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(v)); };
      if (area === 'picgo') {
        let list = null;
        try { list = JSON.parse(body.toString('utf8')).list; } catch {}
        log.push({ area, kind, method: req.method, type: req.headers['content-type'] || '', list });
        const name = Array.isArray(list) && typeof list[0] === 'string' ? list[0].split('/').pop() : 'x.png';
        switch (kind) {
          case 'ok': return json(200, { success: true, result: [`${base}/img/${encodeURIComponent(name)}`] });
          case 'ok500': return json(500, { success: true, result: ['https://img.test/500.png'] });
          case 'string-true': return json(200, { success: 'true', result: ['https://img.test/s.png'] });
          case 'message': return json(200, { success: false, message: '额度不足' });
          case 'notjson': res.writeHead(200); return res.end('<html>busy</html>');
          case 'script': return json(200, { success: true, result: ['javascript:alert(document.domain)'] });
          case 'parens': return json(200, { success: true, result: ['https://img.test/a (1).png'] });
          default: return json(200, { success: false });
        }
      }
      if (area === 'custom') {
        const parts = parseMultipart(body, req.headers['content-type']);
        log.push({ area, kind, method: req.method, headers: req.headers, parts });
        const file = (parts || []).find((p) => p.filename !== undefined);
        const name = file ? file.filename : 'none';
        switch (kind) {
          case 'data-url': return json(200, { data: { url: `${base}/img/${encodeURIComponent(name)}` } });
          case 'list': return json(200, { data: { list: [{ src: 'https://cdn.test/first.png' }, { src: 'https://cdn.test/second.png' }] } });
          case 'numkey': return json(200, { data: { 0: 'https://cdn.test/key.png' } });
          case 'relative': return json(200, { data: { url: '/files/y.png' } });
          case 'number': return json(200, { data: { url: 42 } });
          case 'inject': {
            // An address that would close the image reference and write markup of its own.
            res.writeHead(200, { 'content-type': 'text/plain' });
            return res.end('http://127.0.0.1:9/a.png)\n\n<iframe srcdoc="<script>parent.x=1</script>"></iframe>\n\n[x](javascript:alert(1)');
          }
          case 'odd-chars': return json(200, { data: { url: 'https://cdn.test/a(1)<b>"c"\\d.png?q=[1]' } });
          case 'text': res.writeHead(201, { 'content-type': 'text/plain' }); return res.end('https://cdn.test/plain.png\r\n');
          case 'missing': {
            res.writeHead(404, { 'content-type': 'text/html' });
            return res.end('<!doctype html><html><head><title>Not Found</title></head><body>' + '页'.repeat(300) + '</body></html>');
          }
          case 'binary': {
            // A compressed error page, or a picture, where text was expected.
            res.writeHead(url.search === '?ok' ? 200 : 502, { 'content-type': 'application/octet-stream' });
            return res.end(Buffer.from([0x1f, 0x8b, 0x08, 0x00, 0xff, 0xfe, 0x00, 0x41, 0x42, 0x0a]));
          }
          case 'flood': {
            // The start of an answer, then 1 MiB pieces for as long as the client reads.
            res.writeHead(200, { 'content-type': 'application/json' });
            res.write('{"data": {"url": "');
            const piece = Buffer.alloc(1 << 20, 'a');
            const more = () => { while (!res.destroyed && res.write(piece)); };
            res.on('drain', more);
            return more();
          }
          case 'silent': return undefined;  // takes the request and never answers
          default: return json(200, { ok: true });
        }
      }
      if (area === 'img') { res.writeHead(200, { 'content-type': 'image/png' }); return res.end(); }
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    log,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r(undefined)); }),
  })));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = await start();
  process.stdout.write(JSON.stringify({ http: s.port }) + '\n');
  const stop = () => { s.close(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}
