// A long list goes into the document a screenful first and the rest a batch at a time, each
// batch after the previous one has been painted: the first screen shows at once however long the
// list is, and a moment later every item is in the document (find, selection and assistive
// technology see them all, which a windowed list would not give).
import { useEffect, useState } from 'react';

/** Enough cards for the tallest window to open full. */
export const FIRST_BATCH = 40;
/** Small enough that a batch never holds up input for long. */
export const LATER_BATCH = 100;

const afterNextPaint = (fn: () => void): (() => void) => {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A frame callback runs just before the paint; a task queued from it runs after.
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(fn, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
};

/**
 * How many of `total` items to render now. A shrinking list takes the count down with it (never
 * below a first batch; nothing shown is cut), so a list that fills again is added in batches too.
 */
export function useProgressiveCount(total: number): number {
  const [count, setCount] = useState(FIRST_BATCH);
  const ceiling = Math.max(total, FIRST_BATCH);
  if (count > ceiling) setCount(ceiling);
  useEffect(() => {
    if (count >= total) return;
    return afterNextPaint(() => setCount(c => c + LATER_BATCH));
  }, [count, total]);
  return Math.min(count, total);
}
