// Which screen the page shows, recorded inside the page every time the DOM under #root changes,
// so a state that lasts only a moment (the start-up "Loading…") is still seen in order.

/** What the page shows, as a test compares it: the screen and the user row's texts. */
const SNAPSHOT = `
  const q = (id) => document.querySelector('[data-testid="' + id + '"]');
  const text = (id) => q(id)?.textContent ?? null;
  const root = document.getElementById('root');
  let screen = 'other';
  if (!root || root.childElementCount === 0) screen = 'empty';
  else if (q('onboarding')) screen = 'onboarding';
  else if (q('loading')) screen = 'loading';
  else if (q('triage-view')) screen = 'triage';
  return { screen, loadingText: text('loading'), userName: text('user-name'), initials: text('user-initials') };
`;

/**
 * Starts recording in the page that is loaded now. Call it right after the page's navigation
 * returns: the first record is what the page showed at that moment, then one per change.
 */
export async function watchScreens(app) {
  await app.driver.executeScript(`
    const snapshot = () => { ${SNAPSHOT} };
    const seen = window.__e2eScreens = [snapshot()];
    const note = () => {
      const now = snapshot();
      if (JSON.stringify(now) !== JSON.stringify(seen[seen.length - 1])) seen.push(now);
    };
    new MutationObserver(note).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  `);
}

/** Every distinct state recorded since watchScreens, in order. */
export function recordedScreens(app) {
  return app.driver.executeScript('return window.__e2eScreens;');
}

/** The state the page shows now. */
export function currentScreen(app) {
  return app.driver.executeScript(SNAPSHOT);
}
