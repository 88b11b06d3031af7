// What the Map draws: the threads with more than one waiting mention, and everything else.
import type { Mention } from '../../store/types';

export type MapLayout = {
  /** Each group hub first, the rest by creation time; groups in the order of their newest mention. */
  groups: Mention[][];
  /** Unthreaded mentions newest first, then the lone members of one-mention threads. */
  standalone: Mention[];
};

/**
 * Builds the Map from the root's mention list (newest first). Only new mentions take part, so a
 * thread whose other messages are done or snoozed counts as one mention and stands alone. Times
 * are compared as texts, like everywhere else in the store.
 */
export function buildMap(mentions: readonly Mention[]): MapLayout {
  const threads = new Map<string, Mention[]>();
  const standalone: Mention[] = [];
  for (const mention of mentions) {
    if (mention.status !== 'new') continue;
    const thread = mention.threadId;
    if (thread === undefined || thread === '') {
      standalone.push(mention);
      continue;
    }
    const members = threads.get(thread);
    if (members) members.push(mention);
    else threads.set(thread, [mention]);
  }

  const groups: Mention[][] = [];
  for (const members of threads.values()) {
    if (members.length === 1) {
      standalone.push(members[0]);
      continue;
    }
    // Array sort is stable, so equal times keep their list order.
    groups.push([...members].sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0)));
  }
  return { groups, standalone };
}
