// Inline styles may set custom properties: a colour chosen at run time reaches the stylesheet as
// one, and the stylesheet decides where it is drawn.
import 'react';

declare module 'react' {
  interface CSSProperties {
    [property: `--${string}`]: string | undefined;
  }
}
