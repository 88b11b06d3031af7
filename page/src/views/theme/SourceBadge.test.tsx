import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { drawn } from '../../test/stylesheet';
import { bucketPalette, sourcePalette } from './palette';
import { SourceBadge } from './SourceBadge';

afterEach(cleanup);

const badge = () => screen.getByTestId('source-badge');

describe('sourcePalette', () => {
  it.each([
    { source: 'slack', background: 'var(--slack-bg)', foreground: 'var(--slack)' },
    { source: 'outlook', background: 'var(--outlook-bg)', foreground: 'var(--outlook)' },
    { source: 'jira', background: 'var(--jira-bg)', foreground: 'var(--jira)' },
    { source: 'confluence', background: 'var(--jira-bg)', foreground: 'var(--jira)' },
    { source: 'notes', background: 'var(--someday-bg)', foreground: 'var(--ink-muted)' },
    { source: 'toString', background: 'var(--someday-bg)', foreground: 'var(--ink-muted)' },
  ])('$source → $background / $foreground', ({ source, background, foreground }) => {
    expect(sourcePalette(source)).toEqual({ background, foreground });
  });

  it('pairs each bucket with its own tokens', () => {
    expect(bucketPalette.overdue).toEqual({ background: 'var(--overdue-bg)', foreground: 'var(--overdue)' });
    expect(bucketPalette.someday).toEqual({ background: 'var(--someday-bg)', foreground: 'var(--someday)' });
  });
});

describe('SourceBadge', () => {
  it.each([
    { size: undefined, radius: undefined, box: '24px', corner: '7.68px' },
    { size: 25, radius: undefined, box: '25px', corner: '8px' },
    { size: 30, radius: 9, box: '30px', corner: '9px' },
  ])('size $size with radius $radius is $box square with corner $corner', ({ size, radius, box, corner }) => {
    render(<SourceBadge source="slack" size={size} radius={radius} />);
    expect(drawn(badge(), 'width', 'height', 'borderRadius', 'flexShrink')).toEqual({
      width: box,
      height: box,
      borderRadius: corner,
      flexShrink: '0',
    });
  });

  it('shows the upper-cased first letter of an unknown source in the neutral colours', () => {
    render(<SourceBadge source="notes" size={20} />);
    expect(badge().textContent).toBe('N');
    expect(drawn(badge(), 'background', 'color')).toEqual({ background: 'var(--someday-bg)', color: 'var(--ink-muted)' });
    expect(drawn(badge().firstChild as HTMLElement, 'fontSize', 'fontWeight')).toEqual({ fontSize: '11px', fontWeight: '700' });
  });

  it('draws a confluence badge exactly like a jira badge', () => {
    const { container: jira } = render(<SourceBadge source="jira" size={26} radius={8} />);
    const { container: confluence } = render(<SourceBadge source="confluence" size={26} radius={8} />);
    const look = (root: HTMLElement) => root.innerHTML.replace(/aria-label="\w+"/, '');
    expect(look(confluence)).toBe(look(jira));
    expect(jira.querySelectorAll('rect')).toHaveLength(3);
  });

  it.each([
    { source: 'slack', shape: 'path' },
    { source: 'outlook', shape: 'rect' },
  ])('draws the $source glyph at 0.55 of the size', ({ source, shape }) => {
    render(<SourceBadge source={source} size={40} />);
    const svg = badge().querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('22');
    expect(svg.querySelector(shape)).not.toBeNull();
  });
});
