// After a run that wrote a few rows, the root's list is brought up to date from those rows alone
// instead of the whole waiting list read again: reading forty rows by key costs the same with a
// year of history stored as with none.
import type { Mention } from '../store/types';
import { sameFields } from './keepUnchanged';

/**
 * The list the views show (status new, newest `createdAt` first) with the mentions named in `ids`
 * as `rows` say they are stored now: `rows` holds every stored one of them, whatever its status,
 * and an id without a row is not stored. A named mention that is no longer new leaves the list, a
 * new one takes its place by time, and one whose row is unchanged stays the object held and in
 * its place. `held` itself comes back when nothing changed, so setting it re-renders nothing.
 *
 * Among mentions of the same time, one that comes into the list goes first, as a row written
 * after them comes first from the store's newest-first read.
 */
export function mergeMentions(held: readonly Mention[], ids: Iterable<string>, rows: readonly Mention[]): Mention[] {
  const stored = new Map<string, Mention>();
  for (const row of rows) stored.set(row.id, row);
  const named = new Set(ids);
  for (const id of stored.keys()) named.add(id);
  if (named.size === 0) return held as Mention[];

  let changed = false;
  // The held mentions that stay, in their order: unchanged ones as they are, rewritten ones of
  // the same time as the stored row, in the same place.
  const kept: Mention[] = [];
  for (const mention of held) {
    if (!named.has(mention.id)) {
      kept.push(mention);
      continue;
    }
    const row = stored.get(mention.id);
    stored.delete(mention.id);
    if (row === undefined || row.status !== 'new') {
      changed = true;
    } else if (row.createdAt !== mention.createdAt) {
      // Its place by time is somewhere else: it goes in below with the arrivals.
      stored.set(row.id, row);
      changed = true;
    } else if (sameFields(mention, row)) {
      kept.push(mention);
    } else {
      kept.push(row);
      changed = true;
    }
  }

  const arriving = [...stored.values()].filter(row => row.status === 'new');
  if (arriving.length === 0) return changed ? kept : (held as Mention[]);

  // Both newest first; texts compare as the store compares them.
  arriving.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  const merged: Mention[] = [];
  let at = 0;
  for (const row of arriving) {
    while (at < kept.length && kept[at].createdAt > row.createdAt) merged.push(kept[at++]);
    merged.push(row);
  }
  while (at < kept.length) merged.push(kept[at++]);
  return merged;
}
