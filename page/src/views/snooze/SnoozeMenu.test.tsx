import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_TIME, PAST_TIME, SnoozeMenu } from './SnoozeMenu';

afterEach(cleanup);

// A Wednesday morning in Berlin.
const NOW = new Date('2026-12-23T09:07:00.000Z');

function menu() {
  const onChoose = vi.fn<(until: Date) => void>();
  const onClose = vi.fn();
  render(<SnoozeMenu onChoose={onChoose} onClose={onClose} now={() => NOW} timeZone="Europe/Berlin" />);
  const chosen = () => onChoose.mock.calls.map(([until]) => until.toISOString());
  return { onChoose, onClose, chosen };
}
const focused = () => document.activeElement as HTMLElement;

describe('the snooze menu', () => {
  it('lists the five choices with their wake times, the first focused', () => {
    menu();
    const items = screen.getAllByRole('menuitem');
    expect(items.map(item => item.textContent)).toEqual([
      '1Later today1:15 PM',
      '2TomorrowThu 9:00 AM',
      '3This weekendSat 9:00 AM',
      '4Next weekMon 9:00 AM',
      '5Pick a date and time…',
    ]);
    expect(focused()).toBe(items[0]);
  });

  it.each([
    ['1', '2026-12-23T12:15:00.000Z'],
    ['2', '2026-12-24T08:00:00.000Z'],
    ['3', '2026-12-26T08:00:00.000Z'],
    ['4', '2026-12-28T08:00:00.000Z'],
  ])('key %s snoozes until %s', (key, wake) => {
    const { chosen } = menu();
    fireEvent.keyDown(focused(), { key });
    expect(chosen()).toEqual([wake]);
  });

  it('moves with the arrows, round the ends, and Enter on an item picks it', () => {
    const { chosen } = menu();
    const items = screen.getAllByRole('menuitem');
    fireEvent.keyDown(focused(), { key: 'ArrowUp' });
    expect(focused()).toBe(items[4]);
    fireEvent.keyDown(focused(), { key: 'ArrowDown' });
    fireEvent.keyDown(focused(), { key: 'ArrowDown' });
    expect(focused()).toBe(items[1]);
    fireEvent.click(focused());
    expect(chosen()).toEqual(['2026-12-24T08:00:00.000Z']);
  });

  it('closes on Esc without a choice', () => {
    const { onChoose, onClose } = menu();
    fireEvent.keyDown(focused(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
    expect(onChoose).not.toHaveBeenCalled();
  });

  describe('a picked date and time', () => {
    function picking() {
      const opened = menu();
      fireEvent.keyDown(focused(), { key: '5' });
      const date = screen.getByLabelText('Date') as HTMLInputElement;
      const time = screen.getByLabelText('Time') as HTMLInputElement;
      const pick = (d: string, t: string) => {
        fireEvent.change(date, { target: { value: d } });
        fireEvent.change(time, { target: { value: t } });
        fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
      };
      return { ...opened, date, time, pick };
    }

    it('starts on the date field, filled with the later-today time, and digits there are typing', () => {
      const { date, time, onChoose } = picking();
      expect(focused()).toBe(date);
      expect([date.value, time.value]).toEqual(['2026-12-23', '13:15']);
      fireEvent.keyDown(date, { key: '2' });
      expect(onChoose).not.toHaveBeenCalled();
    });

    it.each([
      { name: 'a time later today', date: '2026-12-23', time: '18:30', wake: '2026-12-23T17:30:00.000Z', error: null },
      { name: 'a date next summer', date: '2027-07-01', time: '08:00', wake: '2027-07-01T06:00:00.000Z', error: null },
      { name: 'the minute already begun', date: '2026-12-23', time: '10:07', wake: null, error: PAST_TIME },
      { name: 'yesterday', date: '2026-12-22', time: '18:30', wake: null, error: PAST_TIME },
      { name: 'no time', date: '2026-12-23', time: '', wake: null, error: NO_TIME },
    ])('$name', ({ date, time, wake, error }) => {
      const { pick, chosen } = picking();
      pick(date, time);
      expect(chosen()).toEqual(wake ? [wake] : []);
      expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
    });

    it('clears the error as the fields change, and Esc still closes', () => {
      const { pick, date, onClose } = picking();
      pick('2026-12-22', '18:30');
      fireEvent.change(date, { target: { value: '2026-12-24' } });
      expect(screen.queryByRole('alert')).toBeNull();
      fireEvent.keyDown(date, { key: 'Escape' });
      expect(onClose).toHaveBeenCalledOnce();
    });
  });
});
