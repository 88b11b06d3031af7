import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SearchQuery } from '../../search/query';
import type { SearchPage, SearchRunner } from '../../store/search';
import type { Mention } from '../../store/types';
import { deferred, mentionFixture } from '../../test/fakeServices';
import { FIRST_ROWS, SearchPalette } from './SearchPalette';

afterEach(cleanup);

const now = new Date('2024-06-15T12:00:00.000Z');
const found = (mentions: Mention[], total = mentions.length): SearchPage => ({ mentions, total });

const ann = mentionFixture({ id: 'slack-1', author: 'Ann', contextTitle: '#finance', snippet: 'the budget?', createdAt: '2024-06-15T10:00:00.000Z' });
const done = mentionFixture({ id: 'slack-2', author: 'Bo', contextTitle: 'Budget review', status: 'done', createdAt: '2024-06-14T12:00:00.000Z' });
const snoozed = mentionFixture({ id: 'outlook-3', source: 'outlook', author: 'Cy', contextTitle: 'Lunch', snippet: 'budget lunch', status: 'snoozed', snoozedUntil: '2024-06-16T07:00:00.000Z' });

function setup(search: SearchRunner = vi.fn(async () => found([ann, done, snoozed]))) {
  const onOpen = vi.fn();
  const onClose = vi.fn();
  const view = render(<SearchPalette search={search} onOpen={onOpen} onClose={onClose} now={now} />);
  const field = screen.getByTestId('search-field') as HTMLInputElement;
  const type = async (text: string) => {
    await act(async () => {
      fireEvent.change(field, { target: { value: text } });
    });
  };
  const key = (k: string) => fireEvent.keyDown(field, { key: k });
  const selected = () => screen.getAllByRole('option').findIndex(o => o.getAttribute('aria-selected') === 'true');
  return { ...view, field, type, key, selected, onOpen, onClose, search };
}

describe('SearchPalette', () => {
  it('takes the focus, searches what is typed and lists each result with its badge, author, time and status', async () => {
    const p = setup();
    expect(document.activeElement).toBe(p.field);
    await p.type('budg is:done');
    const query: SearchQuery = { words: ['budg'], from: [], sources: [], statuses: ['done'] };
    expect(p.search).toHaveBeenLastCalledWith(query, expect.any(Function));

    const [first, second, third] = screen.getAllByTestId('search-result');
    expect(first.textContent).toContain('#finance');
    expect(first.textContent).toContain('· Ann');
    expect(first.textContent).toContain('2h ago');
    expect(within(first).queryByTestId('search-result-status')).toBeNull();
    expect(first.querySelector('.source-badge')).not.toBeNull();
    expect(within(second).getByTestId('search-result-status').textContent).toBe('Done');
    expect(within(third).getByTestId('search-result-status').textContent).toMatch(/^Snoozed until /);
    // The matched words are marked, in the title and the snippet alike.
    expect(Array.from(second.querySelectorAll('mark'), m => m.textContent)).toEqual(['Budget']);
    expect(Array.from(first.querySelectorAll('mark'), m => m.textContent)).toEqual(['budget']);
  });

  it('moves with the arrow keys, opens the active result with Enter and closes with Esc', async () => {
    const p = setup();
    await p.type('budget');
    expect(p.selected()).toBe(0);
    p.key('ArrowUp');
    expect(p.selected()).toBe(0);
    p.key('ArrowDown');
    p.key('ArrowDown');
    p.key('ArrowDown');
    expect(p.selected()).toBe(2);
    expect(p.field.getAttribute('aria-activedescendant')).toBe(screen.getAllByRole('option')[2].id);
    p.key('ArrowUp');
    p.key('Enter');
    expect(p.onOpen).toHaveBeenCalledWith(done);
    expect(p.onClose).not.toHaveBeenCalled();

    p.key('Escape');
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it('gives the focus back to where it was when it closes', async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Search</button>
          {open && <SearchPalette search={async () => found([])} onOpen={() => {}} onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByRole('button', { name: 'Search' });
    opener.focus();
    fireEvent.click(opener);
    const field = screen.getByTestId('search-field');
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByTestId('search-palette')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('shows markup in stored text as text, never as elements', async () => {
    const hostile = mentionFixture({
      contextTitle: '<b>title</b>',
      snippet: '<img src=x onerror="window.hit=1"> budget',
    });
    const p = setup(async () => found([hostile]));
    await p.type('budget');
    const result = screen.getByTestId('search-result');
    expect(result.querySelector('img')).toBeNull();
    expect(result.querySelector('b')).toBeNull();
    expect(result.textContent).toContain('<img src=x onerror="window.hit=1"> budget');
    expect(result.textContent).toContain('<b>title</b>');
  });

  it('says how many more there are, that nothing was found, and what to type', async () => {
    const p = setup(async query => (query.words[0] === 'none' ? found([]) : found([ann, done], 52)));
    expect(screen.getByTestId('search-status').textContent).toMatch(/^Type to search every mention/);
    await p.type('budget');
    expect(screen.getByTestId('search-more').textContent).toBe('50 more — refine your search');
    await p.type('none');
    expect(screen.getByTestId('search-status').textContent).toBe('No mentions found.');
    expect(screen.queryByTestId('search-more')).toBeNull();
  });

  it('keeps what it shows until the next answer replaces it: the hint, the results, "No mentions found."', async () => {
    const answers: ReturnType<typeof deferred<SearchPage>>[] = [];
    const p = setup(vi.fn<SearchRunner>(() => {
      answers.push(deferred<SearchPage>());
      return answers[answers.length - 1].promise;
    }));
    const hint = /^Type to search every mention/;
    const shown = () => ({
      status: screen.queryByTestId('search-status')?.textContent ?? null,
      rows: screen.queryAllByTestId('search-result').map(r => r.dataset.mentionId),
    });

    // The first letter's answer is on its way: the palette still reads as it opened.
    await p.type('b');
    expect(shown()).toEqual({ status: expect.stringMatching(hint), rows: [] });
    await act(async () => answers[0].resolve(found([ann, done])));
    expect(shown()).toEqual({ status: null, rows: ['slack-1', 'slack-2'] });

    await p.type('bz');
    expect(shown()).toEqual({ status: null, rows: ['slack-1', 'slack-2'] });
    await act(async () => answers[1].resolve(found([])));
    expect(shown()).toEqual({ status: 'No mentions found.', rows: [] });

    await p.type('bzz');
    expect(shown()).toEqual({ status: 'No mentions found.', rows: [] });
    await act(async () => answers[2].resolve(found([snoozed])));
    expect(shown()).toEqual({ status: null, rows: ['outlook-3'] });

    // An emptied field says what to type at once, whatever is still on its way.
    await p.type('bzzz');
    await p.type('');
    expect(shown()).toEqual({ status: expect.stringMatching(hint), rows: [] });
  });

  it('says "Indexing…" while the index is being built, and a failed search in one line', async () => {
    const pending = deferred<SearchPage>();
    const search = vi.fn<SearchRunner>(async (_query, onIndexing) => {
      onIndexing();
      return pending.promise;
    });
    const p = setup(search);
    await p.type('budget');
    expect(screen.getByTestId('search-status').textContent).toBe('Indexing…');
    await act(async () => pending.resolve(found([ann])));
    expect(screen.queryByText('Indexing…')).toBeNull();
    expect(screen.getAllByTestId('search-result')).toHaveLength(1);

    search.mockImplementation(async () => {
      throw 'database is locked';
    });
    await p.type('budget2');
    expect(screen.getByTestId('search-error').textContent).toBe('database is locked');
  });

  it('runs one search at a time and then searches the text as it stands, dropping stale answers', async () => {
    const answers: { query: SearchQuery; answer: ReturnType<typeof deferred<SearchPage>> }[] = [];
    const search = vi.fn<SearchRunner>(query => {
      const answer = deferred<SearchPage>();
      answers.push({ query, answer });
      return answer.promise;
    });
    const p = setup(search);
    await p.type('b');
    await p.type('bu');
    await p.type('bud');
    expect(answers.map(a => a.query.words)).toEqual([['b']]);
    await act(async () => answers[0].answer.resolve(found([done])));
    expect(answers.map(a => a.query.words)).toEqual([['b'], ['bud']]);
    expect(screen.queryAllByTestId('search-result')).toHaveLength(0);
    await act(async () => answers[1].answer.resolve(found([ann])));
    expect(screen.getAllByTestId('search-result').map(r => r.dataset.mentionId)).toEqual(['slack-1']);
  });

  it('draws the first screen of results with the answer and the rest a frame after the next', async () => {
    const many = Array.from({ length: 30 }, (_, i) => mentionFixture({ id: `slack-${i}`, contextTitle: `#room ${i}` }));
    const others = many.map((m, i) => ({ ...m, id: `outlook-${i}` }));
    const p = setup(async query => found(query.words[0] === 'room2' ? others : many, 80));
    await p.type('room');
    expect(screen.getAllByTestId('search-result')).toHaveLength(FIRST_ROWS);
    expect(screen.getByTestId('search-more').textContent).toBe('50 more — refine your search');
    const frameThenTask = () => act(async () => {
      await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 5)));
    });
    await frameThenTask();
    expect(screen.getAllByTestId('search-result')).toHaveLength(FIRST_ROWS);
    await frameThenTask();
    expect(screen.getAllByTestId('search-result')).toHaveLength(30);

    // The next answer: the first screen at once; below it, out of sight, the rows stay as the last
    // answer drew them until the rest of this one is drawn.
    const ids = () => screen.getAllByTestId('search-result').map(r => r.dataset.mentionId);
    await p.type('room2');
    expect(ids()).toEqual([...others.slice(0, FIRST_ROWS), ...many.slice(FIRST_ROWS)].map(m => m.id));
    await frameThenTask();
    await frameThenTask();
    expect(ids()).toEqual(others.map(m => m.id));

    // The keys reach past the first screen at once, drawn or not.
    await p.type('room');
    expect(ids().slice(0, FIRST_ROWS)).toEqual(many.slice(0, FIRST_ROWS).map(m => m.id));
    for (let i = 0; i < FIRST_ROWS + 2; i++) p.key('ArrowDown');
    expect(ids()).toEqual(many.map(m => m.id));
    expect(p.selected()).toBe(FIRST_ROWS + 2);
  });

  it('draws the next answer whole at once below a list scrolled away from its top', async () => {
    const many = Array.from({ length: 30 }, (_, i) => mentionFixture({ id: `slack-${i}`, contextTitle: `#room ${i}` }));
    const others = many.map((m, i) => ({ ...m, id: `outlook-${i}` }));
    const p = setup(async query => found(query.words[0] === 'room2' ? others : many, 80));
    await p.type('room');
    await act(async () => {
      await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 5))));
    });
    const list = screen.getByTestId('search-results');
    list.scrollTop = 200;
    fireEvent.scroll(list);
    await p.type('room2');
    // Nothing of the last answer is left where the user may be looking, and the list is back at
    // its top, at the first row of the new one.
    expect(screen.getAllByTestId('search-result').map(r => r.dataset.mentionId)).toEqual(
      others.slice(0, FIRST_ROWS).map(m => m.id),
    );
    expect(list.scrollTop).toBe(0);
  });
});
