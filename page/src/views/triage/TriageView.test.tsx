import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store/types';
import { drawn } from '../../test/stylesheet';
import { relativeTime } from '../theme/relativeTime';
import { headingLines } from './cardHeights';
import { cardHeight } from './listLayout';
import { TriageView } from './TriageView';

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

  // Each case lays out 25,000 cards in jsdom: seconds of work on a loaded two-core machine.
  describe('a long list', { timeout: 30_000 }, () => {
    // jsdom lays nothing out: the view's scroller is given a height and a scroll offset here, as
    // a window 800 tall would report them, and a drawn card the height a browser would report
    // for it through the size watcher. The list starts at the scroller's top.
    const VIEWPORT = 800;
    let height = VIEWPORT;
    let watchers: { report: ResizeObserverCallback; targets: Set<Element> }[] = [];
    beforeEach(() => {
      height = VIEWPORT;
      watchers = [];
      vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
      Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
        configurable: true,
        get(this: HTMLElement) {
          return this.dataset.testid === 'triage-view' ? height : 0;
        },
      });
      vi.stubGlobal(
        'ResizeObserver',
        class {
          private watcher;
          constructor(report: ResizeObserverCallback) {
            this.watcher = { report, targets: new Set<Element>() };
            watchers.push(this.watcher);
          }
          observe(target: Element) {
            this.watcher.targets.add(target);
          }
          unobserve(target: Element) {
            this.watcher.targets.delete(target);
          }
          disconnect() {
            watchers = watchers.filter(w => w !== this.watcher);
          }
        },
      );
    });
    afterEach(() => {
      delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
      vi.restoreAllMocks();
      vi.unstubAllGlobals();
      vi.useRealTimers();
    });

    // Reports sizes to whoever watches these elements, as a browser does after a layout.
    const report = (sizes: [Element, number][]) =>
      act(() => {
        for (const watcher of watchers) {
          const entries = sizes
            .filter(([target]) => watcher.targets.has(target))
            .map(([target, blockSize]) => ({ target, borderBoxSize: [{ blockSize, inlineSize: 0 }] }));
          if (entries.length > 0) watcher.report(entries as unknown as ResizeObserverEntry[], null as never);
        }
      });
    const card = (id: string) => document.querySelector(`[data-mention-id="${id}"]`)!;
    const drawnAt = (heights: Record<string, number>) =>
      report(Object.entries(heights).map(([id, h]) => [card(id), h]));
    const scroller = () => screen.getByTestId('triage-view');
    const resized = () => report([[scroller(), height]]);
    const scrollTo = (top: number) => {
      scroller().scrollTop = top;
      fireEvent.scroll(scroller());
      act(() => vi.advanceTimersByTime(20));
    };
    const drawn = () => screen.getAllByTestId('mention-card').map(card => card.dataset.mentionId ?? '');
    const headers = () =>
      sections().map(s => [s.getAttribute('aria-label'), within(s).getByTestId('section-count').textContent]);
    // A section: header 14, rule block 25, cards 64 tall 10 apart, then 28 of space.
    const sectionHeight = (cards: number) => 14 + 25 + cards * 74 - 10 + 28;
    const many = (prefix: string, length: number, urgencyBucket: Mention['urgencyBucket']) =>
      Array.from({ length }, (_, i) => mention({ id: `${prefix}${i}`, urgencyBucket }));
    // 25,000 waiting, and some handled that no section holds.
    const overdue = many('o', 10_000, 'overdue');
    const week = many('w', 5_000, 'week');
    const someday = many('s', 10_000, 'someday');
    const handled = many('d', 300, 'today').map(m => ({ ...m, status: 'done' as const }));
    const big = [...someday, ...handled, ...week, ...overdue];
    const weekTop = sectionHeight(10_000);
    const somedayTop = weekTop + sectionHeight(5_000);
    const ids = (list: Mention[], from: number, to: number) => list.slice(from, to).map(m => m.id);
    // Every card of the big list in reading order, with its top in the list and its height:
    // 64 unless given here.
    const placedWith = (heights: Record<string, number>) => {
      let top = 0;
      return [overdue, week, someday].flatMap(list => {
        let cardTop = top + 39;
        const cards = list.map(m => {
          const place = { id: m.id, top: cardTop, height: heights[m.id] ?? 64 };
          cardTop += place.height + 10;
          return place;
        });
        top = cardTop - 10 + 28;
        return cards;
      });
    };
    const placed = placedWith({});
    // The cards meeting the screen in sight and a screen either way; a card or so more at each
    // end is fine, gaps and strays are not.
    const expectAround = (top: number, screen = VIEWPORT, cards = placed) => {
      const needed = cards.filter(c => c.top + c.height > top - screen && c.top < top + 2 * screen).map(c => c.id);
      const shown = drawn();
      const at = cards.findIndex(c => c.id === shown[0]);
      expect(shown).toEqual(cards.slice(at, at + shown.length).map(c => c.id));
      expect(shown).toEqual(expect.arrayContaining(needed));
      expect(shown.length).toBeLessThanOrEqual(needed.length + 2);
    };
    // Each drawn card's offset in the list: its section's cards' top and its own.
    const listTopOf = (element: Element) => {
      const section = element.closest('section')!;
      const sectionTop = [...section.parentElement!.children]
        .slice(0, [...section.parentElement!.children].indexOf(section))
        .reduce((sum, s) => sum + parseFloat((s as HTMLElement).style.height) + 28, 0);
      return sectionTop + 39 + parseFloat((element as HTMLElement).style.top);
    };
    const expectPlaced = (cards = placed) => {
      for (const shown of screen.getAllByTestId('mention-card')) {
        expect(listTopOf(shown)).toBe(cards.find(c => c.id === shown.dataset.mentionId)!.top);
      }
    };
    const listHeight = () => parseFloat(screen.getByTestId('triage-list').style.height);
    const end = (cards: typeof placed) => cards.at(-1)!.top + cards.at(-1)!.height + 28;

    it('draws only the cards near the viewport, in a list as tall as all of them', () => {
      view(big);

      expect(countLine()).toBe('25000 things are waiting for you.');
      expect(headers()).toEqual([
        ['Overdue', '10000'],
        ['This week', '5000'],
        ['Someday', '10000'],
      ]);
      expect(screen.getByTestId('triage-list').style.height).toBe(
        `${sectionHeight(10_000) + sectionHeight(5_000) + sectionHeight(10_000)}px`,
      );
      expect(drawn()[0]).toBe(overdue[0].id);
      expectAround(0);
    });

    it.each([
      { name: 'inside a section', top: 5_000 * 74 },
      { name: 'across a section break', top: weekTop - 200 },
      { name: 'at the end', top: somedayTop + sectionHeight(10_000) - VIEWPORT },
    ])('scrolled $name draws the cards in sight a screen either way, keeping every header', ({ top }) => {
      view(big);
      scrollTo(top);

      expectAround(top);
      expect(headers().map(([label]) => label)).toEqual(['Overdue', 'This week', 'Someday']);
      expectPlaced();
    });

    it('places every card by the height it is drawn at, and draws the cards that then meet the band', () => {
      view(big);
      // The first screenful is drawn: some cards wrap their title onto more lines.
      const first = { [overdue[1].id]: 96, [overdue[3].id]: 80 };
      drawnAt(first);
      let cards = placedWith(first);
      expectPlaced(cards);
      expect(listHeight()).toBe(end(cards));
      expectAround(0, VIEWPORT, cards);

      // Every card drawn turns out 160 tall: fewer of them meet the band now.
      const tall = Object.fromEntries(drawn().map(id => [id, 160]));
      drawnAt(tall);
      cards = placedWith(tall);
      expectAround(0, VIEWPORT, cards);
      expect(drawn().length).toBeLessThan(Object.keys(tall).length);
      expectPlaced(cards);

      // Far down the list the offsets still count the taller cards above.
      const top = cards.find(c => c.id === week[100].id)!.top;
      scrollTo(top);
      expectAround(top, VIEWPORT, cards);
      expectPlaced(cards);
      expect(listHeight()).toBe(end(cards));
    });

    it('keeps what is in sight in place when cards above the viewport are drawn at another height', () => {
      view(big);
      const top = 5_000 * 74;
      scrollTo(top);
      const inSight = card(overdue[5_000].id);
      const onScreen = () => listTopOf(inSight) - scroller().scrollTop;
      const before = onScreen();

      // One card wholly above the viewport, one across its top edge, one below it.
      const heights = { [overdue[4_995].id]: 96, [overdue[4_999].id]: 80, [overdue[5_001].id]: 112 };
      drawnAt(heights);
      expect(scroller().scrollTop).toBe(top + 32 + 16);
      expect(onScreen()).toBe(before);
      expectPlaced(placedWith(heights));

      // And back when one of them shrinks again.
      drawnAt({ [overdue[4_995].id]: 64 });
      expect(scroller().scrollTop).toBe(top + 16);
      expect(onScreen()).toBe(before);

      // A card below the viewport's top moves nothing.
      drawnAt({ [overdue[5_003].id]: 128 });
      expect(scroller().scrollTop).toBe(top + 16);
    });

    it('follows a list that shrinks and grows, and a viewport that grows', () => {
      const { rerender } = view(big);
      const again = (list: Mention[]) =>
        rerender(<TriageView mentions={list} onSelect={vi.fn()} userName="Ana" now={now} />);
      scrollTo(somedayTop + 4_000 * 74);
      expect(drawn()[0]).toMatch(/^s/);

      // Most is handled elsewhere: what is left is drawn, and the list is only that tall.
      again(week.slice(0, 3));
      scrollTo(0);
      expect(drawn()).toEqual(ids(week, 0, 3));
      expect(headers()).toEqual([['This week', '3']]);
      expect(screen.getByTestId('triage-list').style.height).toBe(`${sectionHeight(3)}px`);

      again(big);
      expectAround(0);
      height = 1600;
      resized();
      act(() => vi.advanceTimersByTime(20));
      expectAround(0, 1600);
    });

    it('estimates the cards down to the band before the first paint, and the rest after it', async () => {
      // A drawn card 400 wide whose title column and time column are 350 together, and a font
      // in which every character is 10 wide.
      const widths: Record<string, number> = { 'mention-card': 400 };
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        const width = this.classList.contains('mention-card-body')
          ? 300
          : this.previousElementSibling?.classList.contains('mention-card-body')
            ? 50
            : (widths[this.dataset.testid ?? ''] ?? 0);
        return { width, height: 0, top: 0, left: 0, right: width, bottom: 0, x: 0, y: 0, toJSON: () => ({}) };
      });
      let measured = 0;
      vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
        () =>
          ({
            font: '',
            measureText: (text: string) => {
              measured += 1;
              return { width: text.length * 10 };
            },
          }) as never,
      );
      const long = 'a long channel name that wraps '.repeat(3);
      const near = { ...overdue[3], contextTitle: long };
      const far = { ...someday[9_000], contextTitle: long };
      const list = big.map(m => (m.id === near.id ? near : m.id === far.id ? far : m));
      const width = 350 - relativeTime(far.createdAt, now).length * 10;
      const font = (text: string) => text.length * 10;
      const tall = cardHeight(headingLines(long, `· ${far.author}`, width, { title: font, author: font }));
      expect(tall).toBeGreaterThan(64);

      view(list);
      const element = screen.getByTestId('triage-list');
      // Only the first screen and a screen below it were measured before the paint.
      expect(measured).toBeLessThan(200);
      expect(element.dataset.heights).toBe('estimating');
      expect(listHeight()).toBe(end(placedWith({ [near.id]: tall })));
      expectPlaced(placedWith({ [near.id]: tall }));

      await waitFor(() => expect(element.dataset.heights).toBe('settled'), { timeout: 25_000 });
      const cards = placedWith({ [near.id]: tall, [far.id]: tall });
      expect(listHeight()).toBe(end(cards));
      expectPlaced(cards);
      scrollTo(cards.find(c => c.id === far.id)!.top);
      expectPlaced(cards);
    });

    it('keeps the card holding the focus while it is scrolled out of sight', () => {
      view(big);
      fireEvent.focusIn(screen.getAllByTestId('mention-card')[2]);
      scrollTo(somedayTop);

      expect(drawn()[0]).toBe(overdue[2].id);
      expect(drawn().slice(1).every(id => !id.startsWith('o'))).toBe(true);

      fireEvent.focusOut(screen.getAllByTestId('mention-card')[0]);
      expect(drawn()).not.toContain(overdue[2].id);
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
    expect(drawn(pill, 'background', 'color')).toEqual({ background: 'var(--week-bg)', color: 'var(--week)' });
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
    expect(drawn(within(card).getByText('x'.repeat(500)), 'whiteSpace', 'overflow', 'textOverflow')).toEqual({
      whiteSpace: 'nowrap',
      overflow: 'hidden',
      textOverflow: 'ellipsis',
    });

    fireEvent.click(within(card).getByText('Budget review'));
    expect(onSelect).toHaveBeenCalledWith(item);
  });

  it('wraps a long title onto as many lines as it needs, without cutting it', () => {
    const title = `#${'release-planning-'.repeat(20)}`;
    view([mention({ contextTitle: title })]);
    const shown = within(screen.getByTestId('mention-card')).getByText(title);
    expect(shown.title).toBe('');
    expect(drawn(shown, 'whiteSpace', 'overflow', 'overflowWrap')).toEqual({
      whiteSpace: '',
      overflow: '',
      overflowWrap: 'anywhere',
    });
    expect(drawn(shown.parentElement!, 'flexWrap', 'height')).toEqual({ flexWrap: 'wrap', height: 'auto' });
  });
});

describe('Triage for a screen reader and the keyboard', () => {
  it.each([
    {
      fields: { source: 'slack', contextTitle: '#eng', author: 'Ada' },
      name: 'Slack: #eng, from Ada, 5m ago',
    },
    {
      fields: { source: 'outlook', contextTitle: 'Budget review', author: 'Grace', dueDate: 'Fri 17:00' },
      name: 'Outlook: Budget review, from Grace, Fri 17:00',
    },
    {
      fields: { source: 'confluence', contextTitle: 'Q3 plan', author: 'Lin' },
      name: 'Jira & Confluence: Q3 plan, from Lin, 5m ago',
    },
    { fields: { source: 'notes', contextTitle: 'Todo', author: 'Me' }, name: 'notes: Todo, from Me, 5m ago' },
  ])('names the $fields.source card "$name", as a list item of its section', ({ fields, name }) => {
    view([mention(fields)]);
    const card = screen.getByRole('listitem', { name });
    expect(card.closest('ul')).not.toBeNull();
    expect(card.closest('section')?.getAttribute('aria-label')).toBe('Today');
  });

  it('tells where a card stands in its section, though only some of the section are drawn', () => {
    view([mention({ id: 'a' }), mention({ id: 'b' }), mention({ id: 'c', urgencyBucket: 'week' })]);
    const places = screen
      .getAllByRole('listitem')
      .map(card => [card.dataset.mentionId, card.getAttribute('aria-posinset'), card.getAttribute('aria-setsize')]);
    expect(places).toEqual([
      ['a', '1', '2'],
      ['b', '2', '2'],
      ['c', '1', '1'],
    ]);
  });

  it('says the count line as a polite live region', () => {
    view([mention({})]);
    const line = screen.getByRole('status');
    expect(line.textContent).toBe('1 things are waiting for you.');
    expect(line.getAttribute('aria-live')).toBe('polite');
  });

  it.each(['Enter', ' '])('opens the focused card on %j, and only that card', key => {
    const onSelect = vi.fn();
    const list = [mention({ id: 'a' }), mention({ id: 'b' })];
    view(list, 'Ana', now, onSelect);
    const card = screen.getAllByRole('listitem')[1];
    card.focus();
    fireEvent.keyDown(card, { key });
    fireEvent.keyDown(card, { key: 'x' });
    fireEvent.keyDown(card, { key, ctrlKey: true });
    expect(onSelect.mock.calls).toEqual([[list[1]]]);
  });

  it('puts one card in the Tab order, the first, with every other card focusable by the keys', () => {
    view([mention({ id: 'a' }), mention({ id: 'b', urgencyBucket: 'overdue' }), mention({ id: 'c' })]);
    const tabIndexes = screen.getAllByRole('listitem').map(card => [card.dataset.mentionId, card.tabIndex]);
    expect(tabIndexes).toEqual([
      ['b', 0],
      ['a', -1],
      ['c', -1],
    ]);
  });
});
