// The hosted sync store as the page expects it: /api/cloud.php with op list, get, put and del,
// files kept in a real folder per library, a bearer credential, deletions kept in the library's
// own trash. Usage: node sync-hosted.mjs <folder> <credential>; prints the port on its first line.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

const [dir, credential] = process.argv.slice(2);

function answer(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

/** The file of a library path; null when it would leave the store. */
function fileOf(rel) {
  const segs = String(rel || '').split('/');
  if (!rel || segs.some((s) => !s || s === '.' || s === '..')) return null;
  return path.join(dir, ...segs);
}

function walk(base, prefix, out) {
  let names = [];
  try { names = fs.readdirSync(base, { withFileTypes: true }); } catch { return; }
  for (const e of names) {
    const rel = prefix ? prefix + '/' + e.name : e.name;
    if (e.isDirectory()) walk(path.join(base, e.name), rel, out);
    else if (e.isFile()) {
      const full = path.join(base, e.name);
      const st = fs.statSync(full);
      const etag = crypto.createHash('sha1').update(fs.readFileSync(full)).digest('hex');
      out.push({ path: rel, size: st.size, mtime: Math.floor(st.mtimeMs), etag });
    }
  }
}

http.createServer((req, res) => {
  const parts = [];
  req.on('data', (c) => parts.push(c));
  req.on('end', () => {
    const u = new URL(req.url, 'http://127.0.0.1');
    if (u.pathname !== '/api/cloud.php') return answer(res, 404, { error: '没有这个接口' });
    if (req.headers.authorization !== 'Bearer ' + credential) return answer(res, 401, { error: '请先登录 Mirelo 账号' });
    const op = u.searchParams.get('op');
    const body = Buffer.concat(parts);
    if (op === 'list') {
      const lib = fileOf(u.searchParams.get('dir'));
      if (!lib) return answer(res, 400, { error: '笔记库名称不对' });
      const files = [];
      walk(lib, '', files);
      return answer(res, 200, { files: files.filter((f) => !f.path.startsWith('.trash/')) });
    }
    const file = fileOf(u.searchParams.get('path'));
    if (!file) return answer(res, 400, { error: '路径不对' });
    if (op === 'get') {
      if (!fs.existsSync(file)) return answer(res, 404, { error: '文件不存在' });
      const data = fs.readFileSync(file);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
      return res.end(data);
    }
    if (op === 'put' && req.method === 'PUT') {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, body);
      return answer(res, 200, { etag: crypto.createHash('sha1').update(body).digest('hex') });
    }
    if (op === 'del' && req.method === 'POST') {
      if (fs.existsSync(file)) {
        const [lib, ...rest] = u.searchParams.get('path').split('/');
        const trash = path.join(dir, lib, '.trash', Date.now() + '-' + rest.join('_'));
        fs.mkdirSync(path.dirname(trash), { recursive: true });
        fs.renameSync(file, trash);
      }
      return answer(res, 200, { ok: true });
    }
    return answer(res, 400, { error: '不支持的操作' });
  });
}).listen(0, '127.0.0.1', function () {
  console.log(String(this.address().port));
});
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
