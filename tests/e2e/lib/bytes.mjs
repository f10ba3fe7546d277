// Test bodies and their check, for the large-body tests.

// Position-dependent, so a lost, repeated or swapped piece changes it. A text, so that the page
// runs the same function.
export const FNV = `(u8) => { let h = 0x811c9dc5; for (let i = 0; i < u8.length; i++) { h ^= u8[i]; h = Math.imul(h, 0x01000193) >>> 0; } return h; }`;
export const fnv = (0, eval)(FNV);

/**
 * n bytes of a xorshift run from a seed; with `withIndex`, each mixed with its place, so every
 * byte value comes in an order that never repeats within a piece.
 */
export function xorshiftBytes(n, seed, withIndex = false) {
  const b = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    b[i] = (withIndex ? i ^ x : x) & 255;
  }
  return b;
}
