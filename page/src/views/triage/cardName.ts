// What a screen reader says for a mention's card, on Triage and on the Map alike.
import { sourceFor } from '../../sources';
import type { Mention } from '../../store/types';

/** "<source>: <title>, from <author>, <time>", with the source's display name and the time as the card shows it. */
export function cardName(mention: Mention, when: string): string {
  const source = sourceFor(mention.source)?.name ?? mention.source;
  return `${source}: ${mention.contextTitle}, from ${mention.author}, ${when}`;
}
