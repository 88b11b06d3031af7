// The sidebar's navigation icons, stroked in the item's text colour.
import type { ReactNode } from 'react';
import type { ViewName } from './viewName';

/** A cog outline with six teeth, as one closed path around the centre of the 24-unit square. */
function cogPath(): string {
  const outer = 9.5;
  const inner = 7.2;
  const point = (radius: number, degrees: number) => {
    const a = (degrees * Math.PI) / 180;
    return `${(12 + radius * Math.cos(a)).toFixed(2)} ${(12 + radius * Math.sin(a)).toFixed(2)}`;
  };
  let d = '';
  for (let tooth = 0; tooth < 6; tooth++) {
    const centre = tooth * 60 - 90;
    d += `${tooth === 0 ? 'M' : 'L'}${point(inner, centre - 17)}`;
    d += `L${point(outer, centre - 11)}L${point(outer, centre + 11)}L${point(inner, centre + 17)}`;
    d += `A${inner} ${inner} 0 0 1 ${point(inner, centre + 43)}`;
  }
  return `${d}Z`;
}

const COG = cogPath();

const SHAPES: Record<ViewName, ReactNode> = {
  triage: (
    <>
      <path d="M5.5 5h13L21 12v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-6z" />
      <path d="M3 12h4l2 4h6l2-4h4" />
    </>
  ),
  map: (
    <>
      <circle cx={6} cy={7} r={2.4} />
      <circle cx={18} cy={6} r={2.4} />
      <circle cx={12} cy={18} r={2.4} />
      <path d="M7.15 9.11L10.85 15.89M16.93 8.15L13.07 15.85" />
    </>
  ),
  settings: (
    <>
      <path d={COG} />
      <circle cx={12} cy={12} r={3} />
    </>
  ),
};

/** The square every sidebar icon is stroked in. */
function StrokedIcon({ children }: { children: ReactNode }) {
  return (
    <svg
      width={16}
      height={16}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      className="nav-icon"
    >
      {children}
    </svg>
  );
}

export function NavIcon({ view }: { view: ViewName }) {
  return <StrokedIcon>{SHAPES[view]}</StrokedIcon>;
}

/** A magnifier, for the search control above the navigation. */
export function SearchIcon() {
  return (
    <StrokedIcon>
      <circle cx={11} cy={11} r={6.5} />
      <path d="M16 16l4.5 4.5" />
    </StrokedIcon>
  );
}
