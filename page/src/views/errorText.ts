// The one line shown beside a control whose action failed.

/**
 * The error's message, or the text itself when a plain text was thrown (host failures arrive
 * that way), or else `fallback`. An empty message counts as none: a blank error line would tell
 * the user nothing.
 */
export function errorText(error: unknown, fallback = 'Something went wrong'): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return fallback;
}
