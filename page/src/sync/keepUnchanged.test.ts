import { describe, expect, it } from 'vitest';
import { mentionFixture } from '../test/fakeServices';
import { keepUnchanged, sameFields } from './keepUnchanged';

const byId = (m: { id: string }) => m.id;
const copies = <T extends object>(list: T[]) => list.map(item => ({ ...item }));

describe('keepUnchanged', () => {
  const a = mentionFixture({ id: 'a' });
  const b = mentionFixture({ id: 'b', dueDate: 'Fri' });
  const c = mentionFixture({ id: 'c' });

  it('gives back the list already held when a re-read holds the same mentions in the same order', () => {
    const held = [a, b, c];
    expect(keepUnchanged(held, copies(held), byId)).toBe(held);
  });

  it('keeps the objects of unchanged mentions and takes the new object of a changed one', () => {
    const held = [a, b, c];
    const reread = copies(held);
    reread[1] = { ...reread[1], status: 'snoozed' };
    const merged = keepUnchanged(held, reread, byId);
    expect(merged).not.toBe(held);
    expect(merged[0]).toBe(a);
    expect(merged[1]).toBe(reread[1]);
    expect(merged[2]).toBe(c);
  });

  it('follows the new order, a new mention and a removed one', () => {
    const held = [a, b, c];
    const d = mentionFixture({ id: 'd' });
    const merged = keepUnchanged(held, [d, ...copies([c, a])], byId);
    expect(merged).toEqual([d, c, a]);
    expect(merged[0]).toBe(d);
    expect(merged[1]).toBe(c);
    expect(merged[2]).toBe(a);
  });

  it('keeps every held object when a re-read holds one more mention at the top', () => {
    const held = [a, b, c];
    const d = mentionFixture({ id: 'd' });
    const merged = keepUnchanged(held, [d, ...copies(held)], byId);
    expect(merged).toHaveLength(4);
    expect(merged[0]).toBe(d);
    held.forEach((item, i) => expect(merged[i + 1]).toBe(item));
  });

  it('takes the new object when two mentions trade places and one of them changed', () => {
    const held = [a, b];
    const changedA = { ...a, snippet: 'edited' };
    const merged = keepUnchanged(held, [{ ...b }, changedA], byId);
    expect(merged[0]).toBe(b);
    expect(merged[1]).toBe(changedA);
  });

  it('treats a field that appears or goes away as a change', () => {
    const withoutDue = { ...b };
    delete withoutDue.dueDate;
    expect(keepUnchanged([b], [withoutDue], byId)[0]).toBe(withoutDue);
    expect(keepUnchanged([withoutDue], [{ ...b }], byId)[0]).not.toBe(withoutDue);
  });

  it('gives back the list already held when both are empty, and the new one otherwise', () => {
    const empty: typeof a[] = [];
    expect(keepUnchanged(empty, [], byId)).toBe(empty);
    const reread = copies([a]);
    expect(keepUnchanged(empty, reread, byId)).toEqual([a]);
    expect(keepUnchanged([a], [], byId)).toEqual([]);
  });
});

describe('sameFields', () => {
  it('compares every field, a missing one included', () => {
    expect(sameFields({ x: 1, y: 'a' }, { y: 'a', x: 1 })).toBe(true);
    expect(sameFields({ x: 1 }, { x: 2 })).toBe(false);
    expect(sameFields({ x: 1 }, { x: 1, y: undefined })).toBe(false);
    expect(sameFields({ x: undefined }, { y: undefined })).toBe(false);
    expect(sameFields({ x: 1, y: undefined }, { x: 1 })).toBe(false);
    expect(sameFields({ x: 1, y: 2 }, { y: 2, x: 1, z: 3 })).toBe(false);
    expect(sameFields({}, {})).toBe(true);
  });
});
