import { describe, expect, it } from 'vitest';
import {
  findUserMentionIds,
  normalizeSlackPayload,
  payloadFromMatch,
  replyTargetFromPermalink,
  rewriteUserMentions,
  slackTsToIso,
  type SlackMatch,
} from './normalize';

const PERMALINK = 'https://acme.slack.com/archives/C024BE91L/p1714554000123456';
const match = (fields: SlackMatch = {}): SlackMatch => ({
  ts: '1714554000.123456',
  channel: { id: 'C024BE91L', name: 'eng' },
  username: 'ann',
  user: 'U2',
  text: 'hello',
  permalink: PERMALINK,
  ...fields,
});
const noNames = new Map<string, string>();

describe('user mentions', () => {
  const names = new Map([
    ['U1', 'you'],
    ['U2', 'Ann'],
  ]);

  it.each([
    { text: '<@U1> and <@U2> please look', out: '@you and @Ann please look' },
    { text: '<@U2> <@U2>', out: '@Ann @Ann' },
    { text: 'ping <@U3>', out: 'ping @U3' },
    { text: 'see <#C1|general> and <https://x.test|link>', out: 'see <#C1|general> and <https://x.test|link>' },
    { text: '<@u1> is not an id', out: '<@u1> is not an id' },
  ])('$text → $out', ({ text, out }) => {
    expect(rewriteUserMentions(text, names)).toBe(out);
  });

  it('collects each id once across all texts', () => {
    expect(findUserMentionIds(['<@U1> and <@U2>', 'again <@U2>, <@W3A>', 'none'])).toEqual(['U1', 'U2', 'W3A']);
  });
});

describe('payloadFromMatch', () => {
  it.each([
    { channel: { id: 'C1', name: 'eng' }, title: '#eng' },
    { channel: { id: 'C0123', name: '' }, title: 'C0123' },
    { channel: { id: 'C0123' }, title: 'C0123' },
    { channel: undefined, title: 'Slack' },
    { channel: null, title: 'Slack' },
  ])('channel $channel → $title', ({ channel, title }) => {
    expect(payloadFromMatch(match({ channel }), noNames).channelName).toBe(title);
  });

  it.each([
    { username: 'ann', user: 'U9', author: 'ann' },
    { username: undefined, user: 'U9', author: 'U9' },
    { username: '', user: 'U9', author: '' },
    { username: undefined, user: undefined, author: 'Slack user' },
  ])('username $username, user $user → $author', ({ username, user, author }) => {
    expect(payloadFromMatch(match({ username, user }), noNames).userName).toBe(author);
  });

  // Search matches carry no thread_ts; a reply inside a thread shows its parent only in the link.
  it.each([
    { name: 'its own thread_ts', thread_ts: '1714550000.000100', permalink: PERMALINK, threadTs: '1714550000.000100' },
    {
      name: 'its own thread_ts over the link',
      thread_ts: '1714550000.000100',
      permalink: `${PERMALINK}?thread_ts=1714540000.000200&cid=C024BE91L`,
      threadTs: '1714550000.000100',
    },
    {
      name: 'the link when it has none',
      thread_ts: undefined,
      permalink: `${PERMALINK}?thread_ts=1714540000.000200&cid=C024BE91L`,
      threadTs: '1714540000.000200',
    },
    { name: 'nothing for a top-level message', thread_ts: undefined, permalink: PERMALINK, threadTs: undefined },
    { name: 'nothing for a link that is not a URL', thread_ts: undefined, permalink: 'p1?thread_ts=1', threadTs: undefined },
  ])('threadTs: $name', ({ thread_ts, permalink, threadTs }) => {
    const payload = payloadFromMatch(match({ thread_ts, permalink }), noNames);
    expect(payload.threadTs).toBe(threadTs);
    expect('threadTs' in payload).toBe(threadTs !== undefined);
  });

  it('keeps ts and permalink and rewrites the text', () => {
    expect(payloadFromMatch(match({ text: 'hi <@U2>' }), new Map([['U2', 'Ann']]))).toEqual({
      ts: '1714554000.123456',
      channelName: '#eng',
      userName: 'ann',
      text: 'hi @Ann',
      permalink: PERMALINK,
    });
  });

  it('fails on a match without text', () => {
    expect(() => payloadFromMatch(match({ text: undefined }), noNames)).toThrow();
  });
});

describe('slackTsToIso', () => {
  it.each([
    { ts: '1714554000.123456', iso: '2024-05-01T09:00:00.123Z' },
    { ts: '1714554000.999999', iso: '2024-05-01T09:00:00.999Z' },
    { ts: '1714554000.5', iso: '2024-05-01T09:00:00.500Z' },
    { ts: '1714554000', iso: '2024-05-01T09:00:00.000Z' },
  ])('$ts → $iso', ({ ts, iso }) => {
    expect(slackTsToIso(ts)).toBe(iso);
  });

  it.each(['', 'abc', '1714554000.12x', '-1.5'])('rejects %j', ts => {
    expect(() => slackTsToIso(ts)).toThrow();
  });
});

describe('normalizeSlackPayload', () => {
  const payload = { ts: '1714554000.123456', channelName: '#eng', userName: 'ann', text: '@you look', permalink: PERMALINK };
  const now = new Date('2024-05-02T10:00:00.000Z');

  it('maps every field and stamps updatedAt from the clock', () => {
    expect(normalizeSlackPayload({ ...payload, threadTs: '1714550000.000100' }, now)).toEqual({
      id: 'slack-1714554000.123456',
      connectorId: 'slack',
      source: 'slack',
      author: 'ann',
      contextTitle: '#eng',
      snippet: '@you look',
      fullContext: '@you look',
      url: PERMALINK,
      urgencyBucket: 'today',
      threadId: '1714550000.000100',
      status: 'new',
      createdAt: '2024-05-01T09:00:00.123Z',
      updatedAt: '2024-05-02T10:00:00.000Z',
    });
  });

  it('leaves threadId out when the payload has no thread', () => {
    expect(normalizeSlackPayload(payload, now)).not.toHaveProperty('threadId');
  });
});

describe('replyTargetFromPermalink', () => {
  it.each([
    { link: PERMALINK, target: { channel: 'C024BE91L', ts: '1714554000.123456' } },
    {
      link: 'https://acme.slack.com/archives/G0ABC/p1714554000000100?thread_ts=1714550000.000100&cid=G0ABC',
      target: { channel: 'G0ABC', ts: '1714554000.000100' },
    },
    { link: 'https://acme.slack.com/messages/C024BE91L/p1714554000123456', target: null },
    { link: 'https://acme.slack.com/archives/c024be91l/p1714554000123456', target: null },
    { link: '', target: null },
  ])('$link', ({ link, target }) => {
    expect(replyTargetFromPermalink(link)).toEqual(target);
  });
});
