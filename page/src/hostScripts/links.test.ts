import { afterEach, describe, expect, it } from 'vitest';
import type { Invoke } from './invoke';
import { addressToOpen, watchLinks, type Click } from './links';

const plain: Click = {
  button: 0,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  altKey: false,
  defaultPrevented: false,
};
const blank = (href: string) => ({ href, target: '_blank' });

describe('addressToOpen', () => {
  it.each([
    { name: 'a plain click on a new-window link', click: {}, link: blank('https://example.com/a?b=1#c'), opens: 'https://example.com/a?b=1#c' },
    { name: 'an http link', click: {}, link: blank('http://example.com'), opens: 'http://example.com/' },
    { name: 'a mailto link', click: {}, link: blank('mailto:ada@example.com'), opens: 'mailto:ada@example.com' },
    { name: 'a tel link', click: {}, link: blank('tel:+15551234567'), opens: 'tel:+15551234567' },
    { name: 'Ctrl on a same-window link', click: { ctrlKey: true }, link: { href: 'https://example.com/', target: '' }, opens: 'https://example.com/' },
    { name: 'Shift on a same-window link', click: { shiftKey: true }, link: { href: 'https://example.com/', target: '_self' }, opens: 'https://example.com/' },
    { name: 'the address as the URL reader writes it', click: {}, link: blank('HTTPS://Example.COM/a b'), opens: 'https://example.com/a%20b' },
    { name: 'a plain click on a same-window link', click: {}, link: { href: 'https://example.com/', target: '' }, opens: null },
    { name: 'a click the page has handled', click: { defaultPrevented: true }, link: blank('https://example.com/'), opens: null },
    { name: 'the middle button', click: { button: 1 }, link: blank('https://example.com/'), opens: null },
    { name: 'the secondary button', click: { button: 2 }, link: blank('https://example.com/'), opens: null },
    { name: 'Meta held', click: { metaKey: true }, link: blank('https://example.com/'), opens: null },
    { name: 'Alt held', click: { altKey: true }, link: blank('https://example.com/'), opens: null },
    { name: 'Alt with Ctrl held', click: { altKey: true, ctrlKey: true }, link: { href: 'https://example.com/', target: '' }, opens: null },
    { name: 'no link', click: {}, link: null, opens: null },
    { name: 'a link without an address', click: {}, link: blank(''), opens: null },
    { name: 'a file link', click: {}, link: blank('file:///etc/passwd'), opens: null },
    { name: 'a javascript link', click: {}, link: blank('javascript:alert(1)'), opens: null },
    { name: 'an ftp link', click: {}, link: blank('ftp://example.com/'), opens: null },
    { name: "the app's own page", click: {}, link: blank('stillvane://localhost/index.html'), opens: null },
    { name: 'an address that is no URL', click: {}, link: blank('http://['), opens: null },
  ])('$name → $opens', ({ click, link, opens }) => {
    expect(addressToOpen({ ...plain, ...click }, link)).toBe(opens);
  });
});

describe('watchLinks', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  /** A page with one link inside a watched region; records what reached the host and whether
   * the click's default was prevented by the time it left the region. */
  function page(attributes: { href?: string; target?: string }, open: Invoke = async () => null) {
    const region = document.createElement('div');
    const link = document.createElement('a');
    if (attributes.href !== undefined) link.href = attributes.href;
    if (attributes.target !== undefined) link.target = attributes.target;
    const label = document.createElement('span');
    label.textContent = 'outside link';
    link.append(label);
    region.append(link);
    document.body.append(region);

    const opened: unknown[] = [];
    watchLinks(region, (cmd, args) => {
      opened.push({ cmd, args });
      return open(cmd, args);
    });
    const prevented: boolean[] = [];
    // Past the region: note what the watcher did, then keep jsdom from following the link.
    const note = (event: Event) => {
      prevented.push(event.defaultPrevented);
      event.preventDefault();
    };
    document.addEventListener('click', note);
    const click = (on: EventTarget, init: MouseEventInit = {}) =>
      on.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    return {
      link,
      label,
      opened,
      prevented,
      click,
      done: () => document.removeEventListener('click', note),
    };
  }

  it.each([
    { name: 'a new-window link', attrs: { href: 'https://example.com/docs', target: '_blank' }, init: {}, opens: 'https://example.com/docs' },
    { name: 'a link clicked with Ctrl', attrs: { href: 'mailto:ada@example.com' }, init: { ctrlKey: true }, opens: 'mailto:ada@example.com' },
    { name: 'a same-window link', attrs: { href: 'https://example.com/docs' }, init: {}, opens: null },
    { name: 'a file link', attrs: { href: 'file:///etc/passwd', target: '_blank' }, init: {}, opens: null },
    { name: 'a middle click', attrs: { href: 'https://example.com/docs', target: '_blank' }, init: { button: 1 }, opens: null },
    { name: 'a link without an address', attrs: { target: '_blank' }, init: {}, opens: null },
  ])('$name: the default is prevented only when the opener takes it', ({ attrs, init, opens }) => {
    const p = page(attrs);
    p.click(p.label, init);
    p.done();
    expect(p.opened).toEqual(opens === null ? [] : [{ cmd: 'plugin:opener|open_url', args: { url: opens } }]);
    expect(p.prevented).toEqual([opens !== null]);
  });

  it('leaves a click the page has already handled alone', () => {
    const p = page({ href: 'https://example.com/docs', target: '_blank' });
    p.link.addEventListener('click', (event) => event.preventDefault());
    p.click(p.link);
    p.done();
    expect(p.opened).toEqual([]);
  });

  it('keeps a refusal from the host away from the page', async () => {
    const p = page({ href: 'https://example.com/docs', target: '_blank' }, () =>
      Promise.reject(new Error('Not allowed to open url https://example.com/docs')),
    );
    p.click(p.link);
    p.done();
    expect(p.prevented).toEqual([true]);
    // An unhandled rejection here would fail the run.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
