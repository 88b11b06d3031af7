// A re-read of the store hands back new objects even when nothing changed (choosing Triage reads
// the lists once at once and again after its sync, and a sync that finds nothing new writes
// nothing). Keeping the objects already held for whatever is unchanged lets React skip the work:
// a list that is the same throughout is the previous array itself, so setting it re-renders
// nothing, and an unchanged item is the previous object, so a memoized row of it is not redrawn.

/** Whether two flat records hold the same fields with the same values. */
export function sameFields(a: object, b: object): boolean {
  if (a === b) return true;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(right, key) || !Object.is(left[key], right[key])) return false;
  }
  return true;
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
  if (previous.length === 0 && next.length === 0) return previous as T[];
  const held = new Map<string, T>();
  for (const item of previous) held.set(keyOf(item), item);
  let allSame = previous.length === next.length;
  const merged = next.map((item, index) => {
    const earlier = held.get(keyOf(item));
    const kept = earlier !== undefined && sameFields(earlier, item) ? earlier : item;
    if (kept !== previous[index]) allSame = false;
    return kept;
  });
  return allSame ? (previous as T[]) : merged;
}
