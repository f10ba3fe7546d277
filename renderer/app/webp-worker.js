// @ts-check
// WebP encoding off the page's thread: the web view's canvas cannot write WebP (it hands back
// PNG bytes), so libwebp built to WebAssembly does it. Loaded as a module worker.
// Message in: {id, width, height, data (RGBA bytes), quality 0..1}; out: {id, bytes} or {id, error}.

/** @type {Promise<any> | null} */
let _webpCodec = null;

const _WEBP_OPTIONS = {
  quality: 85, target_size: 0, target_PSNR: 0, method: 4, sns_strength: 50, filter_strength: 60,
  filter_sharpness: 0, filter_type: 1, partitions: 0, segments: 4, pass: 1, show_compressed: 0,
  preprocessing: 0, autofilter: 0, partition_limit: 0, alpha_compression: 1, alpha_filtering: 1,
  alpha_quality: 100, lossless: 0, exact: 0, image_hint: 0, emulate_jpeg_size: 0, thread_level: 0,
  low_memory: 0, near_lossless: 100, use_delta_palette: 0, use_sharp_yuv: 0,
};

// The SIMD build is about twice as fast; engines without wasm SIMD get the plain one.
const _SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

async function _webpModule() {
  const name = WebAssembly.validate(_SIMD_PROBE) ? 'webp_enc_simd.js' : 'webp_enc.js';
  const url = new URL('../../vendor/jsquash-webp/' + name, self.location.href).href;
  // @ts-ignore: the page's scripts are checked as scripts, this worker alone is a module
  const mod = await import(url);
  return mod.default({ noInitialRun: true });
}

/** @type {any} */ (self).onmessage = async (/** @type {MessageEvent} */ e) => {
  const { id, width, height, data, quality } = e.data || {};
  const post = /** @type {any} */ (self).postMessage.bind(self);
  try {
    if (!_webpCodec) _webpCodec = _webpModule();
    const m = await _webpCodec;
    const q = Math.max(0, Math.min(100, Math.round(Number(quality) * 100)));
    const out = m.encode(new Uint8ClampedArray(data), width, height, { ..._WEBP_OPTIONS, quality: q });
    if (!out || !out.length) throw new Error('encoder gave nothing');
    const bytes = new Uint8Array(out);
    post({ id, bytes }, [bytes.buffer]);
  } catch (err) {
    _webpCodec = null;
    post({ id, error: String((err && /** @type {any} */ (err).message) || err) });
  }
};
