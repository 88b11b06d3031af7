// Files that the fakes append to, read from a mark so a test sees only what it caused.
import { readFileSync, statSync } from 'node:fs';
import { env } from './env.mjs';
import { waitFor } from './proc.mjs';

function lines(file, fromByte) {
  return readFileSync(file).subarray(fromByte).toString('utf8').split('\n').filter(Boolean);
}

function follower(file, parse) {
  let mark = statSync(file).size;
  return {
    /** Everything appended since the last mark. */
    read: () => lines(file, mark).map(parse),
    /** Waits for at least `count` new records, returns them and moves the mark past them. */
    async next(count = 1, { timeout = 5000 } = {}) {
      const records = await waitFor(() => {
        const found = lines(file, mark);
        return found.length >= count ? found : undefined;
      }, { timeout, what: `${count} new record(s) in ${file}` });
      mark = statSync(file).size;
      return records.map(parse);
    },
  };
}

/** Notifications the fake notification server received: { app_name, summary, body, desktop_entry }. */
export const notifications = () => follower(env.notifications, JSON.parse);

/** URLs that the desktop's default URL handler was asked to open. */
export const openedUrls = () => follower(env.openedUrls, (line) => line);
