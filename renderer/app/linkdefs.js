// @ts-check
// Link reference definitions and footnotes as the file writes them: read, paired and edited in place.

/**
 * A link reference definition at the start of `s`: the end of its last line and where its
 * label, destination and title are written, or null.
 * @param {string} s
 */
function parseLinkDef(s) {
  const n = s.length;
  if (s[0] !== '[') return null;
  let i = 1;
  while (i < n && s[i] !== ']') {
    if (s[i] === '[' || i > 1000) return null;
    i += s[i] === '\\' ? 2 : 1;
  }
  if (i >= n || s[i + 1] !== ':' || !s.slice(1, i).trim()) return null;
  const label = [1, i];
  /** Spaces and at most one line end. @param {number} k */
  const gap = (k) => {
    let nl = false;
    while (k < n && (s[k] === ' ' || s[k] === '\t' || (s[k] === '\n' && !nl))) {
      if (s[k] === '\n') nl = true;
      k++;
    }
    return k;
  };
  /** The end of the line when only spaces follow `k`, else -1. @param {number} k */
  const lineEnd = (k) => {
    while (k < n && (s[k] === ' ' || s[k] === '\t')) k++;
    return k >= n || s[k] === '\n' ? k : -1;
  };
  i = gap(i + 2);
  const d0 = i;
  const angle = s[i] === '<';
  if (angle) {
    for (i++; i < n && s[i] !== '>'; i++) {
      if (s[i] === '\n' || s[i] === '<') return null;
      if (s[i] === '\\') i++;
    }
    if (i >= n) return null;
    i++;
  } else {
    let depth = 0;
    while (i < n && !/[\s\x00-\x1f]/.test(s[i])) {
      if (s[i] === '\\' && i + 1 < n && !/\s/.test(s[i + 1])) { i += 2; continue; }
      if (s[i] === '(') depth++;
      else if (s[i] === ')' && --depth < 0) return null;
      i++;
    }
    if (i === d0 || depth) return null;
  }
  const dest = [d0, i];
  const t0 = gap(i);
  const open = s[t0];
  if (t0 > i && (open === '"' || open === "'" || open === '(')) {
    const close = open === '(' ? ')' : open;
    let k = t0 + 1;
    while (k < n && s[k] !== close && !(open === '(' && s[k] === '(')) k += s[k] === '\\' ? 2 : 1;
    if (k < n && s[k] === close) {
      const end = lineEnd(k + 1);
      if (end >= 0) return { end, label, dest, angle, title: [t0, k + 1] };
    }
  }
  const end = lineEnd(i);
  return end >= 0 ? { end, label, dest, angle, title: null } : null;
}

/** A label as the engine compares labels. @param {string} s */
function labelKey(s) {
  return s.trim().replace(/\s+/g, ' ').toLowerCase().toUpperCase();
}

/**
 * Where a Markdown text's top-level lines could hold link reference definitions: the lines that
 * may start a block (after a blank line, a heading or another definition), outside front matter,
 * fenced code and raw HTML that runs over blank lines. Calls `at(i)` for each such line, which
 * answers the number of lines it takes, or 0.
 * @param {string[]} lines @param {(i: number) => number} at
 */
function _defLines(lines, at) {
  let i = 0;
  if (lines[0] === '---') {
    const close = lines.findIndex((l, k) => k > 0 && (l === '---' || l === '...'));
    if (close > 0) i = close + 1;
  }
  let open = true;
  /** @type {{ch: string, len: number} | null} */
  let fence = null;
  /** @type {RegExp | null} */
  let rawEnd = null;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (fence) {
      const f = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (f && f[1][0] === fence.ch && f[1].length >= fence.len) { fence = null; open = true; }
      continue;
    }
    if (rawEnd) {
      if (rawEnd.test(line)) { rawEnd = null; open = false; }
      continue;
    }
    if (!line.trim()) { open = true; continue; }
    // The engine lets a footnote definition interrupt a paragraph; a link definition cannot.
    if (line[0] === '[' && (open || /^\[\^[^\]\s]+\]:/.test(line))) {
      const took = at(i);
      if (took > 0) { i += took - 1; continue; }
    }
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f) { fence = { ch: f[1][0], len: f[1].length }; continue; }
    const raw = /^ {0,3}<(?:(script|pre|style|textarea)(?:\s|>|$)|(!--)|(\?)|(![A-Za-z])|(!\[CDATA\[))/i.exec(line);
    if (raw) {
      rawEnd = raw[1] ? new RegExp('</' + raw[1] + '>', 'i') : raw[2] ? /-->/ : raw[3] ? /\?>/ : raw[4] ? />/ : /\]\]>/;
      if (rawEnd.test(line.slice(raw[0].length))) rawEnd = null;
      open = false;
      continue;
    }
    open = /^ {0,3}#{1,6}(\s|$)/.test(line);
  }
}

/** How far a footnote definition starting at line `i` runs: its lines indented by four. */
function _noteEnd(/** @type {string[]} */ lines, /** @type {number} */ i) {
  let end = i + 1;
  for (let k = i + 1; k < lines.length; k++) {
    if (/^( {4}|\t)/.test(lines[k]) && lines[k].trim()) end = k + 1;
    else if (lines[k].trim()) break;
  }
  return end;
}

/**
 * The definitions of a text's top level that the editor moves about (link references and
 * footnotes), each with its line range, a key, its label and its text as written.
 * @param {string[]} lines
 */
function fileDefs(lines) {
  /** @type {{from: number, to: number, key: string, label: string, text: string, def: any}[]} */
  const out = [];
  _defLines(lines, (i) => {
    const note = /^\[\^([^\]\s]+)\]:/.exec(lines[i]);
    if (note) {
      const to = _noteEnd(lines, i);
      out.push({ from: i, to, key: '^' + note[1], label: '^' + note[1], text: lines.slice(i, to).join('\n'), def: null });
      return to - i;
    }
    let k = i;
    while (k < lines.length && lines[k].trim()) k++;
    const s = lines.slice(i, k).join('\n');
    const def = parseLinkDef(s);
    if (!def) return 0;
    const label = s.slice(def.label[0], def.label[1]);
    const text = s.slice(0, def.end);
    const to = i + text.split('\n').length;
    out.push({ from: i, to, key: labelKey(label), label, text, def });
    return to - i;
  });
  return out;
}

/**
 * The editor's form of the definitions it read: "[label]: destination" on one line, footnotes
 * with their indented lines; only for keys the file or the engine knows.
 * @param {string[]} lines @param {Set<string>} known
 */
function editorDefs(lines, known) {
  /** @type {{at: number[], key: string, label: string, rest: string, text: string, inner?: boolean}[]} */
  const out = [];
  _defLines(lines, (i) => {
    const note = /^\[\^([^\]\s]+)\]:/.exec(lines[i]);
    if (note) {
      if (!known.has('^' + note[1])) return 0;
      const to = _noteEnd(lines, i);
      const text = lines.slice(i, to).join('\n');
      out.push({ at: Array.from({ length: to - i }, (_, k) => i + k), key: '^' + note[1], label: note[1], rest: text, text });
      return to - i;
    }
    const m = /^\[((?:[^\\[\]]|\\[\s\S])+)\]:[ \t]*(.*)$/.exec(lines[i]);
    if (!m || !known.has(labelKey(m[1]))) return 0;
    out.push({ at: [i], key: labelKey(m[1]), label: m[1], rest: m[2], text: lines[i] });
    return 1;
  });
  // The engine writes a definition inside a quote after the quote's text, and moves it out of
  // the quote once the block is edited.
  lines.forEach((line, i) => {
    const m = /^(?:> ?)+\[((?:[^\\[\]]|\\[\s\S])+)\]:[ \t]*(.*)$/.exec(line);
    if (!m || !known.has(labelKey(m[1]))) return;
    const at = i > 0 && /^(?:> ?)*>\s*$/.test(lines[i - 1]) ? [i - 1, i] : [i];
    out.push({ at, key: labelKey(m[1]), label: m[1], rest: m[2], text: line.replace(/^(?:> ?)+/, ''), inner: true });
  });
  return out;
}

/**
 * The lines without the given ones (and the blank lines between them); a blank line left doubled
 * by the gap goes too.
 */
function withoutLines(/** @type {string[]} */ lines, /** @type {Set<number>} */ drop) {
  /** @type {string[]} */
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    if (!drop.has(i)) { out.push(lines[i]); continue; }
    let j = i;
    for (;;) {
      let k = j + 1;
      while (k < lines.length && !drop.has(k) && !lines[k].trim()) k++;
      if (k < lines.length && drop.has(k) && lines[j][0] === '[' && lines[k][0] === '[') j = k; else break;
    }
    const next = j + 1 < lines.length ? lines[j + 1] : null;
    const last = j + 1 === lines.length - 1;
    if (out.length && !out[out.length - 1].trim() && (next === null || !next.trim())) {
      if (next === null || last) out.pop(); else j++;
    }
    i = j;
  }
  return out;
}

/**
 * The lines with no two empty lines in a row outside fenced code; outside it, a line of spaces
 * (the engine writes one after each footnote) is an empty line.
 */
function oneBlank(/** @type {string[]} */ lines) {
  /** @type {string[]} */
  const out = [];
  let fence = '';
  for (let line of lines) {
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f && (!fence || f[1].startsWith(fence))) fence = fence ? '' : f[1];
    if (!fence && !f && line && !line.trim()) line = '';
    if (!fence && line === '' && out.length && out[out.length - 1] === '') continue;
    out.push(line);
  }
  return out;
}

/**
 * Pairs items of two lists: same key and text first, then same key, in order; with `byPlace` the rest
 * pair by position. @returns {number[]} for each of `xs` the index into `ys`, or -1
 */
function pairDefs(/** @type {{key: string, rest?: string}[]} */ xs, /** @type {{key: string, rest?: string}[]} */ ys, byPlace = false) {
  const to = new Array(xs.length).fill(-1);
  const used = new Set();
  for (const same of [(/** @type {any} */ x, /** @type {any} */ y) => x.key === y.key && x.rest === y.rest, (/** @type {any} */ x, /** @type {any} */ y) => x.key === y.key]) {
    xs.forEach((x, i) => {
      if (to[i] >= 0) return;
      const j = ys.findIndex((y, k) => !used.has(k) && same(x, y));
      if (j >= 0) { to[i] = j; used.add(j); }
    });
  }
  if (byPlace) {
    const left = ys.map((_, k) => k).filter((k) => !used.has(k));
    xs.forEach((_, i) => { if (to[i] < 0 && left.length) to[i] = /** @type {number} */ (left.shift()); });
  }
  return to;
}
