// The search palette over the main layout: one field, the mentions it finds below it.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { isEmptyQuery, parseQuery } from '../../search/query';
import { resultExcerpt, highlight, searchTerms, type Piece } from '../../search/highlight';
import type { SearchPage, SearchRunner } from '../../store/search';
import type { Mention } from '../../store/types';
import { errorText } from '../errorText';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';
import { statusLabel } from './statusLabel';

type SearchPaletteProps = {
  /** Finds the query's mentions; calls `onIndexing` when the index is still being built. */
  search: SearchRunner;
  /** Called with the chosen mention; the palette closes itself first. */
  onOpen: (mention: Mention) => void;
  /** Called when the palette closes without a choice (Esc, a click beside it). */
  onClose: () => void;
  now?: Date;
};

type Found = { text: string; page: SearchPage };

function Marked({ pieces }: { pieces: Piece[] }) {
  // Each piece is a React text child, which is a text node: the stored text is never markup.
  return (
    <>
      {pieces.map((piece, i) => (piece.matched ? <mark key={i}>{piece.text}</mark> : piece.text))}
    </>
  );
}

export function SearchPalette({ search, onOpen, onClose, now = new Date() }: SearchPaletteProps) {
  const [text, setText] = useState('');
  const [found, setFound] = useState<Found | null>(null);
  const [active, setActive] = useState(0);
  const [indexing, setIndexing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const listId = useId();
  // One search at a time: keys typed while one runs only move the text on, and the text as it
  // stands when it answers is searched next. The store never falls behind the typing.
  const running = useRef(false);
  const wanted = useRef('');
  const mounted = useRef(true);

  // Focus goes back where it was when the palette closes.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    input.current?.focus();
    mounted.current = true;
    return () => {
      mounted.current = false;
      // Unless something the palette opened has taken the focus meanwhile.
      const focused = document.activeElement;
      const ours = !focused || focused === document.body || layer.current?.contains(focused);
      if (ours && before?.isConnected) before.focus();
    };
  }, []);

  const runSearches = async () => {
    if (running.current) return;
    running.current = true;
    try {
      while (mounted.current) {
        const typed = wanted.current;
        const query = parseQuery(typed);
        try {
          const page = isEmptyQuery(query)
            ? { mentions: [], total: 0 }
            : await search(query, () => mounted.current && setIndexing(true));
          if (!mounted.current) return;
          setIndexing(false);
          setError(null);
          if (wanted.current === typed) {
            setFound({ text: typed, page });
            setActive(0);
            return;
          }
        } catch (failure) {
          if (!mounted.current) return;
          setIndexing(false);
          setError(errorText(failure, 'Search failed'));
          if (wanted.current === typed) return;
        }
      }
    } finally {
      running.current = false;
    }
  };

  useEffect(() => {
    wanted.current = text;
    void runSearches();
    // runSearches reads the text through the ref; only a change of the text starts it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);

  const results = found && found.text.trim() !== '' ? found.page.mentions : [];
  const total = found ? found.page.total : 0;
  const terms = searchTerms(parseQuery(found?.text ?? ''));

  const choose = (mention: Mention | undefined) => {
    if (!mention) return;
    onOpen(mention);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    switch (event.key) {
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        onClose();
        return;
      case 'ArrowDown':
        event.preventDefault();
        if (results.length) setActive(i => Math.min(i + 1, results.length - 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (results.length) setActive(i => Math.max(i - 1, 0));
        return;
      case 'Enter':
        event.preventDefault();
        choose(results[active]);
        return;
      case 'Tab':
        // The field is the palette's one stop for the keyboard; focus stays in it.
        event.preventDefault();
        return;
    }
  };

  const optionId = (i: number) => `${listId}-option-${i}`;
  useEffect(() => {
    document.getElementById(optionId(active))?.scrollIntoView?.({ block: 'nearest' });
    // optionId depends only on listId, which never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, found]);

  let status: string | null = null;
  if (indexing) status = 'Indexing…';
  else if (error) status = null;
  else if (text.trim() === '') status = 'Type to search every mention. Narrow with from:name, in:slack, in:outlook, in:jira, is:new, is:snoozed or is:done.';
  else if (found && found.text === text && results.length === 0) status = 'No mentions found.';

  return (
    <div className="search-layer" data-testid="search-palette" data-searched={found?.text ?? ''} ref={layer}>
      <div className="search-scrim" onMouseDown={onClose} />
      <div
        className="search-palette"
        role="dialog"
        aria-modal="true"
        aria-label="Search mentions"
        onKeyDown={onKeyDown}
      >
        <div className="search-field-row">
          <svg className="search-field-icon" width={16} height={16} viewBox="0 0 24 24" aria-hidden="true">
            <circle cx={11} cy={11} r={6.5} fill="none" stroke="currentColor" strokeWidth={2} />
            <path d="M16 16l4.5 4.5" stroke="currentColor" strokeWidth={2} strokeLinecap="round" />
          </svg>
          <input
            ref={input}
            className="search-field"
            data-testid="search-field"
            type="text"
            role="combobox"
            aria-label="Search mentions"
            aria-expanded={results.length > 0}
            aria-controls={listId}
            aria-activedescendant={results.length ? optionId(active) : undefined}
            aria-autocomplete="list"
            placeholder="Search mentions"
            spellCheck={false}
            autoComplete="off"
            value={text}
            onChange={event => setText(event.target.value)}
          />
        </div>
        {error && (
          <div className="search-status error-text" role="alert" data-testid="search-error">
            {error}
          </div>
        )}
        {status && (
          <div className="search-status" data-testid="search-status" aria-live="polite">
            {status}
          </div>
        )}
        <ul className="search-results" id={listId} role="listbox" aria-label="Found mentions" data-testid="search-results">
          {results.map((mention, i) => {
            const label = statusLabel(mention, now);
            return (
              <li
                key={mention.id}
                id={optionId(i)}
                role="option"
                aria-selected={i === active}
                className={i === active ? 'search-result search-result-active' : 'search-result'}
                data-testid="search-result"
                data-mention-id={mention.id}
                onMouseMove={() => setActive(i)}
                onClick={() => choose(mention)}
              >
                <SourceBadge source={mention.source} size={26} radius={8} />
                <div className="search-result-body">
                  <div className="search-result-heading">
                    <span className="search-result-title">
                      <Marked pieces={highlight(mention.contextTitle, terms)} />
                    </span>
                    <span className="search-result-author">· {mention.author}</span>
                    <span className="spacer" />
                    {label && (
                      <span className="search-result-status" data-testid="search-result-status">
                        {label}
                      </span>
                    )}
                    <span className="search-result-time">{relativeTime(mention.createdAt, now)}</span>
                  </div>
                  <div className="search-result-snippet">
                    <Marked pieces={resultExcerpt(mention.snippet, mention.fullContext, terms)} />
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
        {total > results.length && results.length > 0 && (
          <div className="search-more" data-testid="search-more">
            {total - results.length} more — refine your search
          </div>
        )}
      </div>
    </div>
  );
}
