// Reading the services' JSON, which is not trusted to have any member or any type, and the parts
// of an OAuth token reply that every connector reads the same way.

/** `value[name]` when `value` is an object (a list included), else undefined. */
export const field = (value: unknown, name: string): unknown =>
  value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[name] : undefined;

export const isText = (value: unknown): value is string => typeof value === 'string';

/** The text itself, or undefined for an empty text and for anything that is not a text. */
export const nonEmptyText = (value: unknown): string | undefined =>
  isText(value) && value !== '' ? value : undefined;

/** Why a token reply carries no access token: `error_description`, else `error`, else `fallback`. */
export function tokenReplyError(reply: unknown, fallback: string): Error {
  return new Error(
    nonEmptyText(field(reply, 'error_description')) ?? nonEmptyText(field(reply, 'error')) ?? fallback,
  );
}

/** How long an access token lasts when the reply does not say. */
export const DEFAULT_EXPIRES_IN_SECONDS = 3600;

/** When a token reply's access token runs out, as an ISO text: `expires_in` seconds after `repliedAt`. */
export function expiresAtOf(reply: unknown, repliedAt: Date): string {
  const expiresIn = field(reply, 'expires_in');
  const seconds = typeof expiresIn === 'number' && Number.isFinite(expiresIn) ? expiresIn : DEFAULT_EXPIRES_IN_SECONDS;
  return new Date(repliedAt.getTime() + seconds * 1000).toISOString();
}
