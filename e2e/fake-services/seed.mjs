// The data the fake services start with: one Slack workspace with two threads that mention the
// user, one Outlook inbox with a conversation of unread mail, and one Atlassian site.

export const SLACK_TEAM = { id: 'T0ACME001', name: 'Acme Corp', domain: 'acme' };

/** U1 is the user who connects. Its own profile name is never shown: the app calls it "you". */
export const SLACK_SELF = 'U1';

export function slackUsers() {
  // Profiles that exercise the name fallbacks: display name, then real name, then handle.
  return [
    { id: 'U1', name: 'sam', real_name: 'Sam Rivera', display_name: 'Sam' },
    { id: 'U2', name: 'ann', real_name: 'Ann Lee', display_name: 'Ann' },
    { id: 'U3', name: 'ben.okafor', real_name: 'Ben Okafor', display_name: '' },
    { id: 'U4', name: 'cho', real_name: '', display_name: '' },
  ];
}

export function slackChannels() {
  return [
    { id: 'C024BE91L', name: 'general' },
    { id: 'C05DESIGN', name: 'design' },
  ];
}

const permalink = (channel, ts, parentTs) => {
  const base = `https://${SLACK_TEAM.domain}.slack.com/archives/${channel}/p${ts.replace('.', '')}`;
  // A reply's link names its thread; the search match itself carries no thread_ts.
  return parentTs ? `${base}?thread_ts=${parentTs}&cid=${channel}` : base;
};

/** Messages that mention U1, oldest first: a parent and a reply in each of two threads. */
export function slackMessages() {
  return [
    {
      channel: 'C024BE91L',
      user: 'U2',
      ts: '1714554000.123456',
      text: '<@U1> can you review the release notes before Friday?',
    },
    {
      channel: 'C024BE91L',
      user: 'U3',
      ts: '1714554600.000200',
      threadTs: '1714554000.123456',
      text: '<@U1> and <@U2> please look at the changelog section too',
    },
    {
      channel: 'C05DESIGN',
      user: 'U4',
      ts: '1714640400.000300',
      text: '<@U1> the new mockups are up, thoughts?',
    },
    {
      channel: 'C05DESIGN',
      user: 'U2',
      ts: '1714641000.000400',
      threadTs: '1714640400.000300',
      text: 'Following up <@U1>: <@U4> needs an answer by noon',
    },
  ];
}

/** A search match as the search API returns it. */
export function slackMatch(message, users, channels) {
  const channel = channels.find(c => c.id === message.channel);
  const user = users.find(u => u.id === message.user);
  return {
    iid: `${message.channel}-${message.ts}`,
    team: SLACK_TEAM.id,
    channel: {
      id: message.channel,
      is_channel: true,
      is_group: false,
      is_im: false,
      is_mpim: false,
      is_shared: false,
      is_org_shared: false,
      is_ext_shared: false,
      is_private: false,
      name: channel?.name ?? '',
      pending_shared: [],
      is_pending_ext_shared: false,
    },
    type: 'message',
    user: message.user,
    username: user?.name ?? message.user,
    ts: message.ts,
    text: message.text,
    permalink: permalink(message.channel, message.ts, message.threadTs),
    no_reactions: true,
  };
}

export const OUTLOOK_ACCOUNT = {
  oid: '00000000-0000-0000-66f3-3332eca7ea81',
  tid: '9188040d-6c67-4c5b-b112-36a304b66dad',
  name: 'Zoë Rivera',
  preferredUsername: 'zoe.rivera@contoso.example',
};

const CONVERSATION = 'AAQkADAwATM3ZmYAZS05ZDYzLTAwAhAAQ3BsYW5uaW5nLXEz';

const person = (name, address) => ({ emailAddress: { name, address } });

const me = () => person(OUTLOOK_ACCOUNT.name, OUTLOOK_ACCOUNT.preferredUsername);

/** A mail as Graph holds it: every property, the given ones on top. */
function mail(id, fields, conversationId = CONVERSATION) {
  return {
    id,
    createdDateTime: fields.receivedDateTime,
    lastModifiedDateTime: fields.receivedDateTime,
    changeKey: `CQAAABYAAAD${id.slice(-6)}`,
    categories: [],
    receivedDateTime: fields.receivedDateTime,
    sentDateTime: fields.receivedDateTime,
    hasAttachments: false,
    internetMessageId: `<${id.slice(-8).replace(/[^A-Za-z0-9]/g, 'x')}@contoso.example>`,
    importance: 'normal',
    parentFolderId: 'AAMkADAwATM3ZmYAZS0xMQAuAAAAAAAiQ8W967B7TKBjgx9rVEURAQAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAA=',
    conversationId,
    isReadReceiptRequested: false,
    isDraft: false,
    webLink: `https://outlook.office365.com/owa/?ItemID=${encodeURIComponent(id)}&exvsurl=1&viewmodel=ReadMessageItem`,
    inferenceClassification: 'focused',
    body: { contentType: 'html', content: `<html><body>${fields.bodyPreview}</body></html>` },
    sender: fields.from,
    toRecipients: [me()],
    ccRecipients: [],
    bccRecipients: [],
    replyTo: [],
    flag: { flagStatus: 'notFlagged' },
    ...fields,
  };
}

export function outlookMessages() {
  // Oldest first; the read one must not come back from an unread-only query.
  return [
    mail('AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZDAAA=', {
      subject: 'Q3 planning',
      from: person('Ann Lee', 'ann.lee@contoso.example'),
      bodyPreview: 'Hi Zoë, could you send your team\'s Q3 goals by Thursday?',
      receivedDateTime: '2024-05-01T07:30:00Z',
      isRead: true,
    }),
    mail('AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZEAAA=', {
      subject: 'RE: Q3 planning',
      from: person('Ben Okafor', 'ben.okafor@contoso.example'),
      bodyPreview: 'Adding the budget sheet: the numbers for hiring are in tab 2.',
      receivedDateTime: '2024-05-01T08:15:00Z',
      isRead: false,
    }),
    mail('AAMkADAwATM3ZmYAZS0xMQBGAAAD/x1AAA=', {
      subject: 'RE: Q3 planning',
      from: person('Ann Lee', 'ann.lee@contoso.example'),
      bodyPreview: 'Zoë, the goals doc needs your sign-off before the review.',
      receivedDateTime: '2024-05-01T09:05:00Z',
      isRead: false,
    }),
    mail('AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZGAAA=', {
      subject: 'RE: Q3 planning',
      from: person('', 'cho@contoso.example'),
      bodyPreview: 'Can we move the planning review to Monday?',
      receivedDateTime: '2024-05-01T10:40:00Z',
      isRead: false,
    }),
    mail('AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZHAAA=', {
      subject: 'RE: Q3 planning',
      from: person('Ann Lee', 'ann.lee@contoso.example'),
      bodyPreview: 'Monday works. Zoë, please confirm the slot.',
      receivedDateTime: '2024-05-01T11:20:00Z',
      isRead: false,
    }),
  ];
}

export const ATLASSIAN_SITES = Object.freeze({
  primary: {
    id: '1324a887-45db-1bf4-1e99-ef0ff456d421',
    url: 'https://acme.atlassian.net',
    name: 'acme',
    avatarUrl: 'https://site-admin-avatar-cdn.prod.public.atl-paas.net/avatars/240/rocket.png',
  },
  sandbox: {
    id: '8f1d6a25-7b0e-4c3a-9d5f-2e6b1a0c9d47',
    url: 'https://acme-sandbox.atlassian.net',
    name: 'acme-sandbox',
    avatarUrl: 'https://site-admin-avatar-cdn.prod.public.atl-paas.net/avatars/240/flag.png',
  },
});

// --- the benchmark's data set ----------------------------------------------------------------

const BENCH_FIRST_NAMES = ['Ada', 'Bo', 'Cyd', 'Dev', 'Eli', 'Fay', 'Gus', 'Hal', 'Ivy', 'Jo'];
const BENCH_TOPICS = [
  'the rollout plan for the billing migration',
  'the incident write-up from Tuesday night',
  'the Q3 hiring numbers in the shared sheet',
  'the copy on the new onboarding screens',
  'the load test results for the search cluster',
];

/**
 * A busier workspace and inbox for the sync benchmark: 20 messages that mention the user and,
 * among them, ten other people (two messages each, one of them naming a colleague too), all ten
 * with profiles to look up; and 20 unread mails in ten conversations, plus two read ones that an
 * unread-only query must leave out. Texts are the length of ordinary chat and mail.
 */
export function benchSeed() {
  const users = [
    { id: SLACK_SELF, name: 'sam', real_name: 'Sam Rivera', display_name: 'Sam' },
    ...BENCH_FIRST_NAMES.map((first, i) => ({
      id: `U0BENCH${String(i + 1).padStart(2, '0')}`,
      name: first.toLowerCase(),
      real_name: `${first} Example`,
      display_name: i % 3 === 2 ? '' : first,
    })),
  ];
  const others = users.slice(1);
  const channels = [
    { id: 'C024BE91L', name: 'general' },
    { id: 'C05DESIGN', name: 'design' },
    { id: 'C06RELEASE', name: 'release' },
    { id: 'C07INCIDNT', name: 'incidents' },
  ];
  const base = 1714554000;
  const slack = Array.from({ length: 20 }, (_, i) => {
    const author = others[i % others.length];
    const named = others[(i + 3) % others.length];
    const topic = BENCH_TOPICS[i % BENCH_TOPICS.length];
    const text =
      i < 10
        ? `<@${SLACK_SELF}> could you take a look at ${topic} before the review on Thursday? There are a couple of open questions left.`
        : `Following up <@${SLACK_SELF}>: <@${named.id}> needs your answer on ${topic} by noon, the rest of the list is done.`;
    return {
      channel: channels[i % channels.length].id,
      user: author.id,
      ts: `${base + i * 600}.${String(100 + i).padStart(6, '0')}`,
      text,
    };
  });
  const outlook = Array.from({ length: 22 }, (_, i) => {
    const first = BENCH_FIRST_NAMES[i % BENCH_FIRST_NAMES.length];
    const topic = BENCH_TOPICS[i % BENCH_TOPICS.length];
    const minutes = String(i * 7 % 60).padStart(2, '0');
    const hour = String(7 + Math.floor(i / 3)).padStart(2, '0');
    return mail(
      `AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAABench${String(i + 1).padStart(2, '0')}AAA=`,
      {
        subject: `${i % 2 ? 'RE: ' : ''}${topic[0].toUpperCase()}${topic.slice(1)}`,
        from: person(`${first} Example`, `${first.toLowerCase()}@contoso.example`),
        bodyPreview: `Hi Zoë, a quick note on ${topic}: could you confirm the figures and send your comments before the review on Thursday? Thanks, ${first}`,
        receivedDateTime: `2024-05-02T${hour}:${minutes}:00Z`,
        isRead: i === 4 || i === 13,
      },
      `AAQkADAwATM3ZmYAZS05ZDYzLTAwAhAAQmVuY2gt${String(i % 10).padStart(2, '0')}`,
    );
  });
  return { slackUsers: users, slackChannels: channels, slackMessages: slack, outlookMessages: outlook };
}
