import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store/types';
import { mentionFixture } from '../../test/fakeServices';
import { TriageView } from './TriageView';

// Every card draws one badge: counting the badges drawn counts the cards drawn.
const badgeRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('../theme/SourceBadge', () => ({
  SourceBadge: ({ source }: { source: string }) => {
    badgeRenders.count += 1;
    return <div data-testid="source-badge">{source}</div>;
  },
}));

beforeEach(() => {
  badgeRenders.count = 0;
});
afterEach(cleanup);

const now = new Date('2024-03-01T12:00:00.000Z');
const list = [
  mentionFixture({ id: 'a', createdAt: '2024-03-01T11:55:00.000Z' }),
  mentionFixture({ id: 'b', dueDate: 'Fri' }),
  mentionFixture({ id: 'c', createdAt: '2024-03-01T09:00:00.000Z', urgencyBucket: 'week' }),
];
const onSelect = vi.fn();
const view = (mentions: Mention[], at: Date) => (
  <TriageView mentions={mentions} onSelect={onSelect} userName="Ana" now={at} />
);
const times = () => screen.getAllByRole('time').map(t => t.textContent);

describe('MentionCard redraws', () => {
  it('draws no card again when the view renders the same mentions with the same times', () => {
    const { rerender } = render(view(list, now));
    expect(badgeRenders.count).toBe(3);

    // Ten seconds later every relative time reads the same.
    rerender(view([...list], new Date(now.getTime() + 10_000)));

    expect(badgeRenders.count).toBe(3);
    expect(screen.getAllByTestId('mention-card')).toHaveLength(3);
  });

  it('draws a card again when its relative time reads differently, and only that card', () => {
    const { rerender } = render(view(list, now));
    expect(times()).toEqual(['5m ago', '3h ago']);

    // A minute later the first card reads 6m ago; the second still reads 3h ago, the third has a due date.
    rerender(view(list, new Date(now.getTime() + 60_000)));

    expect(times()).toEqual(['6m ago', '3h ago']);
    expect(badgeRenders.count).toBe(4);
  });

  it('draws a card again when its mention is a different object', () => {
    const { rerender } = render(view(list, now));
    const changed = { ...list[1], contextTitle: '#ops' };

    rerender(view([list[0], changed, list[2]], now));

    expect(badgeRenders.count).toBe(4);
    expect(screen.getByText('#ops')).toBeTruthy();
  });
});
