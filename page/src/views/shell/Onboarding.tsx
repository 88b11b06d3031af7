// The first-run screen that asks for the user's name.
import { useEffect, useRef, useState } from 'react';
import { classes } from '../classes';
import { BrandMark } from './BrandMark';

type OnboardingProps = {
  /** Called with the trimmed, non-empty name. */
  onSubmit: (name: string) => void;
  busy: boolean;
  error: string | null;
};

export function Onboarding({ onSubmit, busy, error }: OnboardingProps) {
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const name = text.trim();
  const ready = name !== '';

  useEffect(() => {
    input.current?.focus();
  }, []);

  const submit = () => {
    if (ready && !busy) onSubmit(name);
  };

  return (
    <main data-testid="onboarding" className="onboarding">
      <BrandMark size={44} radius={13} glyph={22} />
      <h1 className="onboarding-title">Welcome to Stillvane</h1>
      <p className="onboarding-prompt">
        What should we call you? This stays on your device — Stillvane has no account or sign-in.
      </p>
      <input
        ref={input}
        data-testid="onboarding-name"
        aria-label="Your name"
        placeholder="Your name"
        value={text}
        onChange={event => setText(event.target.value)}
        onKeyDown={event => {
          if (event.key === 'Enter') submit();
        }}
        className="onboarding-name"
      />
      <button
        type="button"
        aria-disabled={!ready || busy}
        data-testid="onboarding-continue"
        onClick={submit}
        className={classes('onboarding-continue', ready && 'onboarding-continue-ready', busy && 'onboarding-continue-busy')}
      >
        {busy ? 'Saving…' : 'Continue'}
      </button>
      {error !== null && (
        <div role="alert" data-testid="onboarding-error" className="error-text onboarding-error">
          {error}
        </div>
      )}
    </main>
  );
}
