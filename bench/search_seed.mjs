// Writes a database as the released version left it (the schema of its two migrations, no search
// index) holding a user name and COUNT mentions with message-sized texts, for the search benchmark.
//
//   node bench/search_seed.mjs FILE COUNT
//
// The texts are drawn from a vocabulary of common words and a long tail of rarer ones, each word's
// frequency falling with its rank as in natural text, so a prefix of one or two letters matches
// most mentions and a whole word a few. A third of the mentions come from each source; the
// statuses are spread as a year of use leaves them (most done, some snoozed, a few new), and the
// creation times cover a year. The same COUNT always gives the same file.
import BetterSqlite from 'better-sqlite3';
import { readFileSync, rmSync } from 'node:fs';

const [file, countText] = process.argv.slice(2);
const count = Number(countText);

// A small deterministic generator, so every run measures the same data.
let state = 0x9e3779b9;
const random = () => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) / 2 ** 32;
};
const pick = (list) => list[Math.floor(random() * list.length)];

const COMMON = `the a to and of in is for on that it with you this be are at as we can have will
not your from or by an if me do about please our just so all up out when can't what there been
was one get would could like know need time today tomorrow week meeting review budget report
draft update release plan team project customer invoice payment contract deadline launch design
question issue ticket bug fix deploy build test data numbers quarter quarterly forecast sales
marketing copy banner page site server database migration schedule call notes agenda follow
thanks thank help check look send share confirm approve sign document file slides deck version
feedback comments changes request access account password login sprint board story estimate
priority blocker urgent later morning afternoon friday monday tuesday wednesday thursday lunch
office travel hotel flight expense receipt order shipment delivery warehouse stock price offer
proposal client partner vendor legal policy security audit compliance risk hiring interview
candidate onboarding training workshop conference webinar newsletter campaign analytics metrics
dashboard chart table spreadsheet summary overview roadmap milestone goal target revenue cost
support incident outage alert monitoring logs backup restore network laptop screen phone app`.split(/\s+/);

// The long tail: made-up words from syllables, as names, jargon and typos add up in real mail.
const SYLLABLES = ['ka', 'lo', 'mi', 'ner', 'tas', 'vo', 'ri', 'quen', 'dal', 'po', 'sur', 'el', 'bra', 'tin',
  'os', 'gar', 'fe', 'lum', 'zi', 'hop', 'ran', 'cu', 'des', 'wy', 'mar', 'ix', 'sel', 'tor', 'pha', 'un'];
const RARE = new Set();
while (RARE.size < 12000) {
  const n = 2 + Math.floor(random() * 3);
  RARE.add(Array.from({ length: n }, () => pick(SYLLABLES)).join(''));
}
const VOCABULARY = [...COMMON, ...RARE];
// Zipf's law: the word of rank r is drawn with a weight of 1 / r.
const weights = VOCABULARY.map((_, r) => 1 / (r + 1));
const cumulative = [];
weights.reduce((sum, w, i) => (cumulative[i] = sum + w), 0);
const totalWeight = cumulative[cumulative.length - 1];
function word() {
  const x = random() * totalWeight;
  let lo = 0;
  let hi = cumulative.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cumulative[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return VOCABULARY[lo];
}
const words = (n) => Array.from({ length: n }, word).join(' ');
const sentence = () => {
  const s = words(6 + Math.floor(random() * 14));
  return s[0].toUpperCase() + s.slice(1) + pick(['.', '.', '.', '?', '!']);
};

const FIRST = ['Ann', 'Bo', 'Zoë', 'José', 'Mia', 'Liam', 'Noah', 'Emma', 'Olivia', 'Lucas', 'Chloé', 'Ravi', 'Priya',
  'Wei', 'Yuki', 'Omar', 'Fatima', 'Sven', 'Ingrid', 'Mateo', 'Sofia', 'Ethan', 'Ava', 'Jonas', 'Léa', 'Hugo', 'Nina',
  'Tomás', 'Aisha', 'Kenji', 'Marta', 'Pavel', 'Elif', 'Dario', 'Hana', 'Ivan', 'Greta', 'Felix', 'Amara', 'Björn'];
const LAST = ['Lee', 'Smith', 'Martin', 'García', 'Müller', 'Rossi', 'Kim', 'Nguyen', 'Patel', 'Cohen', 'Dubois',
  'Novak', 'Silva', 'Jensen', 'Tanaka', 'Okafor', 'Larsen', 'Costa', 'Schmidt', 'Brown', 'Wilson', 'Khan', 'Ivanova'];
const AUTHORS = Array.from({ length: 300 }, () => `${pick(FIRST)} ${pick(LAST)}`);
const CHANNELS = Array.from({ length: 60 }, () => `#${word()}-${word()}`);
const SOURCES = ['slack', 'outlook', 'jira'];
const STATUS = (x) => (x < 0.04 ? 'new' : x < 0.06 ? 'draft_ready' : x < 0.16 ? 'snoozed' : 'done');
const BUCKETS = ['overdue', 'today', 'week', 'someday'];

rmSync(file, { force: true });
const db = new BetterSqlite(file);
const migrations = new URL('../host/migrations/', import.meta.url);
for (const name of ['0001_create_core_tables.sql', '0002_add_preferences_table.sql'])
  db.exec(readFileSync(new URL(name, migrations), 'utf8'));
db.prepare("INSERT INTO preferences (key, value) VALUES ('userName', 'Bench')").run();

const insert = db.prepare(`INSERT INTO mentions (id, connector_id, source, author, context_title, snippet,
  full_context, url, due_date, urgency_bucket, draft_reply, thread_id, parent_id, status, created_at, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, NULL, ?, NULL, ?, ?, ?)`);
const yearAgo = Date.now() - 365 * 24 * 3600_000;
let chars = 0;
db.transaction(() => {
  for (let i = 0; i < count; i++) {
    const source = SOURCES[i % 3];
    const title = source === 'slack' ? pick(CHANNELS) : source === 'jira' ? `OPS-${1 + (i % 4000)} ${words(4)}` : `Re: ${words(5)}`;
    const full = Array.from({ length: 1 + Math.floor(random() * 5) }, sentence).join(' ');
    const snippet = full.length > 140 ? `${full.slice(0, 140)}…` : full;
    const at = new Date(yearAgo + (i / count) * 365 * 24 * 3600_000).toISOString();
    chars += full.length;
    insert.run(`${source}-seed-${i}`, source, source, pick(AUTHORS), title, snippet, full,
      `https://example.test/${source}/${i}`, BUCKETS[i % 4], `thread-${i % 5000}`, STATUS(random()), at, at);
  }
})();
db.close();
console.log(`seeded ${count} mentions, ${Math.round(chars / count)} characters of full text each on average`);
