// Injected into our top frame before any page script: the layer's page interface.
(() => {
  'use strict';
  const KEY = '@KEY@';
  const ORIGIN = 'mirelo://localhost';
  const ASSET = 'asset://localhost/';
  const listeners = new Map();
  const held = new Map();

  function deliver(name, text) {
    let payload = null;
    try { payload = JSON.parse(text); } catch (e) { console.error('bad event payload', name, e); }
    const fns = listeners.get(name);
    if (!fns) {
      if (!held.has(name)) held.set(name, []);
      held.get(name).push(payload);
      return;
    }
    for (const fn of fns.slice()) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(fn);
    const waiting = held.get(name);
    if (waiting) {
      held.delete(name);
      for (const p of waiting) {
        try { fn(p); } catch (e) { console.error(e); }
      }
    }
  }

  async function invoke(cmd, args, options) {
    const headers = { 'x-mirelo-key': KEY };
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      if (options && options.headers) {
        for (const [k, v] of Object.entries(options.headers)) headers[k.toLowerCase()] = String(v);
      }
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    const res = await fetch(ORIGIN + '/__ipc/' + encodeURIComponent(cmd), { method: 'POST', headers, body });
    const type = res.headers.get('content-type') || '';
    if (!res.ok) throw await res.text();
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    return JSON.parse(await res.text());
  }

  const api = Object.freeze({
    invoke,
    listen,
    convertFileSrc: (path) => ASSET + encodeURIComponent(path),
    window: Object.freeze({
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
    }),
    dialog: Object.freeze({
      open: (opts) => invoke('plugin:dialog|open', opts || {}),
      save: (opts) => invoke('plugin:dialog|save', opts || {}),
      message: (message, opts) => invoke('plugin:dialog|message', Object.assign({ message: String(message) }, opts || {})),
    }),
    clipboard: Object.freeze({
      readText: () => invoke('plugin:clipboard|read_text'),
      // PNG bytes as an ArrayBuffer, or null when the clipboard holds no picture.
      readImage: () => invoke('plugin:clipboard|read_image'),
      writeText: (text) => invoke('plugin:clipboard|write_text', { text: String(text) }),
    }),
    onDragDrop: (fn) => {
      listen('mirelo://drag-enter', (p) => fn(Object.assign({ type: 'enter' }, p)));
      listen('mirelo://drag-over', (p) => fn(Object.assign({ type: 'over' }, p)));
      listen('mirelo://drag-drop', (p) => fn(Object.assign({ type: 'drop' }, p)));
      listen('mirelo://drag-leave', (p) => fn(Object.assign({ type: 'leave' }, p)));
    },
  });
  Object.defineProperty(window, '__MIRELO__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__MIRELO_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });
  invoke('plugin:event|ready').catch((e) => console.error('event channel', e));
})();
