// A source's square badge: its colours and its glyph.
import type { ReactNode } from 'react';
import { sourceFor } from '../../sources';
import { sourcePalette } from './palette';

type SourceBadgeProps = {
  source: string;
  size?: number;
  radius?: number;
};

function glyphFor(source: string, glyphSize: number): ReactNode {
  const svg = (children: ReactNode, extra: Record<string, string | number> = {}) => (
    <svg width={glyphSize} height={glyphSize} viewBox="0 0 24 24" aria-hidden="true" {...extra}>
      {children}
    </svg>
  );
  switch (sourceFor(source)?.glyph) {
    case 'hash':
      return svg(
        <path d="M9 3v6M9 15v6M15 3v6M15 15v6M3 9h6M15 9h6M3 15h6M15 15h6" />,
        { fill: 'none', stroke: 'currentColor', strokeWidth: 2.4, strokeLinecap: 'round' },
      );
    case 'envelope':
      return svg(
        <>
          <rect x={3} y={5} width={18} height={14} rx={2} />
          <path d="M3.5 6L12 13L20.5 6" strokeLinecap="round" />
        </>,
        { fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, strokeLinejoin: 'round' },
      );
    case 'stack':
      return svg(
        <>
          <rect x={8} y={2} width={12} height={12} rx={3} opacity={0.35} />
          <rect x={5} y={6} width={12} height={12} rx={3} opacity={0.6} />
          <rect x={2} y={10} width={12} height={12} rx={3} />
        </>,
        { fill: 'currentColor' },
      );
    default: {
      const first = Array.from(source)[0] ?? '?';
      return (
        <span aria-hidden="true" className="source-badge-letter" style={{ fontSize: glyphSize }}>
          {first.toUpperCase()}
        </span>
      );
    }
  }
}

export function SourceBadge({ source, size = 24, radius }: SourceBadgeProps) {
  const { background, foreground } = sourcePalette(source);
  return (
    <div
      role="img"
      aria-label={source}
      data-testid="source-badge"
      className="source-badge"
      style={{
        width: size,
        height: size,
        borderRadius: radius ?? 0.32 * size,
        '--badge-bg': background,
        '--badge-fg': foreground,
      }}
    >
      {glyphFor(source, 0.55 * size)}
    </div>
  );
}
