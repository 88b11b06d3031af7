import { afterEach, describe, expect, it } from 'vitest';
import { commandFor, focusKind, type FocusKind, type KeyCommand, type KeyPress } from './keyMap';

type Row = { press: KeyPress; focus: FocusKind; awaitingGo?: boolean; sheetOpen?: boolean; effect: KeyCommand | null };

const key = (k: string, mods: Omit<KeyPress, 'key'> = {}): KeyPress => ({ key: k, ...mods });
const label = ({ press, focus, awaitingGo, sheetOpen }: Row) =>
  `${press.ctrlKey ? 'Ctrl+' : ''}${press.altKey ? 'Alt+' : ''}${press.shiftKey ? 'Shift+' : ''}${press.key} on ${focus}` +
  `${awaitingGo ? ' after g' : ''}${sheetOpen ? ' with the sheet open' : ''}`;

describe('the key map', () => {
  const rows: Row[] = [
    // Moving between cards, from a card, from nothing, from a sidebar button.
    { press: key('j'), focus: 'card', effect: 'next' },
    { press: key('ArrowDown'), focus: 'card', effect: 'next' },
    { press: key('k'), focus: 'card', effect: 'previous' },
    { press: key('ArrowUp'), focus: 'card', effect: 'previous' },
    { press: key('j'), focus: 'none', effect: 'next' },
    { press: key('ArrowDown'), focus: 'none', effect: 'next' },
    { press: key('j'), focus: 'control', effect: 'next' },
    // The arrows of a radio group or a button stay theirs.
    { press: key('ArrowDown'), focus: 'control', effect: null },
    { press: key('ArrowDown', { shiftKey: true }), focus: 'card', effect: null },
    // Opening: Enter only on a card (on a button it presses the button); o from anywhere.
    { press: key('Enter'), focus: 'card', effect: 'open' },
    { press: key('Enter'), focus: 'control', effect: null },
    { press: key('Enter'), focus: 'none', effect: null },
    { press: key('o'), focus: 'card', effect: 'open' },
    { press: key('o'), focus: 'control', effect: 'open' },
    // Acting on the mention.
    { press: key('e'), focus: 'card', effect: 'done' },
    { press: key('s'), focus: 'card', effect: 'snooze' },
    { press: key('r'), focus: 'card', effect: 'reply' },
    { press: key('u'), focus: 'card', effect: 'open-url' },
    { press: key('e'), focus: 'control', effect: 'done' },
    // Undo, plain and with Ctrl; Ctrl+Shift+Z is no undo.
    { press: key('z'), focus: 'none', effect: 'undo' },
    { press: key('z', { ctrlKey: true }), focus: 'card', effect: 'undo' },
    { press: key('Z', { ctrlKey: true }), focus: 'control', effect: 'undo' },
    { press: key('Z', { ctrlKey: true, shiftKey: true }), focus: 'card', effect: null },
    // Going to a view: g, then the view's letter; s after g is Settings, not Snooze.
    { press: key('g'), focus: 'card', effect: 'await-go' },
    { press: key('t'), focus: 'card', awaitingGo: true, effect: { go: 'triage' } },
    { press: key('m'), focus: 'none', awaitingGo: true, effect: { go: 'map' } },
    { press: key('s'), focus: 'card', awaitingGo: true, effect: { go: 'settings' } },
    { press: key('j'), focus: 'card', awaitingGo: true, effect: null },
    { press: key('t'), focus: 'card', effect: null },
    // The sheet and search.
    { press: key('?', { shiftKey: true }), focus: 'card', effect: 'show-sheet' },
    { press: key('Escape'), focus: 'control', sheetOpen: true, effect: 'close-sheet' },
    { press: key('j'), focus: 'control', sheetOpen: true, effect: null },
    { press: key('e'), focus: 'control', sheetOpen: true, effect: null },
    { press: key('/'), focus: 'none', effect: 'search' },
    { press: key('k', { ctrlKey: true }), focus: 'card', effect: 'search' },
    { press: key('K', { ctrlKey: true }), focus: 'none', effect: 'search' },
    // Keys that are not the page's: capitals, other modifiers, other letters.
    { press: key('J', { shiftKey: true }), focus: 'card', effect: null },
    { press: key('e', { altKey: true }), focus: 'card', effect: null },
    { press: key('e', { metaKey: true }), focus: 'card', effect: null },
    { press: key('r', { ctrlKey: true }), focus: 'card', effect: null },
    { press: key('x'), focus: 'card', effect: null },
    { press: key(' '), focus: 'card', effect: null },
    { press: key('constructor'), focus: 'card', effect: null },
    { press: key('constructor'), focus: 'card', awaitingGo: true, effect: null },
    { press: key('valueOf'), focus: 'card', awaitingGo: true, effect: null },
    // A text field keeps every key: typing, its arrows, its own undo, Enter for a new line;
    // Esc and Ctrl+Enter are left to the field's owner (the drawer).
    ...(['j', 'k', 'e', 's', 'r', 'u', 'z', 'o', 'g', '?', '/', 'ArrowDown', 'Enter', 'Escape'] as const).map(
      (k): Row => ({ press: key(k), focus: 'text', effect: null }),
    ),
    { press: key('z', { ctrlKey: true }), focus: 'text', effect: null },
    { press: key('k', { ctrlKey: true }), focus: 'text', effect: null },
    { press: key('Enter', { ctrlKey: true }), focus: 'text', effect: null },
    { press: key('t'), focus: 'text', awaitingGo: true, effect: null },
  ];

  it.each(rows.map(row => [label(row), row] as const))('%s', (_, row) => {
    expect(commandFor(row.press, { focus: row.focus, awaitingGo: !!row.awaitingGo, sheetOpen: !!row.sheetOpen })).toEqual(
      row.effect,
    );
  });
});

describe('what kind of focus an element is', () => {
  afterEach(() => document.body.replaceChildren());

  it.each([
    ['<input type="text">', 'text'],
    ['<input>', 'text'],
    ['<input type="time">', 'text'],
    ['<input type="search">', 'text'],
    ['<textarea></textarea>', 'text'],
    ['<select><option>a</option></select>', 'text'],
    ['<input type="radio">', 'control'],
    ['<input type="checkbox">', 'control'],
    ['<button>Send</button>', 'control'],
    ['<a href="#x">x</a>', 'control'],
    ['<div role="switch" tabindex="0"></div>', 'control'],
    ['<li data-key-card tabindex="-1">card</li>', 'card'],
    ['<div tabindex="0">map card</div>', 'none'],
  ])('%s is %s', (html, kind) => {
    document.body.innerHTML = html;
    expect(focusKind(document.body.firstElementChild)).toBe(kind);
  });

  it('counts the page itself and nothing as no focus', () => {
    expect(focusKind(document.body)).toBe('none');
    expect(focusKind(null)).toBe('none');
  });
});
