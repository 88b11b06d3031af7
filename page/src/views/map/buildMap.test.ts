import { describe, expect, it } from 'vitest';
import type { Mention, MentionStatus } from '../../store/types';
import { buildMap } from './buildMap';

/** A mention made from its id, thread ('' for a thread id that is empty, - for none), time and status. */
function m(id: string, thread: string, time: string, status: MentionStatus = 'new', source = 'slack'): Mention {
  return {
    id,
    connectorId: source,
    source,
    author: 'Ann',
    contextTitle: '#eng',
    snippet: id,
    fullContext: id,
    url: 'https://example.test',
    urgencyBucket: 'today',
    status,
    createdAt: `2024-05-01T${time}:00.000Z`,
    updatedAt: `2024-05-01T${time}:00.000Z`,
    ...(thread === '-' ? {} : { threadId: thread }),
  };
}

const ids = (list: Mention[]) => list.map(x => x.id);

// Every list is newest first, the way the root holds it.
describe('buildMap', () => {
  it.each([
    { name: 'nothing', list: [], groups: [], standalone: [] },
    {
      name: 'only handled mentions',
      list: [m('a', 't1', '09:10', 'done'), m('b', 't1', '09:05', 'snoozed'), m('c', '-', '09:00', 'draft_ready')],
      groups: [],
      standalone: [],
    },
    {
      name: 'three of one thread, hub the earliest and the rest by time',
      list: [m('c', 't1', '09:10'), m('a', 't1', '09:00'), m('b', 't1', '09:05')],
      groups: [['a', 'b', 'c']],
      standalone: [],
    },
    {
      name: 'a thread with one new mention among handled ones',
      list: [m('a', 't1', '09:10', 'done'), m('b', 't1', '09:05'), m('c', 't1', '09:00', 'snoozed')],
      groups: [],
      standalone: ['b'],
    },
    {
      name: 'handled members left out of a group and its hub',
      list: [m('c', 't1', '09:10'), m('b', 't1', '09:05'), m('a', 't1', '09:00', 'done')],
      groups: [['b', 'c']],
      standalone: [],
    },
    {
      name: 'standalone after groups: unthreaded newest first, then lone thread members in thread order',
      list: [
        m('lone-new', 't3', '10:00'),
        m('plain-1', '-', '09:50'),
        m('g-late', 't1', '09:40'),
        m('lone-old', 't4', '09:30'),
        m('plain-2', '', '09:20'),
        m('g-early', 't1', '09:10'),
      ],
      groups: [['g-early', 'g-late']],
      standalone: ['plain-1', 'plain-2', 'lone-new', 'lone-old'],
    },
    {
      name: 'two groups, the one with the newer newest mention first',
      list: [m('b2', 'tb', '11:00'), m('a2', 'ta', '10:30'), m('b1', 'tb', '08:00'), m('a1', 'ta', '07:00')],
      groups: [
        ['b1', 'b2'],
        ['a1', 'a2'],
      ],
      standalone: [],
    },
    {
      name: 'equal times keeping their list order',
      list: [m('x', 't1', '09:00'), m('y', 't1', '09:00'), m('z', 't1', '08:00')],
      groups: [['z', 'x', 'y']],
      standalone: [],
    },
    {
      name: 'a shared thread whatever the source',
      list: [m('mail-2', 'conv', '09:30', 'new', 'outlook'), m('mail-1', 'conv', '09:00', 'new', 'outlook')],
      groups: [['mail-1', 'mail-2']],
      standalone: [],
    },
  ])('$name', ({ list, groups, standalone }) => {
    const map = buildMap(list);
    expect(map.groups.map(ids)).toEqual(groups);
    expect(ids(map.standalone)).toEqual(standalone);
  });

  it('leaves the list it was given in its order', () => {
    const list = [m('c', 't1', '09:10'), m('a', 't1', '09:00')];
    buildMap(list);
    expect(ids(list)).toEqual(['c', 'a']);
  });
});
