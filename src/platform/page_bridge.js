// @ts-check
// Injected into our top frame before any page script: the layer's page interface.
(() => {
  'use strict';
  const KEY = '@KEY@';
  const ORIGIN = 'mirelo://localhost';
  const ASSET = 'asset://localhost/';
  // Raw bodies from this size on go over the loopback channel, in pieces of this size.
  const BULK_FROM = 1024 * 1024;
  const BULK_PIECE = 1024 * 1024;
  /** @type {Map<string, ((payload: any) => void)[]>} */
  const listeners = new Map();
  /** @type {Map<string, any[]>} */
  const held = new Map();

  /** @param {string} name @param {string} text */
  function deliver(name, text) {
    let payload = null;
    try { payload = JSON.parse(text); } catch (e) { console.error('bad event payload', name, e); }
    const fns = listeners.get(name);
    if (!fns) {
      const waiting = held.get(name) || [];
      held.set(name, waiting);
      waiting.push(payload);
      return;
    }
    for (const fn of fns.slice()) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  /** @param {string} name @param {(payload: any) => void} fn */
  function listen(name, fn) {
    const fns = listeners.get(name) || [];
    listeners.set(name, fns);
    fns.push(fn);
    const waiting = held.get(name);
    if (waiting) {
      held.delete(name);
      for (const p of waiting) {
        try { fn(p); } catch (e) { console.error(e); }
      }
    }
  }

  // A large answer waits on the loopback channel under a one-time ticket: its socket brings the
  // bytes in a few large pieces, where the page scheme brings 8 KiB a message. A socket that
  // never opens (a proxy in the way) takes the bytes through the page scheme instead.
  /** @param {{size: number | string, token: string, url: string}} ticket @returns {Promise<ArrayBuffer>} */
  function takeBulk(ticket) {
    return new Promise((resolve, reject) => {
      const size = Number(ticket.size);
      /** @type {Uint8Array | null} */
      let out = null;
      let got = 0;
      let opened = false;
      let settled = false;
      /** @param {(v: any) => void} fn @param {any} v */
      const settle = (fn, v) => {
        if (settled) return;
        settled = true;
        fn(v);
      };
      let fellBack = false;
      const byScheme = () => {
        if (fellBack) return;
        fellBack = true;
        fetch(ORIGIN + '/__bulk/' + encodeURIComponent(ticket.token), { method: 'POST', headers: { 'x-mirelo-key': KEY }, body: '' })
          .then(async (res) => (res.ok ? res.arrayBuffer() : Promise.reject(await res.text())))
          .then((b) => settle(resolve, b), (e) => settle(reject, String(e)));
      };
      let ws;
      try {
        ws = new WebSocket(ticket.url);
      } catch (e) {
        byScheme();
        return;
      }
      ws.binaryType = 'arraybuffer';
      ws.onopen = () => { opened = true; };
      ws.onmessage = (e) => {
        if (settled || !(e.data instanceof ArrayBuffer)) return;
        if (!out) out = new Uint8Array(size);
        if (got + e.data.byteLength > size) {
          ws.close();
          settle(reject, `回答比预告的 ${size} 字节长`);
          return;
        }
        out.set(new Uint8Array(e.data), got);
        got += e.data.byteLength;
        if (got === size) {
          ws.close();
          settle(resolve, out.buffer);
        }
      };
      ws.onclose = (e) => {
        if (settled) return;
        if (!opened) byScheme();
        else settle(reject, `回答没有传完（${got} / ${size} 字节，${e.code}）`);
      };
    });
  }

  // A large body goes ahead over the loopback channel: its ticket once the core holds every
  // byte, null when the channel cannot be reached (the body then goes with the call).
  /** @param {Uint8Array} bytes @returns {Promise<string | null>} */
  async function sendBulk(bytes) {
    const res = await fetch(ORIGIN + '/__bulk-in/' + bytes.byteLength, { method: 'POST', headers: { 'x-mirelo-key': KEY }, body: '' });
    if (!res.ok) return null;
    const ticket = JSON.parse(await res.text());
    // A promise keeps its first answer, so a close after the "ok" changes nothing.
    const done = await new Promise((resolve, reject) => {
      let opened = false;
      let ws;
      try {
        ws = new WebSocket(ticket.url);
      } catch (e) {
        resolve(false);
        return;
      }
      ws.onopen = () => {
        opened = true;
        for (let at = 0; at < bytes.byteLength; at += BULK_PIECE) ws.send(bytes.subarray(at, Math.min(bytes.byteLength, at + BULK_PIECE)));
      };
      ws.onmessage = (e) => {
        if (e.data === 'ok') {
          ws.close();
          resolve(true);
        }
      };
      // An error is always followed by the close, which tells how it ended.
      ws.onclose = (e) => {
        if (!opened) resolve(false);
        else reject(`数据没有传完（${e.code} ${e.reason || ''}）`.replace(' ）', '）'));
      };
    });
    return done ? ticket.token : null;
  }

  /** @param {string} cmd @param {unknown} [args] @param {{headers?: Record<string, string>}} [options] */
  async function invoke(cmd, args, options) {
    /** @type {Record<string, string>} */
    const headers = { 'x-mirelo-key': KEY };
    /** @type {BodyInit} */
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = /** @type {BodyInit} */ (args);
      if (options && options.headers) {
        for (const [k, v] of Object.entries(options.headers)) headers[k.toLowerCase()] = String(v);
      }
      headers['content-type'] = 'application/octet-stream';
      delete headers['x-mirelo-body'];
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const token = bytes.byteLength >= BULK_FROM ? await sendBulk(bytes) : null;
      if (token) {
        headers['x-mirelo-body'] = token;
        body = new Uint8Array(0);
      } else {
        headers['x-mirelo-length'] = String(bytes.byteLength);
      }
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    const res = await fetch(ORIGIN + '/__ipc/' + encodeURIComponent(cmd), { method: 'POST', headers, body });
    const type = res.headers.get('content-type') || '';
    if (!res.ok) throw await res.text();
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    if (type.startsWith('application/x-mirelo-bulk')) return takeBulk(JSON.parse(await res.text()));
    return JSON.parse(await res.text());
  }

  /** @type {LayerApi} */
  const api = {
    invoke,
    listen,
    convertFileSrc: (path) => ASSET + encodeURIComponent(path),
    window: {
      minimize: () => invoke('plugin:window|minimize'),
      toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
      close: () => invoke('plugin:window|close'),
      startDragging: () => invoke('plugin:window|start_dragging'),
      startResizeDragging: (edge) => invoke('plugin:window|start_resize_dragging', { edge }),
      setTitle: (title) => invoke('plugin:window|set_title', { title: String(title) }),
      setFullscreen: (on) => invoke('plugin:window|set_fullscreen', { on: !!on }),
      isMaximized: () => invoke('plugin:window|is_maximized'),
      isFullscreen: () => invoke('plugin:window|is_fullscreen'),
      onResized: (fn) => listen('mirelo://resized', fn),
    },
    dialog: {
      open: (opts) => invoke('plugin:dialog|open', opts || {}),
      save: (opts) => invoke('plugin:dialog|save', opts || {}),
      message: (message, opts) => invoke('plugin:dialog|message', Object.assign({ message: String(message) }, opts || {})),
    },
    clipboard: {
      readText: () => invoke('plugin:clipboard|read_text'),
      // PNG bytes as an ArrayBuffer, or null when the clipboard holds no picture.
      readImage: () => invoke('plugin:clipboard|read_image'),
      writeText: (text) => invoke('plugin:clipboard|write_text', { text: String(text) }),
    },
    onDragDrop: (fn) => {
      listen('mirelo://drag-enter', (p) => fn(Object.assign({ type: 'enter' }, p)));
      listen('mirelo://drag-over', (p) => fn(Object.assign({ type: 'over' }, p)));
      listen('mirelo://drag-drop', (p) => fn(Object.assign({ type: 'drop' }, p)));
      listen('mirelo://drag-leave', (p) => fn(Object.assign({ type: 'leave' }, p)));
    },
  };
  // Checked as the interface, then frozen, parts and all.
  for (const part of [api.window, api.dialog, api.clipboard]) Object.freeze(part);
  Object.freeze(api);
  Object.defineProperty(window, '__MIRELO__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__MIRELO_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });
  invoke('plugin:event|ready').catch((e) => console.error('event channel', e));
})();
