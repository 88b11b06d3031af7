// The first-run screen that asks for the user's name.
import { useEffect, useRef, useState } from 'react';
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
    <main
      data-testid="onboarding"
      style={{
        minHeight: '100vh',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 18,
        padding: 40,
        textAlign: 'center',
      }}
    >
      <BrandMark size={44} radius={13} glyph={22} />
      <h1 style={{ margin: 0, fontSize: 20, fontWeight: 600 }}>Welcome to Stillvane</h1>
      <p style={{ margin: 0, fontSize: 13.5, color: 'var(--ink-muted)', maxWidth: 320 }}>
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
        style={{
          fontSize: 14,
          width: 260,
          textAlign: 'center',
          padding: '10px 14px',
          borderRadius: 9,
          border: '1px solid var(--card-border)',
          fontFamily: 'inherit',
          color: 'inherit',
        }}
      />
      <div
        role="button"
        aria-disabled={!ready || busy}
        data-testid="onboarding-continue"
        onClick={submit}
        style={{
          fontSize: 13.5,
          fontWeight: 600,
          padding: '10px 22px',
          borderRadius: 9,
          background: ready ? 'var(--accent)' : 'var(--someday-bg)',
          color: ready ? 'white' : 'var(--ink-muted)',
          cursor: ready && !busy ? 'pointer' : 'default',
          opacity: busy ? 0.7 : 1,
          userSelect: 'none',
        }}
      >
        {busy ? 'Saving…' : 'Continue'}
      </div>
      {error !== null && (
        <div role="alert" data-testid="onboarding-error" style={{ fontSize: 12.5, color: 'var(--overdue)', maxWidth: 320 }}>
          {error}
        </div>
      )}
    </main>
  );
}
