// The letters in the sidebar's avatar.

/** Two letters from the first two words, or the first two of a single word; "?" for no name. */
export function initials(name: string | null): string {
  const words = (name ?? '?').trim().split(/\s+/).filter(word => word !== '');
  if (words.length === 0) return '?';
  const chars = (word: string) => Array.from(word);
  if (words.length === 1) return chars(words[0]).slice(0, 2).join('').toUpperCase();
  return (chars(words[0])[0] + chars(words[1])[0]).toUpperCase();
}
