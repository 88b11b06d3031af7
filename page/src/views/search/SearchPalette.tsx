// The search palette over the main layout: one field, the mentions it finds below it.
import { memo, useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { flushSync } from 'react-dom';
import { isEmptyQuery, parseQuery } from '../../search/query';
import { resultExcerpt, highlight, searchTerms, type Piece } from '../../search/highlight';
import type { SearchPage, SearchRunner } from '../../store/search';
import type { Mention } from '../../store/types';
import { errorText } from '../errorText';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';
import { localTimeZone } from '../snooze/presets';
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

/** One found mention as its row shows it. */
type ResultView = {
  mention: Mention;
  title: Piece[];
  excerpt: Piece[];
  time: string;
  status: string | null;
};

// The rows a screen of the palette holds, drawn with the answer; the rest follow a frame later,
// so a keystroke's results show without waiting for the rows below the fold. At its tallest
// (680) the palette shows nine rows of 60 and part of a tenth.
export const FIRST_ROWS = 10;

const HINT =
  'Type to search every mention. Narrow with from:name, in:slack, in:outlook, in:jira, is:new, is:snoozed or is:done.';

/**
 * The answer for one text: its mentions, how many matched in all, and each row as it shows,
 * worked out when the row is first drawn (the rows below the first screen a frame later).
 */
type Found = { text: string; mentions: Mention[]; total: number; view: (index: number) => ResultView };

function answerFor(text: string, page: SearchPage, now: Date): Found {
  const terms = searchTerms(parseQuery(text));
  const zone = localTimeZone();
  const views: ResultView[] = [];
  const view = (index: number) => {
    const mention = page.mentions[index];
    views[index] ??= {
      mention,
      title: highlight(mention.contextTitle, terms),
      excerpt: resultExcerpt(mention.snippet, mention.fullContext, terms),
      time: relativeTime(mention.createdAt, now),
      status: statusLabel(mention, now, zone),
    };
    return views[index];
  };
  return { text, mentions: page.mentions, total: page.total, view };
}

function Marked({ pieces }: { pieces: Piece[] }) {
  // Each piece is a React text child, which is a text node: the stored text is never markup.
  return (
    <>
      {pieces.map((piece, i) => (piece.matched ? <mark key={i}>{piece.text}</mark> : piece.text))}
    </>
  );
}

type ResultRowProps = {
  view: ResultView;
  index: number;
  id: string;
  active: boolean;
  onPoint: (index: number) => void;
  onPick: (index: number) => void;
};

// Typing re-renders the palette at every key; a row renders again only when it changes.
const ResultRow = memo(function ResultRow({ view, index, id, active, onPoint, onPick }: ResultRowProps) {
  return (
    <li
      id={id}
      role="option"
      aria-selected={active}
      className={active ? 'search-result search-result-active' : 'search-result'}
      data-testid="search-result"
      data-mention-id={view.mention.id}
      onMouseMove={() => onPoint(index)}
      onClick={() => onPick(index)}
    >
      <SourceBadge source={view.mention.source} size={26} radius={8} />
      <div className="search-result-body">
        <div className="search-result-heading">
          <span className="search-result-title">
            <Marked pieces={view.title} />
          </span>
          <span className="search-result-author">· {view.mention.author}</span>
          <span className="spacer" />
          {view.status && (
            <span className="search-result-status" data-testid="search-result-status">
              {view.status}
            </span>
          )}
          <span className="search-result-time">{view.time}</span>
        </div>
        <div className="search-result-snippet">
          <Marked pieces={view.excerpt} />
        </div>
      </div>
    </li>
  );
});

export function SearchPalette({ search, onOpen, onClose, now }: SearchPaletteProps) {
  const [text, setText] = useState('');
  const [answer, setAnswer] = useState<Found | null>(null);
  const [active, setActive] = useState(0);
  const [allDrawn, setAllDrawn] = useState(true);
  const [indexing, setIndexing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const resultList = useRef<HTMLUListElement>(null);
  const listId = useId();
  // Whether the list stands below its top, kept from its scroll events: asking the list itself
  // would lay the page out before the frame does.
  const scrolled = useRef(false);
  // The last answer drawn whole, and how many of its rows were drawn.
  const lastDrawn = useRef<{ answer: Found; count: number } | null>(null);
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
        // An empty field is answered at once, inside the effect of its own change, where
        // React renders anyway.
        const answered = !isEmptyQuery(query);
        try {
          const page = answered
            ? await search(query, () => mounted.current && setIndexing(true))
            : { mentions: [], total: 0 };
          if (!mounted.current) return;
          setIndexing(false);
          setError(null);
          if (wanted.current === typed) {
            // Drawn in this task, not in one queued behind the next frame: the answer of a
            // keystroke reaches the screen in the frame after it comes.
            const show = () => {
              setAnswer(answerFor(typed, page, now ?? new Date()));
              setAllDrawn(page.mentions.length <= FIRST_ROWS);
              setActive(0);
            };
            if (answered) flushSync(show);
            else show();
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
    // The field starts a search itself as it changes; this covers the text the palette opens with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);

  // The others a frame after the one that shows the first rows: drawn as soon as that frame is
  // painted, they would hold back whatever waits for it, the next keystroke's text among them.
  useEffect(() => {
    if (allDrawn) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => setAllDrawn(true));
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [allDrawn, answer]);

  // An emptied field shows nothing found at once, even while a search it no longer wants runs.
  const results = (text.trim() !== '' && answer?.mentions) || [];
  // Until the rest of an answer is drawn, the rows below the first screen stay as the last answer
  // drew them, out of sight under a list at its top: taken out with the answer and built again a
  // frame later, they cost both frames the work, and the scroll bar a change of size in each.
  const below = !allDrawn && !scrolled.current ? lastDrawn.current : null;
  const drawn = allDrawn
    ? results.length
    : Math.min(results.length, Math.max(FIRST_ROWS, below?.count ?? 0));
  const viewAt = (i: number) =>
    below !== null && i >= FIRST_ROWS && i < below.count ? below.answer.view(i) : answer!.view(i);
  useLayoutEffect(() => {
    if (allDrawn && answer) lastDrawn.current = { answer, count: drawn };
  });
  const total = answer?.total ?? 0;

  // Stable for the rows' sake; they read the results of the moment through the ref.
  const shownResults = useRef(results);
  shownResults.current = results;
  const latestOnOpen = useRef(onOpen);
  latestOnOpen.current = onOpen;
  const choose = useCallback((index: number) => {
    const mention = shownResults.current[index];
    if (mention) latestOnOpen.current(mention);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    switch (event.key) {
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        onClose();
        return;
      case 'ArrowDown':
        event.preventDefault();
        setAllDrawn(true);
        if (results.length) setActive(i => Math.min(i + 1, results.length - 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (results.length) setActive(i => Math.max(i - 1, 0));
        return;
      case 'Enter':
        event.preventDefault();
        choose(active);
        return;
      case 'Tab':
        // The field is the palette's one stop for the keyboard; focus stays in it.
        event.preventDefault();
        return;
    }
  };

  const optionId = (i: number) => `${listId}-option-${i}`;
  useEffect(() => {
    // The first row of a list at its top is in sight already.
    if (active === 0 && !scrolled.current) return;
    // Back to the first row is back to the list's very top, the space above that row with it.
    if (active === 0 && resultList.current) resultList.current.scrollTop = 0;
    else document.getElementById(optionId(active))?.scrollIntoView?.({ block: 'nearest' });
    // optionId depends only on listId, which never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, answer]);

  // What the palette shows stays as it is until the next answer replaces it: the hint until the
  // first results come, then the last results (or that there were none). A line that came and
  // went between a keystroke and its answer would cost a frame's repaint for nothing.
  let status: string | null = null;
  if (indexing) status = 'Indexing…';
  else if (error) status = null;
  else if (text.trim() === '' || !answer || answer.text.trim() === '') status = HINT;
  else if (results.length === 0) status = 'No mentions found.';

  return (
    <div className="search-layer" data-testid="search-palette" data-searched={answer?.text ?? ''} ref={layer}>
      <div className="search-scrim" onMouseDown={onClose} />
      <div className="search-shadow" />
      <div className="search-frame">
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
              onChange={event => {
                // The search starts before the keystroke renders: its answer is on its way while
                // the typed character is drawn.
                wanted.current = event.target.value;
                void runSearches();
                setText(event.target.value);
              }}
            />
          </div>
          {error && (
            <div className="search-status error-text" role="alert" data-testid="search-error">
              {error}
            </div>
          )}
          {status && (
            <div className="search-status search-empty" data-testid="search-status" aria-live="polite">
              {status}
            </div>
          )}
          <ul ref={resultList} className="search-results" id={listId} role="listbox" aria-label="Found mentions" data-testid="search-results"
            onScroll={event => {
              scrolled.current = event.currentTarget.scrollTop > 0;
            }}
          >
            {Array.from({ length: drawn }, (_, i) => (
              // Keyed by place: the next answer's rows take over these elements and only their
              // texts change, which costs far less than building new ones.
              <ResultRow
                key={i}
                view={viewAt(i)}
                index={i}
                id={optionId(i)}
                active={i === active}
                onPoint={setActive}
                onPick={choose}
              />
            ))}
          </ul>
          {total > results.length && results.length > 0 && (
            <div className="search-more" data-testid="search-more">
              {total - results.length} more — refine your search
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
