import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawn } from '../../test/stylesheet';
import { Sidebar, type ConnectedSource } from './Sidebar';
import type { ViewName } from './viewName';

afterEach(cleanup);

function setup(
  props: { active?: ViewName; sources?: ConnectedSource[]; userName?: string | null; onSearch?: () => void } = {},
) {
  const onSelect = vi.fn();
  render(
    <Sidebar
      active={props.active ?? 'triage'}
      onSelect={onSelect}
      connectedSources={props.sources ?? []}
      userName={props.userName === undefined ? 'Ana María López' : props.userName}
      onSearch={props.onSearch}
    />,
  );
  return onSelect;
}

describe('Sidebar', () => {
  it.each([
    { userName: 'Ana María López', initials: 'AM', shown: 'Ana María López' },
    { userName: null, initials: '?', shown: 'You' },
  ])('shows $initials and $shown for the name $userName', ({ userName, initials, shown }) => {
    setup({ userName });
    expect(screen.getByTestId('user-initials').textContent).toBe(initials);
    expect(screen.getByTestId('user-name').textContent).toBe(shown);
  });

  it.each(['triage', 'map', 'settings'] as const)('selects %s on a click, also when it is active', view => {
    const onSelect = setup({ active: 'triage' });
    fireEvent.click(screen.getByTestId(`nav-${view}`));
    expect(onSelect).toHaveBeenCalledWith(view);
  });

  it('marks only the active item', () => {
    setup({ active: 'map' });
    const current = screen.getAllByRole('button').filter(item => item.getAttribute('aria-current') === 'page');
    expect(current.map(item => item.textContent)).toEqual(['Map']);
    expect(drawn(current[0], 'background', 'fontWeight')).toEqual({ background: 'var(--bg-sidebar-active)', fontWeight: '600' });
    expect(drawn(screen.getByTestId('nav-triage'), 'background', 'fontWeight')).toEqual({
      background: 'transparent',
      fontWeight: '500',
    });
  });

  it('leaves out the Sources block when nothing is connected', () => {
    setup({ sources: [] });
    expect(screen.queryByText('Sources')).toBeNull();
    expect(screen.queryByTestId('sidebar-sources')).toBeNull();
  });

  it('lists connected sources in order with a dot in each source colour', () => {
    setup({
      sources: [
        { id: 'outlook', name: 'Outlook' },
        { id: 'notes', name: 'notes' },
      ],
    });
    const block = screen.getByTestId('sidebar-sources');
    expect(within(block).getByText('Sources')).toBeTruthy();
    const rows = [screen.getByTestId('sidebar-source-outlook'), screen.getByTestId('sidebar-source-notes')];
    expect(rows.map(row => row.textContent)).toEqual(['Outlook', 'notes']);
    expect(rows.map(row => drawn(within(row).getByTestId('source-dot'), 'background').background)).toEqual([
      'var(--outlook)',
      'var(--ink-muted)',
    ]);
  });

  it('offers its items as buttons in reading order, and Search under the brand only when given', () => {
    setup();
    expect(screen.getAllByRole('button').map(b => b.textContent)).toEqual(['Triage', 'Map', 'Settings']);
    cleanup();

    const onSearch = vi.fn();
    setup({ onSearch });
    const buttons = screen.getAllByRole('button');
    expect(buttons.map(b => b.textContent)).toEqual(['SearchCtrl K', 'Triage', 'Map', 'Settings']);
    expect(screen.getByRole('button', { name: 'Search' })).toBe(buttons[0]);
    fireEvent.click(buttons[0]);
    expect(onSearch).toHaveBeenCalledTimes(1);
  });
});
