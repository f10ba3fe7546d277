// Sync peers that lie, loop or blow up, on 127.0.0.1. Usage: node sync-hostile.mjs <mode>; prints
// {"http": port} on its first line and ends when stdin closes. GET /__stats answers the count of
// requests by method. Modes:
//   entity     WebDAV whose PROPFIND answers carry a DOCTYPE of nested entities ("billion laughs")
//   entity-s3  S3 whose bucket listing carries the same DOCTYPE
//   cycle      WebDAV whose every folder answers the root's listing: sub-collections a/ and b/
//   deep       WebDAV whose every folder holds a file and one more folder below it, without end
//   s3-same    S3 listing that is always truncated with the same continuation token
//   s3-stale   S3 listing that is always truncated, with a new token but the same keys
//   deaf       WebDAV that takes every upload (201 and an ETag) and never lists it: PROPFIND
//              always shows the same two files, theirs.md and both.md
import http from 'node:http';

const mode = process.argv[2];
const stats = {};
let etags = 0;

const LAUGHS = '<?xml version="1.0"?>\n<!DOCTYPE d:multistatus [\n<!ENTITY lol "lol">\n' +
  Array.from({ length: 9 }, (_, i) => `<!ENTITY lol${i + 1} "${`&lol${i || ''};`.repeat(10)}">`).join('\n') + '\n]>\n';

const FIXED = { 'theirs.md': 'their text\n', 'both.md': 'their version of both\n' };

function davEntry(href, { dir = false, size = 0, etag = '' } = {}) {
  return `<d:response><d:href>${href}</d:href><d:propstat><d:prop>` +
    (dir ? '<d:resourcetype><d:collection/></d:resourcetype>' : `<d:resourcetype/><d:getcontentlength>${size}</d:getcontentlength>`) +
    '<d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified>' +
    (etag ? `<d:getetag>${etag}</d:getetag>` : '') +
    '</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>';
}

const multistatus = (inner, head = '<?xml version="1.0" encoding="utf-8"?>') =>
  head + '<d:multistatus xmlns:d="DAV:">' + inner + '</d:multistatus>';

function s3Page({ keys, token, head = '<?xml version="1.0" encoding="UTF-8"?>', etag = '"e1"' }) {
  return head + '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>notes</Name>' +
    keys.map((k) => `<Contents><Key>${k}</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified><ETag>${etag}</ETag><Size>4</Size></Contents>`).join('') +
    `<IsTruncated>true</IsTruncated><NextContinuationToken>${token}</NextContinuationToken></ListBucketResult>`;
}

function answer(req, res, body) {
  const url = new URL(req.url, 'http://x');
  const path = decodeURIComponent(url.pathname);
  const send = (status, text = '', headers = {}) => {
    res.writeHead(status, { 'Content-Type': 'application/xml; charset=utf-8', ...headers });
    res.end(text);
  };
  if (req.method === 'GET' && path === '/__stats') return send(200, JSON.stringify(stats), { 'Content-Type': 'application/json' });
  stats[req.method] = (stats[req.method] || 0) + 1;
  if (req.method === 'MKCOL') return send(405);
  if (req.method === 'PUT') return send(201, '', { ETag: '"up-' + (++etags) + '"' });
  if (req.method === 'MOVE' || req.method === 'DELETE') return send(204);
  if (mode === 'entity' && req.method === 'PROPFIND') {
    return send(207, multistatus(davEntry('/n/', { dir: true }) + davEntry('/n/x.md', { size: 3, etag: '&lol9;' }), LAUGHS));
  }
  if (mode === 'entity-s3' && req.method === 'GET' && !url.searchParams.has('list-type')) return send(404);
  if (mode === 'entity-s3') return send(200, s3Page({ keys: ['x.md'], token: 't', head: LAUGHS, etag: '&lol9;' }));
  if (mode === 'cycle' && req.method === 'PROPFIND') {
    return send(207, multistatus(davEntry('/n/', { dir: true }) + davEntry('/n/a/', { dir: true }) + davEntry('/n/b/', { dir: true }) +
      davEntry('/n/x.md', { size: 4, etag: '"x1"' })));
  }
  if (mode === 'cycle' && req.method === 'GET') return send(path === '/n/x.md' ? 200 : 404, path === '/n/x.md' ? 'x!!\n' : '');
  if (mode === 'deep' && req.method === 'PROPFIND') {
    const here = path.replace(/\/+$/, '') + '/';
    return send(207, multistatus(davEntry(here, { dir: true }) + davEntry(here + 'd/', { dir: true }) +
      davEntry(here + 'f.md', { size: 2, etag: '"' + here + '"' })));
  }
  if (mode === 'deep' && req.method === 'GET') return send(200, 'f\n');
  if (mode === 's3-same' || mode === 's3-stale') {
    if (req.method !== 'GET' || !url.searchParams.has('list-type')) return send(404);
    const token = mode === 's3-same' ? 'again' : 'fresh-' + stats.GET;
    return send(200, s3Page({ keys: ['a.md', 'b.md'], token }));
  }
  if (mode === 'deaf') {
    const rel = path.replace(/^\/n\/?/, '').replace(/\/+$/, '');
    if (req.method === 'PROPFIND' && req.headers.depth === '0') {
      if (rel === '') return send(207, multistatus(davEntry('/n/', { dir: true })));
      if (!(rel in FIXED)) return send(404);
      return send(207, multistatus(davEntry('/n/' + rel, { size: Buffer.byteLength(FIXED[rel]), etag: '"fixed-' + rel + '"' })));
    }
    if (req.method === 'PROPFIND') {
      return send(207, multistatus(davEntry('/n/', { dir: true }) + Object.entries(FIXED)
        .map(([k, v]) => davEntry('/n/' + k, { size: Buffer.byteLength(v), etag: '"fixed-' + k + '"' })).join('')));
    }
    if (req.method === 'GET') return rel in FIXED ? send(200, FIXED[rel], { 'Content-Type': 'text/markdown' }) : send(404);
  }
  return send(404);
}

const server = http.createServer((req, res) => {
  const parts = [];
  req.on('data', (c) => parts.push(c));
  req.on('end', () => answer(req, res, Buffer.concat(parts)));
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ http: server.address().port })));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
