// The snooze choices for one mention: four presets and a picked date and time, keys 1 to 5.
import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { inputValues, localTimeZone, pickedInstant, snoozeUntil, SNOOZE_CHOICES, wakeText } from './presets';

type SnoozeMenuProps = {
  onChoose: (until: Date) => void;
  /** Esc, or the menu given up without a choice. */
  onClose: () => void;
  /** The clock the choices are counted from; read when the menu renders and when a time is picked. */
  now?: () => Date;
  timeZone?: string;
};

export const PAST_TIME = 'Pick a time in the future.';
export const NO_TIME = 'Enter a date and a time.';

export function SnoozeMenu({ onChoose, onClose, now = () => new Date(), timeZone = localTimeZone() }: SnoozeMenuProps) {
  const [picking, setPicking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const dateInput = useRef<HTMLInputElement>(null);
  const [initial] = useState(() => inputValues(snoozeUntil(now(), timeZone, 'later'), timeZone));
  const [date, setDate] = useState(initial.date);
  const [time, setTime] = useState(initial.time);
  const errorId = useId();
  const at = now();

  useEffect(() => {
    if (picking) dateInput.current?.focus();
    else items.current[0]?.focus();
  }, [picking]);

  const choose = (index: number) => {
    const entry = SNOOZE_CHOICES[index];
    if (!entry) return;
    if (entry.choice === 'pick') {
      setPicking(true);
      return;
    }
    onChoose(snoozeUntil(now(), timeZone, entry.choice));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      // Only the menu closes, not the drawer around it.
      event.stopPropagation();
      event.preventDefault();
      onClose();
      return;
    }
    const inField = event.target instanceof HTMLInputElement;
    if (inField || event.ctrlKey || event.altKey || event.metaKey) return;
    if (/^[1-5]$/.test(event.key)) {
      event.preventDefault();
      event.stopPropagation();
      choose(Number(event.key) - 1);
      return;
    }
    if (picking || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp')) return;
    event.preventDefault();
    const at = items.current.indexOf(document.activeElement as HTMLButtonElement);
    const count = SNOOZE_CHOICES.length;
    const next = event.key === 'ArrowDown' ? (at + 1) % count : (at - 1 + count) % count;
    items.current[next]?.focus();
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const until = pickedInstant(date, time, timeZone);
    if (until === null) setError(NO_TIME);
    else if (until.getTime() <= now().getTime()) setError(PAST_TIME);
    else onChoose(until);
  };

  return (
    <div className="snooze-menu" data-testid="snooze-menu" onKeyDown={onKeyDown}>
      {!picking ? (
        <div role="menu" aria-label="Snooze until" className="snooze-items">
          {SNOOZE_CHOICES.map(({ choice, label }, index) => (
            <button
              key={choice}
              type="button"
              role="menuitem"
              ref={element => {
                items.current[index] = element;
              }}
              className="snooze-item"
              data-testid={`snooze-${choice}`}
              aria-keyshortcuts={String(index + 1)}
              onClick={() => choose(index)}
            >
              <span className="snooze-key" aria-hidden="true">
                {index + 1}
              </span>
              <span className="snooze-label">{label}</span>
              {choice !== 'pick' && (
                <span className="snooze-when">{wakeText(snoozeUntil(at, timeZone, choice), at, timeZone, { sayTomorrow: false })}</span>
              )}
            </button>
          ))}
        </div>
      ) : (
        <form className="snooze-pick" aria-label="Pick a date and time" onSubmit={submit} noValidate>
          <label className="snooze-field">
            <span>Date</span>
            <input
              ref={dateInput}
              type="date"
              data-testid="snooze-date"
              value={date}
              min={inputValues(at, timeZone).date}
              aria-invalid={error !== null}
              aria-describedby={error !== null ? errorId : undefined}
              onChange={event => {
                setDate(event.target.value);
                setError(null);
              }}
            />
          </label>
          <label className="snooze-field">
            <span>Time</span>
            <input
              type="time"
              data-testid="snooze-time"
              value={time}
              aria-invalid={error !== null}
              aria-describedby={error !== null ? errorId : undefined}
              onChange={event => {
                setTime(event.target.value);
                setError(null);
              }}
            />
          </label>
          {error !== null && (
            <div id={errorId} role="alert" className="error-text snooze-error" data-testid="snooze-error">
              {error}
            </div>
          )}
          <div className="snooze-pick-buttons">
            <button type="button" className="snooze-cancel" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="snooze-confirm" data-testid="snooze-confirm">
              Snooze
            </button>
          </div>
        </form>
      )}
    </div>
  );
}
