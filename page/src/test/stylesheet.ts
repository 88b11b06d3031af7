// The page's own stylesheet in the test document, so that a test reads the look an element is
// drawn with (the stylesheet's rules and the element's own style) rather than the style its
// component wrote. Colours read as the theme tokens they use ("var(--accent)"): the document
// would fill in some tokens and not others, so the tokens' own rule is left out.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const STYLESHEET = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'styles.css');

function addStylesheet(): void {
  if (document.getElementById('page-stylesheet')) return;
  const element = document.createElement('style');
  element.id = 'page-stylesheet';
  element.textContent = readFileSync(STYLESHEET, 'utf8');
  document.head.append(element);
  const sheet = element.sheet!;
  for (let i = sheet.cssRules.length - 1; i >= 0; i--) {
    if ((sheet.cssRules[i] as CSSStyleRule).selectorText === ':root') sheet.deleteRule(i);
  }
}

const kebab = (property: string) => property.replace(/[A-Z]/g, letter => `-${letter.toLowerCase()}`);

/**
 * The named properties (camelCase) of the element's computed style, with the custom properties
 * the element sets itself put in: a badge drawn in `var(--badge-bg)` that sets it to
 * `var(--slack-bg)` reads `var(--slack-bg)`.
 */
export function drawn(element: Element, ...properties: string[]): Record<string, string> {
  addStylesheet();
  const style = getComputedStyle(element);
  const own = (name: string) => style.getPropertyValue(name).trim();
  return Object.fromEntries(
    properties.map(property => [
      property,
      style.getPropertyValue(kebab(property)).replace(/var\((--[\w-]+)\)/g, (whole, name: string) => own(name) || whole),
    ]),
  );
}
