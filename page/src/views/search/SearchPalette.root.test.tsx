// The palette as the root shows it: opened by its keys and the sidebar, searching the stored
// mentions, and opening what it finds in the drawer over Triage.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../../App';
import { createDatabaseGetter } from '../../store/db';
import { upsertMentions } from '../../store/mentions';
import { fakeServices, mentionFixture } from '../../test/fakeServices';
import { sqliteHost } from '../../test/sqliteHost';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const waiting = mentionFixture({ id: 'slack-1', contextTitle: '#launch', snippet: 'the banner', fullContext: 'the banner' });
const dismissed = mentionFixture({
  id: 'slack-2',
  contextTitle: '#finance',
  snippet: 'a question',
  fullContext: 'a question about the quarterly budget',
  status: 'done',
});

/** The root over fake services whose database is a real one holding the same mentions. */
async function start() {
  const host = sqliteHost();
  const db = await createDatabaseGetter(host.invoke)();
  await upsertMentions(db, [waiting, dismissed]);
  const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: [waiting, dismissed] });
  fake.services.getDatabase.mockImplementation(async () => db);
  render(<AppRoot services={fake.services} />);
  await screen.findByText('#launch');
  return fake;
}

const palette = () => screen.queryByTestId('search-palette');

describe('the search palette in the root', () => {
  it.each([
    ['Ctrl+K', () => fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true })],
    ['/', () => fireEvent.keyDown(document.body, { key: '/' })],
    ['the sidebar', () => fireEvent.click(screen.getByRole('button', { name: /Search/ }))],
  ])('opens on %s, closes on Esc and gives the focus back', async (_name, open) => {
    await start();
    const before = document.activeElement;
    act(open);
    expect(palette()).not.toBeNull();
    const field = screen.getByTestId('search-field');
    expect(document.activeElement).toBe(field);
    // A page key typed in the field is only text.
    fireEvent.keyDown(field, { key: 'e' });
    expect(screen.queryByTestId('mention-drawer')).toBeNull();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(palette()).toBeNull();
    expect(document.activeElement).toBe(before);
  });

  it('finds a dismissed mention by a word of its full text and opens it over Triage with Move to Triage', async () => {
    const fake = await start();
    fireEvent.click(screen.getByText('Map'));
    act(() => {
      fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    });
    await act(async () => {
      fireEvent.change(screen.getByTestId('search-field'), { target: { value: 'quarter' } });
    });
    const result = await screen.findByTestId('search-result');
    expect(result.dataset.mentionId).toBe('slack-2');
    expect(within(result).getByTestId('search-result-status').textContent).toBe('Done');

    fireEvent.keyDown(screen.getByTestId('search-field'), { key: 'Enter' });
    expect(palette()).toBeNull();
    expect(screen.getByTestId('triage-view')).not.toBeNull();
    const drawer = screen.getByTestId('mention-drawer');
    expect(within(drawer).getByText('#finance')).not.toBeNull();
    await act(async () => fireEvent.click(within(drawer).getByRole('button', { name: 'Move to Triage' })));
    expect(fake.state.mentions.find(m => m.id === 'slack-2')?.status).toBe('new');
  });
});
