// A re-read of the store hands back new objects even when nothing changed (choosing Triage reads
// the lists once at once and again after its sync, and a sync that finds nothing new writes
// nothing). Keeping the objects already held for whatever is unchanged lets React skip the work:
// a list that is the same throughout is the previous array itself, so setting it re-renders
// nothing, and an unchanged item is the previous object, so a memoized row of it is not redrawn.
//
// Both run on every re-read of lists of tens of thousands of mentions, so they allocate nothing
// per item: no key arrays, and no lookup table while the two lists line up item for item.

const hasOwn = Object.prototype.hasOwnProperty;

/** Whether two flat records hold the same fields with the same values. */
export function sameFields(a: object, b: object): boolean {
  if (a === b) return true;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let count = 0;
  for (const key in left) {
    if (!hasOwn.call(left, key)) continue;
    if (!hasOwn.call(right, key) || !Object.is(left[key], right[key])) return false;
    count++;
  }
  // Every field of `left` is in `right`; the same number of fields means no more.
  for (const key in right) {
    if (hasOwn.call(right, key) && --count < 0) return false;
  }
  return count === 0;
}

/**
 * `next`, with every item equal field for field to the item of the same key in `previous`
 * replaced by that earlier object; `previous` itself when both hold the same items in the same
 * order.
 */
export function keepUnchanged<T extends object>(
  previous: readonly T[],
  next: readonly T[],
  keyOf: (item: T) => string,
): T[] {
  // Nothing held (the first read): nothing to keep.
  if (previous.length === 0) return next.length === 0 ? (previous as T[]) : (next as T[]);
  // Read only when an item is not where it was (one came, went or moved).
  let held: Map<string, T> | null = null;
  let allSame = previous.length === next.length;
  const merged = new Array<T>(next.length);
  for (let index = 0; index < next.length; index++) {
    const item = next[index];
    const key = keyOf(item);
    let earlier: T | undefined = index < previous.length ? previous[index] : undefined;
    if (earlier === undefined || keyOf(earlier) !== key) {
      if (held === null) {
        held = new Map();
        for (const old of previous) held.set(keyOf(old), old);
      }
      earlier = held.get(key);
    }
    const kept = earlier !== undefined && sameFields(earlier, item) ? earlier : item;
    if (kept !== previous[index]) allSame = false;
    merged[index] = kept;
  }
  return allSame ? (previous as T[]) : merged;
}
