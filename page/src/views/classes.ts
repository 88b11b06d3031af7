// Class attributes put together from the names that apply.

/** The names that are not false, null or undefined, in order, as one class attribute. */
export function classes(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}
