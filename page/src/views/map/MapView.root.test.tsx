// The Map as the root shows it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AppRoot } from '../../App';
import { fakeServices, mentionFixture } from '../../test/fakeServices';

afterEach(cleanup);

describe('the Map in the root', () => {
  it("draws the root's mentions, and its Triage switch shows Triage without a reload or a sync", async () => {
    const fake = fakeServices({
      preferences: { userName: 'Ana' },
      mentions: [
        mentionFixture({ id: 'slack-2', threadId: 't1', createdAt: '2024-03-01T10:05:00.000Z' }),
        mentionFixture({ id: 'slack-1', threadId: 't1', createdAt: '2024-03-01T10:00:00.000Z' }),
      ],
    });
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('triage-view');
    fireEvent.click(screen.getByTestId('nav-map'));
    expect((await screen.findByTestId('map-thread-group')).querySelector('[data-hub]')?.getAttribute('data-mention-id')).toBe(
      'slack-1',
    );

    // Let the reload that the sidebar choice started finish before counting.
    await act(() => new Promise(resolve => setTimeout(resolve, 0)));
    const syncs = fake.services.syncAll.mock.calls.length;
    const reads = fake.services.listMentions.mock.calls.length;
    fireEvent.click(screen.getByTestId('map-switch-triage'));
    expect(screen.getByTestId('triage-view')).toBeTruthy();
    await act(() => new Promise(resolve => setTimeout(resolve, 0)));
    expect(fake.services.syncAll.mock.calls.length).toBe(syncs);
    expect(fake.services.listMentions.mock.calls.length).toBe(reads);
  });
});
