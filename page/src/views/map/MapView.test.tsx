import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store/types';
import { drawn } from '../../test/stylesheet';
import { MapView } from './MapView';

afterEach(cleanup);

const now = new Date('2024-05-01T10:00:00.000Z');

function mention(id: string, fields: Partial<Mention> = {}): Mention {
  return {
    id,
    connectorId: 'slack',
    source: 'slack',
    author: 'Ann',
    contextTitle: `#${id}`,
    snippet: id,
    fullContext: id,
    url: 'https://example.test',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
    ...fields,
  };
}

const view = (mentions: Mention[], onNavigateToTriage = vi.fn()) => {
  render(<MapView mentions={mentions} onNavigateToTriage={onNavigateToTriage} now={now} />);
  return onNavigateToTriage;
};

const EMPTY = "Nothing to map yet — once a few mentions share a Slack thread, they'll show up here connected.";

// A small board: one group of three, one unthreaded mention and a done one that is left out.
const board = [
  mention('reply-2', { threadId: 't1', createdAt: '2024-05-01T09:10:00.000Z', author: 'Bo' }),
  mention('plain', { source: 'outlook', createdAt: '2024-05-01T09:07:00.000Z' }),
  mention('reply-1', { threadId: 't1', createdAt: '2024-05-01T09:05:00.000Z' }),
  mention('root', { threadId: 't1', createdAt: '2024-05-01T09:00:00.000Z' }),
  mention('handled', { status: 'done' }),
];

describe('MapView', () => {
  it.each([
    { name: 'no mention', list: [] as Mention[] },
    { name: 'only handled mentions', list: [mention('a', { status: 'done' }), mention('b', { status: 'snoozed' })] },
  ])('with $name shows the empty text and, after it, the legend', ({ list }) => {
    view(list);
    const canvas = screen.getByTestId('map-canvas');
    expect(within(canvas).getByTestId('map-empty').textContent).toBe(EMPTY);
    expect([...canvas.children].map(c => (c as HTMLElement).dataset.testid)).toEqual(['map-empty', 'map-legend']);
    expect(screen.getByTestId('map-legend').textContent).toBe(
      'LegendSlackOutlookJira / ConfluenceDashed = nothing linked',
    );
  });

  it('draws the groups first, hub on top and the rest indented, then the standalone cards', () => {
    view(board);
    const items = [...screen.getByTestId('map-items').children] as HTMLElement[];
    expect(items.map(i => i.dataset.testid)).toEqual(['map-thread-group', 'map-standalone-card']);

    const group = items[0];
    const [hub, members] = [...group.children] as HTMLElement[];
    expect(hub.dataset.mentionId).toBe('root');
    expect(within(members).getAllByTestId('map-card').map(c => c.dataset.mentionId)).toEqual(['reply-1', 'reply-2']);
    const indent = drawn(members, 'marginLeft', 'paddingLeft', 'borderLeft');
    expect(indent).toMatchObject({ marginLeft: '20px', paddingLeft: '20px' });
    expect(indent.borderLeft).toContain('2px solid');
    expect(items[1].dataset.mentionId).toBe('plain');
    expect(screen.queryByText('#handled')).toBeNull();
  });

  // The document cannot work out a border colour given by a theme token; what matters is that
  // only the hub has the hub's.
  const NOT_THE_HUBS = expect.not.stringContaining('0.78 0.05 258');

  it.each([
    {
      kind: 'a hub',
      id: 'root',
      // The document writes oklch(78% 0.05 258) with its lightness as a fraction.
      card: { borderStyle: 'solid', borderTopColor: 'oklch(0.78 0.05 258)', boxShadow: '0 0 0 3px oklch(94% 0.018 258)', opacity: '1' },
      badge: '24px',
      title: { fontSize: '13px', fontWeight: '700' },
    },
    {
      kind: 'a member',
      id: 'reply-1',
      card: { borderStyle: 'solid', borderTopColor: NOT_THE_HUBS, boxShadow: '0 1px 3px oklch(20% 0.02 260 / 0.05)', opacity: '1' },
      badge: '22px',
      title: { fontSize: '12.5px', fontWeight: '600' },
    },
    {
      kind: 'a standalone card',
      id: 'plain',
      card: { borderStyle: 'dashed', borderTopColor: NOT_THE_HUBS, boxShadow: '0 1px 3px oklch(20% 0.02 260 / 0.05)', opacity: '0.75' },
      badge: '22px',
      title: { fontSize: '12.5px', fontWeight: '600' },
    },
  ])('draws $kind in its own style', ({ id, card, badge, title }) => {
    view(board);
    const element = document.querySelector<HTMLElement>(`[data-mention-id="${id}"]`)!;
    expect(drawn(element, 'width', 'flexShrink', ...Object.keys(card))).toEqual({ width: '220px', flexShrink: '0', ...card });
    expect(within(element).getByRole('img').style.width).toBe(badge);
    expect(drawn(within(element).getByTestId('map-card-title'), 'fontSize', 'fontWeight', 'whiteSpace', 'textOverflow')).toEqual({
      ...title,
      whiteSpace: 'nowrap',
      textOverflow: 'ellipsis',
    });
  });

  it('gives each card its author and how long ago it was written', () => {
    view(board);
    const card = document.querySelector<HTMLElement>('[data-mention-id="reply-2"]')!;
    expect(within(card).getByTestId('map-card-byline').textContent).toBe('Bo · 50m ago');
  });

  it('goes back to Triage only from the Triage segment; the Map segment and the cards do nothing', () => {
    const onNavigateToTriage = view(board);
    fireEvent.click(screen.getByText('Map', { selector: '[aria-current]' }));
    for (const card of document.querySelectorAll('[data-mention-id]')) fireEvent.click(card);
    expect(onNavigateToTriage).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Triage' }));
    expect(onNavigateToTriage).toHaveBeenCalledExactlyOnceWith();
  });
});

describe('the Map from the keyboard', () => {
  it('puts every card in the Tab order, in reading order, each named as Triage names its card', () => {
    view(board);
    const cards = screen.getAllByRole('group').filter(g => g.dataset.mentionId !== undefined);
    expect(cards.map(c => [c.getAttribute('aria-label'), c.tabIndex])).toEqual([
      ['Slack: #root, from Ann, 1h ago', 0],
      ['Slack: #reply-1, from Ann, 55m ago', 0],
      ['Slack: #reply-2, from Bo, 50m ago', 0],
      ['Outlook: #plain, from Ann, 53m ago', 0],
    ]);
  });
});
