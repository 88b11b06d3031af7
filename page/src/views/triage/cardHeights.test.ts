import { describe, expect, it } from 'vitest';
import { headingLines, wrappedLines } from './cardHeights';

// Monospaced stand-ins for the fonts: every character of the title 10 wide, of the author 8.
const title = (text: string) => text.length * 10;
const author = (text: string) => text.length * 8;

describe('wrappedLines', () => {
  it.each([
    { text: '', width: 100, lines: 0 },
    { text: 'ab cd', width: 100, lines: 1 },
    { text: 'aaaa bbbb cccc', width: 90, lines: 2 },
    // The space at a line's end hangs past it.
    { text: 'aaaa bbbb ', width: 90, lines: 1 },
    { text: 'aaaa bbbbb', width: 90, lines: 2 },
    { text: 'release-planning', width: 80, lines: 2 },
    { text: 'release-planning-review', width: 170, lines: 2 },
    // A word longer than the line is broken between its characters.
    { text: 'x'.repeat(25), width: 100, lines: 3 },
    { text: `${'x'.repeat(15)} yy`, width: 100, lines: 2 },
    { text: `aa ${'x'.repeat(15)}`, width: 100, lines: 3 },
    { text: 'one two three four five six', width: 100, lines: 3 },
  ])('$text at $width takes $lines lines', ({ text, width, lines }) => {
    expect(wrappedLines(text, width, title)).toBe(lines);
  });
});

describe('headingLines', () => {
  it.each([
    { name: 'both fit on one line', heading: 'abc', by: '· Al', lines: 1 },
    // 70 + 6 + 32 is more than 100, though each fits alone.
    { name: 'the author does not fit after the title', heading: 'aaaaaaa', by: '· Al', lines: 2 },
    { name: 'the title fills the line exactly', heading: 'a'.repeat(10), by: '· Al', lines: 2 },
    { name: 'the title wraps', heading: 'aaaa bbbb cccc dddd', by: '· Al', lines: 3 },
    { name: 'the author wraps too', heading: 'aaaa bbbb cccc', by: '· Ada Lovelace', lines: 4 },
  ])('when $name: $lines lines', ({ heading, by, lines }) => {
    expect(headingLines(heading, by, 100, { title, author })).toBe(lines);
  });
});
