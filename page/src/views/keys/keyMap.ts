// What a key press means, as a pure function of the key and of where the focus is, so the whole
// map can be read (and tested) as one table. The hook in useKeys.ts carries the commands out.
import type { ViewName } from '../shell/viewName';

export type KeyCommand =
  | 'next'
  | 'previous'
  | 'open'
  | 'done'
  | 'snooze'
  | 'reply'
  | 'open-url'
  | 'undo'
  | 'await-go'
  | 'show-sheet'
  | 'close-sheet'
  | 'search'
  | { go: ViewName };

/**
 * Where the focus is when the key comes:
 * - `text`: a field that takes typing (a text input, a text area, a time input, a select);
 * - `control`: another control that acts on Enter or Space or arrows itself (a button, a link,
 *   a radio, a switch);
 * - `card`: a Triage card;
 * - `none`: the page itself or anything else that takes no keys.
 */
export type FocusKind = 'text' | 'control' | 'card' | 'none';

export type KeyPress = {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
};

export type KeyContext = {
  focus: FocusKind;
  /** `g` was the last key: the next one picks a view. */
  awaitingGo: boolean;
  /** The sheet of keys is open; it takes nothing but Esc. */
  sheetOpen: boolean;
};

const GO: Record<string, ViewName> = { t: 'triage', m: 'map', s: 'settings' };

const PLAIN: Record<string, KeyCommand> = {
  j: 'next',
  k: 'previous',
  o: 'open',
  e: 'done',
  s: 'snooze',
  r: 'reply',
  u: 'open-url',
  z: 'undo',
  g: 'await-go',
  '?': 'show-sheet',
  '/': 'search',
};

const ARROWS: Record<string, KeyCommand> = { ArrowDown: 'next', ArrowUp: 'previous' };

/** The command a key press stands for, or null when the page should leave it alone. */
export function commandFor(press: KeyPress, context: KeyContext): KeyCommand | null {
  const { key } = press;
  if (context.sheetOpen) return key === 'Escape' ? 'close-sheet' : null;
  // Typing belongs to the field; Esc and Ctrl+Enter are the field's owner's to handle (the drawer
  // closes, the reply is sent), so this layer has nothing to do for them either.
  if (context.focus === 'text') return null;
  if (press.altKey || press.metaKey) return null;
  if (press.ctrlKey) {
    const lower = key.toLowerCase();
    if (lower === 'k') return 'search';
    if (lower === 'z' && !press.shiftKey) return 'undo';
    return null;
  }
  if (context.awaitingGo) return Object.hasOwn(GO, key) ? { go: GO[key] } : null;
  if (Object.hasOwn(ARROWS, key)) {
    // A radio group, a select or the page's scrolling own the arrows everywhere but on a card.
    if (press.shiftKey || (context.focus !== 'card' && context.focus !== 'none')) return null;
    return ARROWS[key];
  }
  // Enter on a button presses the button; only a card is opened by it.
  if (key === 'Enter') return context.focus === 'card' ? 'open' : null;
  return Object.hasOwn(PLAIN, key) ? PLAIN[key] : null;
}

/** Every key the sheet lists, in the order it lists them. */
export const KEY_SHEET: readonly { keys: readonly string[]; what: string }[] = [
  { keys: ['j', '↓'], what: 'Next card' },
  { keys: ['k', '↑'], what: 'Previous card' },
  { keys: ['Enter', 'o'], what: 'Open the card' },
  { keys: ['e'], what: 'Done' },
  { keys: ['s'], what: 'Snooze' },
  { keys: ['r'], what: 'Reply' },
  { keys: ['Ctrl Enter'], what: 'Send the reply' },
  { keys: ['u'], what: 'Open in its app' },
  { keys: ['z', 'Ctrl Z'], what: 'Undo Done or Snooze' },
  { keys: ['g t'], what: 'Go to Triage' },
  { keys: ['g m'], what: 'Go to Map' },
  { keys: ['g s'], what: 'Go to Settings' },
  { keys: ['/', 'Ctrl K'], what: 'Search' },
  { keys: ['Esc'], what: 'Close' },
  { keys: ['?'], what: 'This list of keys' },
];

const TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** What kind of element `element` is for the key map. */
export function focusKind(element: Element | null): FocusKind {
  if (!(element instanceof HTMLElement)) return 'none';
  if (element.isContentEditable) return 'text';
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return 'text';
  if (element instanceof HTMLInputElement) return TEXT_INPUTS.has(element.type) ? 'control' : 'text';
  if (element.closest('[data-key-card]')) return element.hasAttribute('data-key-card') ? 'card' : 'control';
  if (element instanceof HTMLButtonElement || element instanceof HTMLAnchorElement) return 'control';
  const role = element.getAttribute('role');
  if (role !== null && /^(button|link|radio|switch|checkbox|menuitem\w*|option|tab|slider|spinbutton)$/.test(role))
    return 'control';
  return 'none';
}
