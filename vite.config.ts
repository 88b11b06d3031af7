import { defineConfig } from 'vite';

// Node's process, without pulling Node's whole type package into the page's type check.
declare const process: { env: Record<string, string | undefined> };

// Build-time settings reach the page as constants; the defaults are the production values.
const setting = (name: string, fallback: string) => JSON.stringify(process.env[name] ?? fallback);

export default defineConfig({
  root: 'page',
  base: '/',
  esbuild: { jsx: 'automatic' },
  define: {
    __SLACK_WEB_ORIGIN__: setting('STILLVANE_SLACK_WEB_ORIGIN', 'https://slack.com'),
    __SLACK_API_ORIGIN__: setting('STILLVANE_SLACK_API_ORIGIN', 'https://slack.com'),
    __MS_LOGIN_ORIGIN__: setting('STILLVANE_MS_LOGIN_ORIGIN', 'https://login.microsoftonline.com'),
    __GRAPH_ORIGIN__: setting('STILLVANE_GRAPH_ORIGIN', 'https://graph.microsoft.com'),
    __ATLASSIAN_AUTH_ORIGIN__: setting('STILLVANE_ATLASSIAN_AUTH_ORIGIN', 'https://auth.atlassian.com'),
    __ATLASSIAN_API_ORIGIN__: setting('STILLVANE_ATLASSIAN_API_ORIGIN', 'https://api.atlassian.com'),
    __RELAY_URL__: setting('STILLVANE_RELAY_URL', 'https://relay.stillvane.example'),
    __SLACK_CLIENT_ID__: setting('STILLVANE_SLACK_CLIENT_ID', '00000000000000.00000000000000'),
    __MS_CLIENT_ID__: setting('STILLVANE_MS_CLIENT_ID', '00000000-0000-0000-0000-000000000000'),
    __ATLASSIAN_CLIENT_ID__: setting('STILLVANE_ATLASSIAN_CLIENT_ID', '00000000000000000000000000000000'),
    __POLL_INTERVAL_MS__: setting('STILLVANE_POLL_INTERVAL_MS', '300000'),
  },
  build: {
    outDir: '../build/page-dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // One script and one stylesheet: no split chunks, no preload helper, no inlined assets.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: { output: { manualChunks: undefined, inlineDynamicImports: true } },
    target: 'es2022',
  },
  test: {
    root: '.',
    include: ['page/src/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
  },
});
