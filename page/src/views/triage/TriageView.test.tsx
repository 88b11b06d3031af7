import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store/types';
import { TriageView } from './TriageView';
import { FIRST_BATCH, LATER_BATCH } from './useProgressiveCount';

afterEach(cleanup);

const now = new Date('2024-06-15T12:00:00.000Z');

let next = 0;
function mention(fields: Partial<Mention>): Mention {
  next += 1;
  return {
    id: `slack-${next}`,
    connectorId: 'slack',
    source: 'slack',
    author: 'Ada',
    contextTitle: '#eng',
    snippet: 'a short text',
    fullContext: 'a short text',
    url: 'https://example.test',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: new Date(now.getTime() - 5 * 60_000).toISOString(),
    updatedAt: now.toISOString(),
    ...fields,
  };
}

const view = (mentions: Mention[], userName: string | null = 'Ana', at = now, onSelect = vi.fn()) =>
  render(<TriageView mentions={mentions} onSelect={onSelect} userName={userName} now={at} />);

const countLine = () => screen.getByTestId('triage-count').textContent;
const sections = () => screen.queryAllByRole('region');
const cardIds = (section: HTMLElement) =>
  within(section).queryAllByTestId('mention-card').map(card => card.dataset.mentionId);

describe('TriageView', () => {
  it('groups the new mentions by bucket, most urgent first, keeping list order inside each', () => {
    const list = [
      mention({ id: 'a', urgencyBucket: 'someday' }),
      mention({ id: 'b', urgencyBucket: 'today' }),
      mention({ id: 'c', urgencyBucket: 'overdue' }),
      mention({ id: 'd', urgencyBucket: 'today', status: 'snoozed' }),
      mention({ id: 'e', urgencyBucket: 'today' }),
      mention({ id: 'f', urgencyBucket: 'week', status: 'done' }),
      mention({ id: 'g', urgencyBucket: 'overdue', status: 'draft_ready' }),
      mention({ id: 'h', urgencyBucket: 'later' as Mention['urgencyBucket'] }),
    ];
    view(list);

    expect(sections().map(s => s.getAttribute('aria-label'))).toEqual(['Overdue', 'Today', 'Someday']);
    expect(sections().map(cardIds)).toEqual([['c'], ['b', 'e'], ['a']]);
    expect(sections().map(s => within(s).getByTestId('section-count').textContent)).toEqual(['1', '2', '1']);
    // The mention in an unknown bucket is waiting too, though no section lists it.
    expect(countLine()).toBe('5 things are waiting for you.');
    expect(screen.queryByText('Nothing needs you right now.')).toBeNull();
  });

  it.each([
    { name: 'nothing at all', list: [] as Mention[] },
    { name: 'only handled mentions', list: [mention({ status: 'done' }), mention({ status: 'snoozed' })] },
  ])('with $name shows the zero count and the quiet line, and no section', ({ list }) => {
    view(list);
    expect(countLine()).toBe('0 things are waiting for you.');
    expect(screen.getByText('Nothing needs you right now.')).toBeTruthy();
    expect(sections()).toHaveLength(0);
  });

  it('keeps the same words for a single mention', () => {
    view([mention({ urgencyBucket: 'today' })]);
    expect(countLine()).toBe('1 things are waiting for you.');
    expect(sections().map(s => s.getAttribute('aria-label'))).toEqual(['Today']);
  });

  it.each([
    { clock: '00:00', text: 'Good morning' },
    { clock: '11:59', text: 'Good morning' },
    { clock: '12:00', text: 'Good afternoon' },
    { clock: '17:59', text: 'Good afternoon' },
    { clock: '18:00', text: 'Good evening' },
    { clock: '23:59', text: 'Good evening' },
  ])('greets at local $clock with $text', ({ clock, text }) => {
    const [hour, minute] = clock.split(':').map(Number);
    view([], 'Ana', new Date(2024, 5, 15, hour, minute));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(`${text}, Ana`);
  });

  describe('a long list', () => {
    afterEach(() => vi.useRealTimers());
    const frameAndTask = () => act(() => vi.advanceTimersByTime(20));

    it('shows the first screen at once, then adds the rest in order without showing a section early', () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
      const overdue = Array.from({ length: 150 }, (_, i) => mention({ id: `o${i}`, urgencyBucket: 'overdue' }));
      const today = Array.from({ length: 60 }, (_, i) => mention({ id: `t${i}`, urgencyBucket: 'today' }));
      const { rerender } = view([...today, ...overdue]);

      // The count line and the section's count speak of the whole list from the start.
      expect(countLine()).toBe('210 things are waiting for you.');
      expect(sections().map(s => s.getAttribute('aria-label'))).toEqual(['Overdue']);
      expect(within(sections()[0]).getByTestId('section-count').textContent).toBe('150');
      expect(cardIds(sections()[0])).toEqual(overdue.slice(0, FIRST_BATCH).map(m => m.id));

      frameAndTask();
      expect(screen.getAllByTestId('mention-card')).toHaveLength(FIRST_BATCH + LATER_BATCH);
      expect(sections().map(s => s.getAttribute('aria-label'))).toEqual(['Overdue']);

      frameAndTask();
      expect(sections().map(cardIds)).toEqual([overdue.map(m => m.id), today.map(m => m.id)]);

      // A list that shrinks loses no card it still holds; one that grows again is added in batches.
      const again = (list: Mention[]) =>
        rerender(<TriageView mentions={list} onSelect={vi.fn()} userName="Ana" now={now} />);
      again(today.slice(0, 50));
      expect(sections().map(cardIds)).toEqual([today.slice(0, 50).map(m => m.id)]);
      again([...today, ...overdue]);
      expect(screen.getAllByTestId('mention-card')).toHaveLength(50);
      frameAndTask();
      frameAndTask();
      expect(screen.getAllByTestId('mention-card')).toHaveLength(210);
    });
  });

  it('greets without a name when none is given', () => {
    view([], null, new Date(2024, 5, 15, 9, 0));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Good morning');
  });
});

describe('MentionCard', () => {
  it('shows a stored due date unformatted, in the colours of its bucket', () => {
    view([mention({ urgencyBucket: 'week', dueDate: 'Fri 17:00' })]);
    const pill = screen.getByTestId('due-pill');
    expect(pill.textContent).toBe('Fri 17:00');
    expect(pill.style).toMatchObject({ background: 'var(--week-bg)', color: 'var(--week)' });
  });

  it('shows how long ago it was created when it has no due date', () => {
    view([mention({ createdAt: new Date(now.getTime() - 3 * 3600_000).toISOString() })]);
    expect(screen.queryByTestId('due-pill')).toBeNull();
    expect(screen.getByText('3h ago')).toBeTruthy();
  });

  it('shows badge, title, author and a one-line snippet, and opens the mention on a click', () => {
    const onSelect = vi.fn();
    const item = mention({ source: 'outlook', contextTitle: 'Budget review', author: 'Grace', snippet: 'x'.repeat(500) });
    view([item], 'Ana', now, onSelect);

    const card = screen.getByTestId('mention-card');
    expect(within(card).getByRole('img', { name: 'outlook' })).toBeTruthy();
    expect(within(card).getByText('Budget review')).toBeTruthy();
    expect(within(card).getByText('· Grace')).toBeTruthy();
    expect(within(card).getByText('x'.repeat(500)).style).toMatchObject({
      whiteSpace: 'nowrap',
      overflow: 'hidden',
      textOverflow: 'ellipsis',
    });

    fireEvent.click(within(card).getByText('Budget review'));
    expect(onSelect).toHaveBeenCalledWith(item);
  });
});
