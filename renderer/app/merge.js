// @ts-check
// Keeping the lines nobody edited: the edits laid over the file's own text. Pure functions.

/**
 * Matching lines of two line lists, as increasing index pairs: common ends first, then lines
 * that occur once on each side as anchors, then a plain longest common subsequence for small
 * gaps. Large gaps without anchors stay unmatched.
 * @param {string[]} a @param {string[]} b
 * @returns {number[][]}
 */
function matchLines(a, b) {
  /** @type {number[][]} */
  const out = [];
  /** @param {number} a0 @param {number} a1 @param {number} b0 @param {number} b1 */
  const range = (a0, a1, b0, b1) => {
    while (a0 < a1 && b0 < b1 && a[a0] === b[b0]) out.push([a0++, b0++]);
    /** @type {number[][]} */
    const tail = [];
    while (a0 < a1 && b0 < b1 && a[a1 - 1] === b[b1 - 1]) tail.push([--a1, --b1]);
    if (a0 < a1 && b0 < b1) {
      /** @type {Map<string, number[]>} */
      const seen = new Map();
      for (let i = a0; i < a1; i++) {
        const e = seen.get(a[i]);
        if (e) e[0]++; else seen.set(a[i], [1, 0, i, -1]);
      }
      for (let j = b0; j < b1; j++) {
        const e = seen.get(b[j]);
        if (e) { e[1]++; e[3] = j; }
      }
      const pairs = [];
      for (const e of seen.values()) if (e[0] === 1 && e[1] === 1) pairs.push([e[2], e[3]]);
      pairs.sort((x, y) => x[0] - y[0]);
      // Longest run of anchors increasing on both sides.
      const tails = [];
      const prev = new Array(pairs.length).fill(-1);
      for (let k = 0; k < pairs.length; k++) {
        let lo = 0;
        let hi = tails.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (pairs[tails[mid]][1] < pairs[k][1]) lo = mid + 1; else hi = mid;
        }
        if (lo > 0) prev[k] = tails[lo - 1];
        tails[lo] = k;
      }
      const chain = [];
      for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = prev[k]) chain.unshift(pairs[k]);
      if (chain.length) {
        let pa = a0;
        let pb = b0;
        for (const [i, j] of chain) {
          range(pa, i, pb, j);
          out.push([i, j]);
          pa = i + 1;
          pb = j + 1;
        }
        range(pa, a1, pb, b1);
      } else if ((a1 - a0) * (b1 - b0) <= 40000) {
        const n = a1 - a0;
        const m = b1 - b0;
        const t = Array.from({ length: n + 1 }, () => new Int32Array(m + 1));
        for (let i = n - 1; i >= 0; i--) {
          for (let j = m - 1; j >= 0; j--) {
            t[i][j] = a[a0 + i] === b[b0 + j] ? t[i + 1][j + 1] + 1 : Math.max(t[i + 1][j], t[i][j + 1]);
          }
        }
        for (let i = 0, j = 0; i < n && j < m;) {
          if (a[a0 + i] === b[b0 + j]) { out.push([a0 + i, b0 + j]); i++; j++; } else if (t[i + 1][j] >= t[i][j + 1]) i++; else j++;
        }
      }
    }
    for (let k = tail.length - 1; k >= 0; k--) out.push(tail[k]);
  };
  range(0, a.length, 0, b.length);
  return out;
}

/**
 * Three-way merge of lists: base → disk is how the file writes what the editor read, base →
 * value is what the user changed. A run the user did not touch takes the file's items; any
 * other run takes the user's. With `edges`, changes of the two sides that do not overlap are
 * both applied (where both insert at one place, the file's insertion goes first unless it starts
 * a new line), and `refine` may merge overlapping ones more finely. With `key`, lines of the file
 * and of the editor's form stand for each other when their keys are the same.
 * @param {string[]} D @param {string[]} A @param {string[]} V @param {boolean} [edges]
 * @param {(d: string[], a: string[], v: string[]) => string[] | null} [refine]
 * @param {(line: string) => string} [key]
 * @returns {string[]}
 */
function mergeRuns(D, A, V, edges = false, refine = undefined, key = undefined) {
  if (edges) return _mergeChanges(D, A, V, refine, key);
  const toD = new Int32Array(A.length).fill(-1);
  const toV = new Int32Array(A.length).fill(-1);
  for (const [i, j] of matchLines(A, D)) toD[i] = j;
  for (const [i, k] of matchLines(A, V)) toV[i] = k;
  /** @type {string[]} */
  const out = [];
  let ai = 0;
  let di = 0;
  let vi = 0;
  /** @param {number} a1 @param {number} d1 @param {number} v1 */
  const hunk = (a1, d1, v1) => {
    let untouched = v1 - vi === a1 - ai;
    for (let x = 0; untouched && x < a1 - ai; x++) untouched = V[vi + x] === A[ai + x];
    for (let x = untouched ? di : vi, end = untouched ? d1 : v1; x < end; x++) out.push(untouched ? D[x] : V[x]);
  };
  for (let i = 0; i < A.length; i++) {
    if (toD[i] < di || toV[i] < vi) continue;
    hunk(i, toD[i], toV[i]);
    out.push(D[toD[i]]);
    ai = i + 1;
    di = toD[i] + 1;
    vi = toV[i] + 1;
  }
  hunk(A.length, D.length, V.length);
  return out;
}

/** The changes from `a` to another list, as ranges of both, from their matching pairs. */
function _changes(/** @type {number[][]} */ pairs, /** @type {number} */ n, /** @type {number} */ m, /** @type {string} */ side) {
  /** @type {{a0: number, a1: number, x0: number, x1: number, side: string}[]} */
  const out = [];
  let a = 0;
  let x = 0;
  for (const [i, j] of [...pairs, [n, m]]) {
    if (i > a || j > x) out.push({ a0: a, a1: i, x0: x, x1: j, side });
    a = i + 1;
    x = j + 1;
  }
  return out;
}

/** The change-wise merge of mergeRuns. */
function _mergeChanges(/** @type {string[]} */ D, /** @type {string[]} */ A, /** @type {string[]} */ V, /** @type {any} */ refine, /** @type {any} */ key) {
  const toD = key ? matchLines(A.map(key), D.map(key)) : matchLines(A, D);
  const all = [..._changes(toD, A.length, D.length, 'D'), ..._changes(matchLines(A, V), A.length, V.length, 'V')]
    .sort((p, q) => p.a0 - q.a0 || (p.a1 - p.a0) - (q.a1 - q.a0) || (p.side < q.side ? -1 : 1));
  /** @type {string[]} */
  const out = [];
  let a = 0;
  let d = 0;
  let v = 0;
  for (let k = 0; k < all.length;) {
    const g0 = all[k].a0;
    let g1 = all[k].a1;
    const group = [all[k++]];
    while (k < all.length && (all[k].a0 < g1 || (all[k].a0 === g0 && all[k].a1 === g0 && g1 === g0))) {
      g1 = Math.max(g1, all[k].a1);
      group.push(all[k++]);
    }
    for (; a < g0; a++, d++, v++) out.push(D[d]);
    let dn = g1 - g0;
    let vn = g1 - g0;
    for (const c of group) {
      if (c.side === 'D') dn += (c.x1 - c.x0) - (c.a1 - c.a0); else vn += (c.x1 - c.x0) - (c.a1 - c.a0);
    }
    const dPart = D.slice(d, d + dn);
    const vPart = V.slice(v, v + vn);
    const sides = new Set(group.map((c) => c.side));
    if (!sides.has('V')) out.push(...dPart);
    else if (!sides.has('D')) {
      // Lines the file writes otherwise (see `key`), and table rows the editor padded again,
      // keep the file's form of what the user left in them.
      const aPart = A.slice(g0, g1);
      const own = (refine && refine.everyRun && aPart.length) || dPart.some((l, x) => l !== aPart[x]) || (dPart.length === vPart.length && vPart.every((l) => _cells(l)));
      out.push(...((refine && own && refine(dPart, aPart, vPart)) || vPart));
    }
    else if (g0 === g1) {
      if (dPart[0] === '\n' || dPart[0] === '') out.push(...vPart, ...dPart); else out.push(...dPart, ...vPart);
    } else out.push(...((refine && refine(dPart, A.slice(g0, g1), vPart)) || vPart));
    a = g1;
    d += dn;
    v += vn;
  }
  for (; d < D.length; d++) out.push(D[d]);
  return out;
}

/**
 * The text to write for an edited document: the user's edits (value against base, the editor's
 * form of the file) applied to the file's own text (disk), so that lines nobody edited keep the
 * form they had in the file, not the form the editor writes.
 * @param {string} disk @param {string} base @param {string} value
 */
function keepUnedited(disk, base, value) {
  if (value === base) return disk;
  if (disk === base) return value;
  return mergeRuns(disk.split('\n'), base.split('\n'), value.split('\n')).join('\n');
}

/**
 * What to write for a text edited in source mode, where the editor shows the text itself: that
 * text, with the file's non-breaking spaces back in the lines nobody changed (the editor gives
 * them as spaces) and a missing final line end still missing. Anything else is the text as shown.
 * @param {string} disk @param {string} base @param {string} value
 */
function keepSource(disk, base, value) {
  if (value === base) return disk;
  const cut = !disk.endsWith('\n') && base.endsWith('\n');
  const drop = (/** @type {string} */ t) => (cut && t.endsWith('\n') ? t.slice(0, -1) : t);
  const [a, v] = [drop(base), drop(value)];
  const out = mergeRuns(disk.split('\n'), a.split('\n'), v.split('\n'), true).join('\n');
  const plain = (/** @type {string} */ t) => t.replace(/\u00a0/g, ' ');
  return plain(out) === plain(v) ? out : v;
}

/** Words, then single characters: the pieces a line is merged by. @param {string} s */
function textPieces(s) {
  return s.match(/[A-Za-z0-9_]+|[\s\S]/gu) || [];
}

/** The cells of a table row, with their padding; null when the line is no table row. */
function _cells(/** @type {string} */ line) {
  return /^\s*\|.*\|\s*$/.test(line) ? line.split(/(?<!\\)\|/) : null;
}

/**
 * An edited cell keeps the file's form of what the user left in it (an entity such as "&#124;"
 * where the editor writes "\|"). @param {string} d @param {string} a @param {string} v
 */
function _mergeCell(d, a, v) {
  return mergeRuns(textPieces(d.trim()), textPieces(a.trim()), textPieces(v.trim()), true).join('').trim();
}

/**
 * Merges a run of lines both sides changed: table rows cell by cell (the editor pads every cell
 * of a table again when one changes), anything else piece by piece (see mergeRuns).
 */
function _refineLines(/** @type {string[]} */ d, /** @type {string[]} */ a, /** @type {string[]} */ v) {
  if (d.length === a.length && a.length === v.length && d.length) {
    const key = (/** @type {string} */ c) => c.trim().replace(/-+/g, '-');
    const rows = d.map((line, i) => {
      const [cd, ca, cv] = [_cells(line), _cells(a[i]), _cells(v[i])];
      if (!cd || !ca || !cv || cd.length !== ca.length || ca.length !== cv.length) return null;
      return cd.map((c, k) => (key(ca[k]) === key(cv[k]) ? c : cv[k].trim() ? ' ' + _mergeCell(c, ca[k], cv[k]) + ' ' : cv[k])).join('|');
    });
    if (rows.every((r) => r !== null)) return /** @type {string[]} */ (rows);
  }
  return mergeRuns(textPieces(d.join('\n')), textPieces(a.join('\n')), textPieces(v.join('\n')), true).join('').split('\n');
}

/**
 * The pieces `pa` with only the changes of words and signs that `pv` makes to them, not those
 * of spaces and line ends: the engine writes a block it reads again with its own indentation
 * and blank lines. Text typed goes next to the piece it was typed beside.
 * @param {string[]} pa @param {string[]} pv
 */
function _typedOnly(pa, pv) {
  const ws = (/** @type {string} */ t) => /^\s$/.test(t);
  /** @type {number[]} */
  const ia = [];
  /** @type {number[]} */
  const iv = [];
  pa.forEach((t, i) => { if (!ws(t)) ia.push(i); });
  pv.forEach((t, i) => { if (!ws(t)) iv.push(i); });
  /** @type {[number, number, string[]][]} */
  const edits = [];
  let x = 0;
  let y = 0;
  for (const [i, j] of [...matchLines(ia.map((k) => pa[k]), iv.map((k) => pv[k])), [ia.length, iv.length]]) {
    if (i === x && j === y && x > 0 && i < ia.length) {
      // Spaces changed within a line between words nobody changed are the user's.
      const [sa, sv] = [pa.slice(ia[x - 1] + 1, ia[i]), pv.slice(iv[y - 1] + 1, iv[j])];
      if (sa.join('') !== sv.join('') && !sa.includes('\n') && !sv.includes('\n')) edits.push([ia[x - 1] + 1, ia[i], sv]);
    }
    if (i > x || j > y) {
      const put = j > y ? pv.slice(iv[y], iv[j - 1] + 1) : [];
      if (i > x) edits.push([ia[x], ia[i - 1] + 1, put]);
      else if (y > 0 && iv[y] === iv[y - 1] + 1) edits.push([ia[x - 1] + 1, ia[x - 1] + 1, put]);
      else if (j < iv.length && iv[j - 1] + 1 === iv[j]) edits.push([ia[x], ia[x], put]);
      else if (x > 0) edits.push([ia[x - 1] + 1, ia[x - 1] + 1, [...pv.slice(iv[y - 1] + 1, iv[y]), ...put]]);
      else edits.push([x < ia.length ? ia[x] : pa.length, x < ia.length ? ia[x] : pa.length, put]);
    }
    x = i + 1;
    y = j + 1;
  }
  const out = pa.slice();
  for (const [from, to, put] of edits.reverse()) out.splice(from, to - from, ...put);
  return out;
}

/**
 * As _refineLines, and for every run the user changed: what the user typed laid over the
 * file's lines, with the file's spacing where the engine wrote its own (see _typedOnly).
 */
const _refineTyped = Object.assign((/** @type {string[]} */ d, /** @type {string[]} */ a, /** @type {string[]} */ v) => {
  if (d.length === a.length && a.length === v.length && d.length && v.every((l) => _cells(l))) return _refineLines(d, a, v);
  // Table rows with blank lines the file and the engine write differently: the rows merged
  // cell by cell, in the file's lines.
  const [dr, ar, vr] = [d, a, v].map((x) => x.filter((l) => l.trim()));
  if (dr.length && dr.length === ar.length && ar.length === vr.length && [...dr, ...vr].every((l) => _cells(l))) {
    const rows = _refineLines(dr, ar, vr);
    let k = 0;
    if (rows.every((r) => _cells(r))) return d.map((l) => (l.trim() ? rows[k++] : l));
  }
  const pa = textPieces(a.join('\n'));
  return mergeRuns(textPieces(d.join('\n')), pa, _typedOnly(pa, textPieces(v.join('\n'))), true).join('').split('\n');
}, { everyRun: true });

/**
 * The tokens of the HTML the engine renders for a Markdown text: tags, attributes and words.
 * @param {SaveEngine} engine @param {string} md
 */
function _htmlMeaning(engine, md) {
  /** @type {string[]} */
  const out = [];
  let pre = 0;
  for (const part of engine.html(md).split(/(<[^>]*>)/)) {
    if (!part) continue;
    if (part[0] === '<') {
      const name = /^<\/?([A-Za-z0-9]*)/.exec(part);
      if (name && name[1].toLowerCase() === 'pre') pre += part[1] === '/' ? -1 : 1;
      out.push(...(part.match(/^<\/?[^\s>/]*|[^\s=]+(?:="[^"]*"|='[^']*')?|\/?>$/g) || [part]));
    } else out.push(...(pre > 0 ? textPieces(part) : textPieces(part.replace(/\s+/g, ' '))));
  }
  return out;
}

/**
 * What a set of definitions means: what each of their labels, used as a reference, becomes.
 * @param {SaveEngine} engine @param {string[]} texts @param {string[]} labels
 */
function _defsMeaning(engine, texts, labels) {
  if (!labels.length) return [];
  return _htmlMeaning(engine, texts.join('\n\n') + '\n\n' + labels.map((l) => `[${l}]`).join(',\n') + '\n');
}

/** The key of a definition's text. @param {string} t */
function _defKey(t) {
  const m = /^\[((?:[^\\\]]|\\[\s\S])*)\]:/.exec(t);
  return !m ? '' : m[1][0] === '^' ? m[1] : labelKey(m[1]);
}

/**
 * Whether two sets of definitions mean the same for the labels: only the labels whose
 * definitions differ are read (a long document has hundreds that do not).
 * @param {SaveEngine} engine @param {string[]} xs @param {string[]} ys @param {string[]} labels
 */
function _sameDefs(engine, xs, ys, labels) {
  /** @type {Map<string, number>} */
  const count = new Map();
  for (const t of xs) count.set(t, (count.get(t) || 0) + 1);
  for (const t of ys) count.set(t, (count.get(t) || 0) - 1);
  const keys = new Set([...count].filter(([, n]) => n !== 0).map(([t]) => _defKey(t)));
  if (!keys.size) return true;
  const mine = (/** @type {string} */ t) => keys.has(_defKey(t));
  const own = labels.filter((l) => keys.has(l[0] === '^' ? l : labelKey(l)));
  return _defsMeaning(engine, xs.filter(mine), own).join('\u0002') === _defsMeaning(engine, ys.filter(mine), own).join('\u0002');
}

/**
 * Whether a meaning is another's with spaces between words added, outside code blocks: spaces
 * of the file at the end of a line, which the engine drops, that text typed after makes count.
 * @param {string[]} got @param {string[]} want
 */
function _spacesKept(got, want) {
  if (got.length <= want.length || got.some((t) => t === '<pre' || t === '<code')) return false;
  let j = 0;
  for (const t of got) {
    if (j < want.length && t === want[j]) j++;
    else if (t !== ' ') return false;
  }
  return j === want.length;
}

/**
 * A meaning with the paragraphs right inside list items taken away (the engine writes a loose
 * list with blank lines between its items, and a tight one without). @param {string[]} tokens
 */
function _tightLists(tokens) {
  /** @type {string[]} */
  const out = [];
  /** @type {string[]} */
  const open = [];
  let skip = false;
  for (const t of tokens) {
    if (skip) { if (t.endsWith('>')) skip = false; continue; }
    const tag = /^<(\/?)([A-Za-z0-9]+)$/.exec(t);
    if (tag && tag[2].toLowerCase() === 'p' && open[open.length - 1] === (tag[1] ? 'p-in-li' : 'li')) {
      if (tag[1]) open.pop(); else open.push('p-in-li');
      skip = true;
      continue;
    }
    if (tag && !/^(img|br|hr|input|wbr)$/i.test(tag[2])) {
      if (tag[1]) open.pop(); else open.push(tag[2].toLowerCase());
    }
    out.push(t);
  }
  // The line ends between tags go with them.
  return out.filter((t, i) => !(t === ' ' && out[i - 1] === '>' && (i + 1 >= out.length || out[i + 1][0] === '<')));
}

/**
 * The meaning of a Markdown text as the engine reads it: its HTML, then what its definitions
 * make of their labels (wherever they stand).
 * @param {SaveEngine} engine @param {string} md
 */
function meaningOf(engine, md) {
  const defs = fileDefs(md.split('\n'));
  const labels = [...new Set(defs.map((d) => d.label))].sort();
  return [..._htmlMeaning(engine, md), '\u0001', ..._defsMeaning(engine, defs.map((d) => d.text), labels)];
}

/**
 * The lines where a new top-level block starts that cannot belong to the one before: after a
 * blank line, at the line's start, no list item, outside fenced code and raw HTML.
 * @param {string[]} lines @returns {boolean[]} one more than the lines
 */
function _blockStarts(lines) {
  const ok = new Array(lines.length + 1).fill(false);
  ok[0] = true;
  ok[lines.length] = true;
  /** @type {string} */
  let fence = '';
  /** @type {RegExp | null} */
  let rawEnd = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence) {
      if (f && f[1].startsWith(fence) && !line.slice(f[0].length).trim()) fence = '';
      continue;
    }
    if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
      continue;
    }
    if (i > 0 && !lines[i - 1].trim() && /^[^\s\-*+0-9]/.test(line)) ok[i] = true;
    if (f) { fence = f[1]; continue; }
    const raw = /^ {0,3}<(?:(script|pre|style|textarea)(?:\s|>|$)|(!--)|(\?)|(![A-Za-z])|(!\[CDATA\[))/i.exec(line);
    if (raw) {
      rawEnd = raw[1] ? new RegExp('</' + raw[1] + '>', 'i') : raw[2] ? /-->/ : raw[3] ? /\?>/ : raw[4] ? />/ : /\]\]>/;
      if (rawEnd.test(line.slice(raw[0].length))) rawEnd = null;
    }
  }
  return ok;
}

/**
 * The part of four texts that holds the edits, as line ranges that start and end where blocks
 * start in all of them: the file D against a written text O, and the editor's form A against
 * its text V (all without their definitions). Outside the ranges D and O are the same lines,
 * and so are A and V, and D's part stands where A's does.
 * @param {string[]} D @param {string[]} O @param {string[]} A @param {string[]} V
 */
function _editWindow(D, O, A, V) {
  /** @param {string[]} x @param {string[]} y */
  const ends = (x, y) => {
    let p = 0;
    while (p < x.length && p < y.length && x[p] === y[p]) p++;
    let q = 0;
    while (q < x.length - p && q < y.length - p && x[x.length - 1 - q] === y[y.length - 1 - q]) q++;
    return [p, x.length - q];
  };
  const [dp, dq] = ends(D, O);
  const [ap, aq] = ends(A, V);
  const okD = _blockStarts(D);
  const okA = _blockStarts(A);
  const pairs = [[0, 0], ...matchLines(A, D), [A.length, D.length]];
  let start = pairs[0];
  let end = pairs[pairs.length - 1];
  for (const [i, j] of pairs) if (i <= ap && j <= dp && okA[i] && okD[j]) start = [i, j];
  for (let k = pairs.length - 1; k >= 0; k--) {
    const [i, j] = pairs[k];
    if (i >= Math.max(aq, start[0]) && j >= Math.max(dq, start[1]) && okA[i] && okD[j]) end = pairs[k];
  }
  return {
    a: A.slice(start[0], end[0]).join('\n'),
    v: V.slice(start[0], V.length - (A.length - end[0])).join('\n'),
    d: D.slice(start[1], end[1]).join('\n'),
    o: O.slice(start[1], O.length - (D.length - end[1])).join('\n'),
  };
}

/**
 * Whether the file (D) differs from the editor's form (A) other than as the engine writes it,
 * where the user (V) did not edit: each such difference, widened to whole blocks, is written in
 * the engine's form (with the file's definitions it uses) and must then mean what A's part
 * does. Differences over more than `budget` characters are not read.
 * @param {SaveEngine} engine @param {string[]} D @param {string[]} A @param {string[]} V
 * @param {string[]} ctx the file's definitions @param {Set<string>} keys their keys
 */
function _foreignFile(engine, D, A, V, ctx, keys, budget = 4000) {
  if (!engine.form) return false;
  const pairs = matchLines(A, D);
  const edits = _changes(matchLines(A, V), A.length, V.length, 'V');
  const okD = _blockStarts(D);
  const okA = _blockStarts(A);
  const all = [[0, 0], ...pairs, [A.length, D.length]];
  let spent = 0;
  let done = -1;
  for (const c of _changes(pairs, A.length, D.length, 'D')) {
    if (c.a0 < done || edits.some((e) => e.a0 < c.a1 && c.a0 < e.a1)) continue;
    let start = all[0];
    let end = all[all.length - 1];
    for (const [i, j] of all) if (i <= c.a0 && j <= c.x0 && okA[i] && okD[j]) start = [i, j];
    for (let k = all.length - 1; k >= 0; k--) if (all[k][0] >= c.a1 && all[k][1] >= c.x1 && okA[all[k][0]] && okD[all[k][1]]) end = all[k];
    const d = D.slice(start[1], end[1]).join('\n');
    const low = d.toLowerCase().replace(/\s+/g, ' ');
    const used = ctx.filter((t) => low.includes(t.slice(0, t.indexOf(']') + 1).toLowerCase().replace(/\s+/g, ' ')));
    spent += d.length + used.join('').length;
    if (spent > budget) return false;
    const formed = engine.form(used.length ? d + '\n\n' + used.join('\n\n') + '\n' : d).split('\n');
    const own = oneBlank(withoutLines(formed, new Set(editorDefs(formed, keys).flatMap((x) => x.at))));
    /** @param {string[]} lines */
    const read = (lines) => _htmlMeaning(engine, lines.join('\n') + '\n\n' + used.join('\n\n') + '\n').join('\u0002');
if (read(own) !== read(A.slice(start[0], end[0]))) return true;
    done = end[0];
  }
  return false;
}

/** A text's lines with its top-level definitions blanked out, and those definitions. */
function _withoutDefs(/** @type {string[]} */ lines) {
  const defs = fileDefs(lines);
  const out = lines.slice();
  for (const d of defs) out.fill('', d.from, d.to);
  return { lines: out, defs };
}

/**
 * The lines of `v` with the mark lines of `a` put in where they stand in `a`: each run of marks,
 * with the blank lines around it, before the line of `v` that matches the line after the run in
 * `a`, else after the one that matches the line before it; the blank lines of `v` there give way.
 * @param {string[]} a @param {string[]} v
 */
function _marksAsIn(a, v) {
  const isMark = (/** @type {string} */ l) => /^\u0000\d+\u0000$/.test(l);
  const idx = [];
  for (let i = 0; i < a.length; i++) if (!isMark(a[i])) idx.push(i);
  const plain = idx.map((i) => a[i]);
  /** @type {Map<number, number>} */
  const toV = new Map();
  for (const [i, j] of matchLines(plain, v)) toV.set(idx[i], j);
  /** @type {{at: number, before: boolean, lines: string[]}[]} */
  const runs = [];
  for (let i = 0; i < a.length; i++) {
    if (!isMark(a[i])) continue;
    let s0 = i;
    let e = i;
    for (let k = i + 1; k < a.length && (isMark(a[k]) || !a[k].trim()); k++) if (isMark(a[k])) e = k;
    while (s0 > 0 && !a[s0 - 1].trim()) s0--;
    let e1 = e + 1;
    while (e1 < a.length && !a[e1].trim()) e1++;
    const next = e1 < a.length ? toV.get(e1) : v.length;
    const prev = s0 > 0 ? toV.get(s0 - 1) : -1;
    if (next !== undefined) runs.push({ at: next, before: true, lines: a.slice(s0, e1) });
    else if (prev !== undefined) runs.push({ at: prev, before: false, lines: a.slice(s0, e1) });
    else runs.push({ at: v.length, before: true, lines: a.slice(s0, e1) });
    i = e1 - 1;
  }
  const out = v.slice();
  for (const r of runs.sort((x, y) => y.at - x.at || (x.before ? 1 : -1))) {
    let from = r.before ? r.at : r.at + 1;
    let to = from;
    if (r.before) while (from > 0 && !out[from - 1].trim()) from--;
    else while (to < out.length && !out[to].trim()) to++;
    if (r.before && from === 0 && r.at > 0 && !r.lines[0].trim()) r.lines = r.lines.slice(r.lines.findIndex((l) => l.trim()));
    out.splice(from, to - from, ...r.lines);
  }
  return out;
}

/**
 * @typedef {{html: (md: string) => string, form?: (md: string) => string}} SaveEngine
 * Markdown to HTML, and to the editor's own form.
 */

/**
 * What to write for an edited document (file text `disk`, the editor's form of it `base`, the
 * editor's text now `value`): the user's edits laid over the file's text, keeping the file's
 * own form of everything the user did not change, its definitions (link references, footnotes)
 * in their places and with their titles, and the file's form of the unchanged parts of edited
 * lines. The first arrangement that means to the engine what the file meant with the user's
 * edits in it is written; else the editor's text. Only the blocks around the edits are read
 * again. A file whose unedited parts the engine would not write as the editor's form has them
 * is not what the editor read: the editor's text is written.
 * @param {string} disk @param {string} base @param {string} value @param {SaveEngine} engine
 */
function keepText(disk, base, value, engine) {
  if (value === base) return disk;
  const cut = _sharedEnds(disk, base, value);
  return cut ? cut.head + _keepTextAll(cut.d, cut.a, cut.v, engine) + cut.tail : _keepTextAll(disk, base, value, engine);
}

/** Below this many lines shared at the ends the whole texts are read: cutting saves too little. */
const _SHARED_ENDS_MIN = 200;

/**
 * The whole blocks at the start and end that the file, the editor's form and the editor's text
 * share line for line, cut where a block starts in all three; what lies between holds every edit
 * and every difference of the file from the editor's form. Null when the texts may mean their
 * parts by others (definitions, notes, a table of contents, formula blocks) or little is shared.
 * @param {string} disk @param {string} base @param {string} value
 * @returns {{head: string, tail: string, d: string, a: string, v: string} | null}
 */
function _sharedEnds(disk, base, value) {
  if ([disk, base, value].some((t) => t.includes(']:') || /\[toc\]/i.test(t) || t.includes('$$') || t.includes('\u0000'))) return null;
  const D = disk.split('\n');
  const A = base.split('\n');
  const V = value.split('\n');
  const least = Math.min(D.length, A.length, V.length);
  let p = 0;
  while (p < least && D[p] === A[p] && A[p] === V[p]) p++;
  let s = 0;
  // Each keeps a line between the ends, so the parts join back with their line ends.
  while (p + s < least - 1 && D[D.length - 1 - s] === A[A.length - 1 - s] && A[A.length - 1 - s] === V[V.length - 1 - s]) s++;
  if (p + s < _SHARED_ENDS_MIN) return null;
  const okD = _blockStarts(D);
  const okA = _blockStarts(A);
  const okV = _blockStarts(V);
  while (p > 0 && !(okD[p] && okA[p] && okV[p])) p--;
  while (s > 0 && !(okD[D.length - s] && okA[A.length - s] && okV[V.length - s])) s--;
  if (p + s < _SHARED_ENDS_MIN) return null;
  const mid = (/** @type {string[]} */ x) => x.slice(p, x.length - s).join('\n');
  return {
    head: p ? D.slice(0, p).join('\n') + '\n' : '',
    tail: s ? '\n' + D.slice(D.length - s).join('\n') : '',
    d: mid(D),
    a: mid(A),
    v: mid(V),
  };
}

/** `keepText` over the whole texts. @param {string} disk @param {string} base @param {string} value @param {SaveEngine} engine */
function _keepTextAll(disk, base, value, engine) {
  if (value === base) return disk;
  const D = disk.split('\n');
  const A = base.split('\n');
  const V = value.split('\n');
  const fDefs = disk.includes('\u0000') ? [] : fileDefs(D);
  // Definitions inside quotes, as the file writes them without the quote marks.
  /** @type {Map<string, string>} */
  const quoted = new Map();
  for (const line of D) {
    const m = /^(?:> ?)+(\[((?:[^\\[\]]|\\[\s\S])+)\]:.*)$/.exec(line);
    if (m && parseLinkDef(m[1]) && !quoted.has(labelKey(m[2]))) quoted.set(labelKey(m[2]), m[1]);
  }
  // The user's new footnotes too: the engine lists every footnote, so they change what the others mean.
  const keys = new Set([...quoted.keys(), ...fDefs.map((f) => f.key), ...fileDefs(V).filter((d) => d.key[0] === '^').map((d) => d.key)]);
  const aDefs = editorDefs(A, keys);
  const vDefs = editorDefs(V, keys);
  const fToA = pairDefs(fDefs.map((f) => ({ key: f.key, rest: '\u0000' })), aDefs.map((a) => (a.inner ? { key: '\u0000' } : a)));
  const aToV = pairDefs(aDefs, vDefs, true);
  const aOfF = new Map(fToA.map((a, f) => [a, f]));
  /** The file's form of a definition the editor moved out of a quote, else its own. @param {any} v */
  const fromEngine = (v) => {
    const t = quoted.get(v.key);
    const a = aDefs.find((x) => x.inner && x.key === v.key);
    return t && a && a.rest === v.rest ? t : v.text;
  };
  // Each file definition as it is to be written: its own text, edited, or gone.
  const defText = fDefs.map((f, k) => {
    const a = aDefs[fToA[k]];
    if (!a) return f.text;
    const v = vDefs[aToV[fToA[k]]];
    if (!v) return null;
    if (v.label === a.label && v.rest === a.rest) return f.text;
    if (f.def) return editLinkDef(f, a, v);
    return mergeRuns(f.text.split('\n'), a.text.split('\n'), v.text.split('\n'), true, _refineLines).join('\n');
  });
  // The editor's definitions that are no file definition here (new, or from inside a quote).
  const vUsed = new Set(aToV.filter((v, a) => v >= 0 && (aOfF.has(a) || (aDefs[a].inner && vDefs[v].rest === aDefs[a].rest))));
  const extra = vDefs.filter((_, k) => !vUsed.has(k)).map(fromEngine);
  const mark = (/** @type {number} */ k) => `\u0000${k}\u0000`;
  /** @type {string[]} */
  const D1 = [];
  for (let i = 0, k = 0; i < D.length; i++) {
    if (k < fDefs.length && fDefs[k].from === i) { D1.push(mark(k)); i = fDefs[k].to - 1; k++; } else D1.push(D[i]);
  }
  const lifted = fDefs.length > 0 || vDefs.length > 0;
  // Where the editor took its definitions away it may leave a blank line too many.
  // The file's definitions stand in the editor's form as marks where the editor read them, and
  // the user's text gets them at the same places: lines typed next to them stay on their side.
  /** @type {Map<number, string>} */
  const aMarks = new Map();
  aDefs.forEach((d, a) => {
    const f = aOfF.get(a);
    if (f !== undefined && !d.inner) aMarks.set(d.at[0], mark(f));
  });
  const A0 = lifted ? oneBlank(withoutLines(A, new Set(aDefs.flatMap((d) => d.at)))) : A;
  const V0 = lifted ? oneBlank(withoutLines(V, new Set(vDefs.flatMap((d) => d.at)))) : V;
  const A1 = aMarks.size ? oneBlank(withoutLines(A.map((line, i) => aMarks.get(i) || line), new Set(aDefs.flatMap((d) => d.at.filter((i) => !aMarks.has(i)))))) : A0;
  const V1 = aMarks.size ? _marksAsIn(A1, V0) : V0;
  /** Puts the definitions back where the file had them. @param {string[]} lines */
  const restore = (lines) => {
    /** @type {string[]} */
    const out = [];
    const seen = new Set();
    let gone = false;
    lines.forEach((line, i) => {
      // A deleted definition takes one of the blank lines around it along.
      if (gone && !line.trim() && (!out.length || !out[out.length - 1].trim())) {
        if (i < lines.length - 1) { gone = false; return; }
        if (out.length) out.pop();
      }
      gone = false;
      if (!line.includes('\u0000')) { out.push(line); return; }
      const m = /^\u0000(\d+)\u0000$/.exec(line);
      if (!m) { out.push(line.replace(/\u0000\d+\u0000/g, '')); return; }
      const k = Number(m[1]);
      seen.add(k);
      if (defText[k] !== null) out.push(...String(defText[k]).split('\n'));
      else gone = true;
    });
    const tail = [...defText.filter((t, k) => t !== null && !seen.has(k)), ...extra];
    if (tail.length) {
      const end = out.length && out[out.length - 1] === '' ? out.pop() : null;
      while (out.length && !out[out.length - 1].trim()) out.pop();
      out.push('', ...tail.join('\n').split('\n'));
      if (end !== null) out.push(/** @type {string} */ (end));
    }
    return out.join('\n');
  };
  // A line the file indents by up to three spaces where the engine does not is the same line.
  const indent = (/** @type {string} */ line) => line.replace(/^ {1,3}(?=\S)/, '');
  /** @type {(() => string)[]} */
  const tries = [
    () => restore(mergeRuns(D1, A1, V1, true, _refineTyped, indent)),
    () => restore(mergeRuns(D1, A1, V1, true, _refineLines, indent)),
    () => restore(mergeRuns(D1, A1, V1, true, _refineLines)),
    () => restore(mergeRuns(D1, A1, V1, true)),
    () => keepUnedited(disk, base, value),
  ];
  if (vDefs.length) {
    // The editor's text, its definitions written as the file has them.
    tries.push(() => {
      const vAt = new Map(vDefs.map((d, k) => [d.at[0], k]));
      const gone = new Set(vDefs.flatMap((d) => d.at.slice(1)));
      const aOfV = new Map(aToV.map((v, a) => [v, a]));
      return V.flatMap((line, i) => {
        if (gone.has(i)) return [];
        const k = vAt.get(i);
        if (k === undefined) return [line];
        const f = aOfF.get(/** @type {number} */ (aOfV.get(k)));
        return [f === undefined || defText[f] === null ? fromEngine(vDefs[k]) : String(defText[f])];
      }).join('\n');
    });
  }
  // What the definitions are to mean, and what A and V mean with the file's definitions.
  const fileCtx = fDefs.map((f) => f.text);
  const newCtx = /** @type {string[]} */ ([...defText, ...extra].filter((t) => t !== null));
  const labels = [...new Set([...fDefs.map((f) => f.label), ...vDefs.map((v) => (v.key[0] === '^' ? '^' + v.label : v.label))])].sort();
  /** A part read with the definitions it uses. @param {string} md @param {string[]} ctx */
  const read = (md, ctx) => {
    const low = md.toLowerCase().replace(/\s+/g, ' ');
    const used = ctx.filter((t) => low.includes(t.slice(0, t.indexOf(']') + 1).toLowerCase().replace(/\s+/g, ' ')));
    return _htmlMeaning(engine, md + '\n\n' + used.join('\n\n') + '\n');
  };
  const D0 = _withoutDefs(D).lines;
  /** Whether a text means the file's meaning with the user's edits in it, read where they are. @param {string} text */
  const holds = (text) => {
    const O = _withoutDefs(text.split('\n'));
    const oCtx = O.defs.map((d) => d.text);
    if (!_sameDefs(engine, oCtx, newCtx, labels)) return false;
    const w = _editWindow(D0, O.lines, A0, V0);
    const [rd, ra, rv] = [read(w.d, fileCtx), read(w.a, fileCtx), read(w.v, newCtx)];
    const want = mergeRuns(rd, ra, rv, true);
    const got = read(w.o, oCtx);
    if (got.join('\u0002') === want.join('\u0002') || _spacesKept(got, want)) return true;
    // A list the file keeps loose, where the engine wrote it tight, is the same list.
    if (!got.includes('<li')) return false;
    const [g, x] = [_tightLists(got), mergeRuns(_tightLists(rd), _tightLists(ra), _tightLists(rv), true)];
    return g.join('\u0002') === x.join('\u0002') || _spacesKept(g, x);
  };
  // A file the editor did not read this way (changed since, or another file): the editor's text.
  try {
    if (_foreignFile(engine, D0, A0, V0, fileCtx, keys)) return value;
  } catch (e) {
    console.error(e);
    return value;
  }
  // A file that ends without a line end keeps ending so.
  const eol = !disk.endsWith('\n') && base.endsWith('\n');
  const end = (/** @type {string} */ t) => (eol && t.endsWith('\n') ? t.slice(0, -1) : t);
  const tried = new Set();
  for (const f of tries) {
    const text = end(f());
    if (text === end(value)) return text;
    if (tried.has(text)) continue;
    tried.add(text);
    try {
      if (holds(text)) return text;
    } catch (e) {
      console.error(e);
    }
  }
  return end(value);
}

// A link definition edited in the rich view, merged over the file's own.

/** A destination as a reader takes it: character references read; null with escapes in it. @param {string} s */
function _destRead(s) {
  if (s.includes('\\') || typeof document === 'undefined') return null;
  const t = document.createElement('textarea');
  t.innerHTML = s;
  return t.value;
}

/**
 * An edited destination written over the file's own (its character references and other
 * forms kept where the edit did not touch them), when that reads as the edited one does; else
 * null. @param {any} f the file's definition @param {any} a the editor's @param {string} bare the edited destination
 */
function _keptDest(f, a, bare) {
  const own = f.text.slice(f.def.dest[0], f.def.dest[1]);
  const inner = f.def.angle ? own.slice(1, -1) : own;
  const line = `[x]: ${a.rest}`;
  const ap = parseLinkDef(line);
  if (!ap) return null;
  const aDest = line.slice(ap.dest[0], ap.dest[1]).replace(/^<([\s\S]*)>$/, '$1');
  const merged = mergeRuns(textPieces(inner), textPieces(aDest), textPieces(bare), true).join('');
  const want = _destRead(bare);
  if (!merged || want === null || _destRead(merged) !== want) return null;
  if (f.def.angle) return /[<>\n]/.test(merged) ? null : '<' + merged + '>';
  return /[\s<>\x00-\x1f]/.test(merged) || !parseLinkDef(`[x]: ${merged}`) ? null : merged;
}

/**
 * A file's link definition after the user changed its editor form from `a` to `v`: the file's
 * own text with only the changed parts (label, destination, title) replaced.
 */
function editLinkDef(/** @type {any} */ f, /** @type {any} */ a, /** @type {any} */ v) {
  const line = `[${v.label}]: ${v.rest}`;
  const parsed = parseLinkDef(line);
  const vDest = parsed ? line.slice(parsed.dest[0], parsed.dest[1]) : v.rest.trim();
  const vTitle = parsed && parsed.title ? line.slice(parsed.title[0], parsed.title[1]) : null;
  /** @type {[number, number, string][]} */
  const edits = [];
  if (v.label !== a.label) edits.push([f.def.label[0], f.def.label[1], v.label]);
  if (vDest !== a.rest.trim()) {
    const bare = vDest.replace(/^<([\s\S]*)>$/, '$1');
    const kept = _keptDest(f, a, bare);
    const plain = bare && !f.def.angle && !/[\s<>\x00-\x1f]/.test(bare) && parseLinkDef(`[x]: ${bare}`);
    edits.push([f.def.dest[0], f.def.dest[1], kept !== null ? kept : plain ? bare : '<' + bare.replace(/([<>])/g, '\\$1') + '>']);
  }
  if (vTitle) edits.push(f.def.title ? [f.def.title[0], f.def.title[1], vTitle] : [f.def.dest[1], f.def.dest[1], ' ' + vTitle]);
  let out = f.text;
  for (const [x0, x1, s] of edits.sort((p, q) => q[0] - p[0])) out = out.slice(0, x0) + s + out.slice(x1);
  return out;
}
