// The brand mark: a dot inside a faint ring on an accent square.

type BrandMarkProps = { size: number; radius: number; glyph: number };

export function BrandMark({ size, radius, glyph }: BrandMarkProps) {
  return (
    <div aria-hidden="true" className="brand-mark" style={{ width: size, height: size, borderRadius: radius }}>
      <svg width={glyph} height={glyph} viewBox="0 0 24 24">
        <circle cx={12} cy={12} r={3.5} fill="white" />
        <circle cx={12} cy={12} r={8.5} fill="none" stroke="white" strokeWidth={1.6} opacity={0.5} />
      </svg>
    </div>
  );
}
