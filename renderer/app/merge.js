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
 * The text to write for an edited document: the user's edits (value against base, the editor's
 * form of the file) applied to the file's own text (disk), so that lines nobody edited keep the
 * form they had in the file, not the form the editor writes.
 * @param {string} disk @param {string} base @param {string} value
 */
function keepUnedited(disk, base, value) {
  if (value === base) return disk;
  if (disk === base) return value;
  const A = base.split('\n');
  const D = disk.split('\n');
  const V = value.split('\n');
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
  return out.join('\n');
}
