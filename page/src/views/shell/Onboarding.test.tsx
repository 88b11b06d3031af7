import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawn } from '../../test/stylesheet';
import { Onboarding } from './Onboarding';

afterEach(cleanup);

const input = () => screen.getByTestId('onboarding-name') as HTMLInputElement;
const continueControl = () => screen.getByTestId('onboarding-continue');

function setup(props: { busy?: boolean; error?: string | null } = {}) {
  const onSubmit = vi.fn();
  render(<Onboarding onSubmit={onSubmit} busy={props.busy ?? false} error={props.error ?? null} />);
  return onSubmit;
}

const submitBy = {
  Enter: () => fireEvent.keyDown(input(), { key: 'Enter' }),
  click: () => fireEvent.click(continueControl()),
};

describe('Onboarding', () => {
  it('takes the keyboard focus on the name input', () => {
    setup();
    expect(document.activeElement).toBe(input());
  });

  it.each(Object.keys(submitBy) as (keyof typeof submitBy)[])('hands over the trimmed name on %s', way => {
    const onSubmit = setup();
    fireEvent.change(input(), { target: { value: '  Ana María  ' } });
    submitBy[way]();
    expect(onSubmit).toHaveBeenCalledExactlyOnceWith('Ana María');
  });

  it.each(Object.keys(submitBy) as (keyof typeof submitBy)[])(
    'does nothing on %s with only spaces typed, and keeps Continue grey',
    way => {
      const onSubmit = setup();
      fireEvent.change(input(), { target: { value: '    ' } });
      submitBy[way]();
      expect(onSubmit).not.toHaveBeenCalled();
      expect(drawn(continueControl(), 'background', 'color', 'cursor')).toEqual({
        background: 'var(--someday-bg)',
        color: 'var(--ink-muted)',
        cursor: 'default',
      });
    },
  );

  it('lights Continue once a name is typed', () => {
    setup();
    fireEvent.change(input(), { target: { value: 'Ana' } });
    expect(drawn(continueControl(), 'background', 'color', 'cursor')).toEqual({
      background: 'var(--accent)',
      color: 'rgb(255, 255, 255)',
      cursor: 'pointer',
    });
  });

  it.each(Object.keys(submitBy) as (keyof typeof submitBy)[])('ignores %s while saving', way => {
    const onSubmit = setup({ busy: true });
    fireEvent.change(input(), { target: { value: 'Ana' } });
    submitBy[way]();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(continueControl().textContent).toBe('Saving…');
    expect(drawn(continueControl(), 'opacity', 'cursor')).toEqual({ opacity: '0.7', cursor: 'default' });
  });

  it.each([
    { error: null, shown: null },
    { error: 'database is locked', shown: 'database is locked' },
  ])('shows the error line $shown', ({ error, shown }) => {
    setup({ error });
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(shown);
  });
});
