// Drives the real program for end-to-end tests: a WebKitWebDriver session per launch, a
// configuration folder of its own, and X11 helpers for what WebDriver can't see.
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const BIN = process.env.MIRELO_BIN || path.join(ROOT, 'out', 'mirelo');
const WRAPPER = path.join(here, 'run-app.sh');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

/** A fresh folder for one test's configuration and documents. */
export function tempHome(prefix = 'mirelo-e2e-') {
  const dir = fs.mkdtempSync(path.join(process.env.MIRELO_TEST_SCRATCH || os.tmpdir(), prefix));
  fs.mkdirSync(path.join(dir, 'config'), { recursive: true });
  return dir;
}

// Requests to other hosts (the start-up update check) meet a proxy address where nothing
// listens, so no test reaches past the loopback; loopback targets never use a proxy.
const NO_WAY_OUT = {
  http_proxy: 'http://127.0.0.1:9', https_proxy: 'http://127.0.0.1:9', no_proxy: '127.0.0.1,localhost,::1',
};

// The program keeps kernel key ring entries in the test session's own key ring, never in the
// user's persistent one (with no session key ring of its own it keeps none).
const OWN_KEYRING = { MIRELO_KEYRING: process.env.MIRELO_KEYRING || 'session' };

// Blocking work on the window's thread ends the program under test, with the reason on stderr.
const STRICT_THREADS = { MIRELO_STRICT_THREADS: '1' };

export function appEnv(home, extra = {}) {
  return { ...process.env, ...NO_WAY_OUT, ...OWN_KEYRING, ...STRICT_THREADS, XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, ...extra };
}

class WebDriverError extends Error {}

// MIRELO_E2E_WINDOW runs the page's scripts with the rich view's typing window set: "off", or a
// reach (blocks either side of the caret) used on views of any length, to run any test with it on.
const WINDOW = process.env.MIRELO_E2E_WINDOW || '';
const WINDOW_SET = !WINDOW ? '' : `if (typeof typingWindow !== 'undefined') { ${WINDOW === 'off'
  ? 'typingWindow.minBlocks = 1e9;' : `typingWindow.minBlocks = 0; typingWindow.minChars = 0; typingWindow.reach = ${Number(WINDOW) || 0};`} }\n`;

export class App {
  constructor(home, driver, port, sessionId, files) {
    this.home = home;
    this.driver = driver;
    this.port = port;
    this.sessionId = sessionId;
    this.files = files;
  }

  async req(method, p, body) {
    const r = await fetch(`http://127.0.0.1:${this.port}/session/${this.sessionId}${p}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (j.value && j.value.error) throw new WebDriverError(`${j.value.error}: ${j.value.message}`);
    return j.value;
  }

  /** Runs a function body in the page; `args` are its arguments. */
  exec(body, ...args) {
    return this.req('POST', '/execute/sync', { script: WINDOW_SET + body, args });
  }

  /** Runs an async function body in the page (it may await) and returns its result. */
  async run(body, ...args) {
    const script = `${WINDOW_SET}const __done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => __done({ ok: v === undefined ? null : v }), (e) => __done({ err: String(e && e.message || e) }));`;
    const v = await this.req('POST', '/execute/async', { script, args });
    if (v && 'err' in v) throw new Error(v.err);
    return v ? v.ok : v;
  }

  /** Calls a core command through the page's channel. */
  invoke(cmd, args = {}) {
    return this.run('return await window.__MIRELO__.invoke(args[0], args[1]);', cmd, args);
  }

  rect() { return this.req('GET', '/window/rect'); }
  setRect(r) { return this.req('POST', '/window/rect', r); }

  pid() { return Number(fs.readFileSync(this.files.pid, 'utf8')); }
  exitCode() {
    try { return Number(fs.readFileSync(this.files.exit, 'utf8').trim()); } catch { return null; }
  }
  waitExit(timeout = 10000) {
    return waitFor(() => this.exitCode() !== null, { timeout, what: 'the program to exit' }).then(() => this.exitCode());
  }

  /** X11 window ids of the program's top-level window. */
  windowId() { return windowOf(this.pid()); }
  mapped() { return isMapped(this.windowId()); }

  async close() {
    try {
      await fetch(`http://127.0.0.1:${this.port}/session/${this.sessionId}`, { method: 'DELETE' });
    } catch {}
    try { process.kill(this.pid(), 'SIGKILL'); } catch {}
    this.driver.kill('SIGKILL');
  }
}

/** Starts the program under WebDriver. */
export async function launch({ home = tempHome(), args = [], env = {} } = {}) {
  const port = await freePort();
  const files = { pid: path.join(home, 'app.pid'), exit: path.join(home, 'app.exit') };
  for (const f of Object.values(files)) fs.rmSync(f, { force: true });
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(home, { MIRELO_BIN: BIN, MIRELO_PID_FILE: files.pid, MIRELO_EXIT_FILE: files.exit, ...env }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { what: 'WebKitWebDriver' });
  const r = await fetch(`http://127.0.0.1:${port}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: WRAPPER, args: ['--automation', ...args] } } },
    }),
  });
  const j = await r.json();
  if (!j.value || !j.value.sessionId) {
    driver.kill('SIGKILL');
    throw new Error('no WebDriver session: ' + JSON.stringify(j));
  }
  const app = new App(home, driver, port, j.value.sessionId, files);
  await waitFor(() => fs.existsSync(files.pid), { what: 'the program to start' });
  return app;
}

/** Starts the program directly, without WebDriver (a plain launch, or a second launch). */
export function spawnPlain(home, args = [], opts = {}) {
  return spawn(BIN, args, { env: appEnv(home, opts.env), cwd: opts.cwd || home, stdio: ['ignore', 'pipe', 'pipe'] });
}

export function runPlain(home, args = [], opts = {}) {
  return spawnSync(BIN, args, { env: appEnv(home, opts.env), cwd: opts.cwd || home, timeout: 20000 });
}

export function windowOf(pid) {
  const out = spawnSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', '.*'], { encoding: 'utf8' });
  const ids = out.stdout.trim().split('\n').filter(Boolean);
  // The top-level window is the one with a real size; GTK's leader window is 10x10.
  for (const id of ids) {
    const info = windowInfo(id);
    const w = Number(/Width: (\d+)/.exec(info)?.[1] || 0);
    if (w > 100) return id;
  }
  return null;
}

export function isMapped(id) {
  if (!id) return false;
  return /Map State: IsViewable/.test(windowInfo(id));
}

// A window can go between finding it and asking about it (the program closing): that reads as
// no window rather than failing the caller.
function windowInfo(id) {
  const out = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return out.status === 0 ? out.stdout : '';
}

export function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
}

export function childPids(pid) {
  const out = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' });
  return out.stdout.trim().split('\n').filter(Boolean).map(Number);
}

/** The page's web processes of a program: under the sandbox they run below bubblewrap's own processes. */
export function webProcessPids(pid) {
  const found = [];
  for (let next = childPids(pid); next.length;) {
    found.push(...next);
    next = next.flatMap(childPids);
  }
  return found.filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}
