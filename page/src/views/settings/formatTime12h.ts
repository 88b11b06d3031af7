// Times of day as the quiet-hours card shows them.

/**
 * "21:00" → "9:00 PM", "00:05" → "12:05 AM". A missing or empty part counts as 0, so a cleared
 * time input reads as midnight, the same moment the quiet-hours test takes it for.
 */
export function formatTime12h(time: string): string {
  const [hourText, minuteText] = time.split(':');
  const hour = Number(hourText ?? 0) || 0;
  const minutes = Number(minuteText ?? 0) || 0;
  const suffix = hour >= 12 ? 'PM' : 'AM';
  const shown = hour % 12 === 0 ? 12 : hour % 12;
  return `${shown}:${String(minutes).padStart(2, '0')} ${suffix}`;
}
