import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// Node's process, without pulling Node's whole type package into the page's type check.
declare const process: { env: Record<string, string | undefined> };

// The build-time settings reach the page as constants: STILLVANE_SLACK_WEB_ORIGIN as
// __SLACK_WEB_ORIGIN__, and so on for every STILLVANE_ cache variable of CMakeLists.txt. CMake
// passes each configured value in the environment; a run without CMake (the page's tests) takes
// the default written there, so the defaults are written down once.
function settingConstants(): Record<string, string> {
  const cmake = readFileSync(new URL('./CMakeLists.txt', import.meta.url), 'utf8');
  const constants: Record<string, string> = {};
  for (const [, name, fallback] of cmake.matchAll(/^\s*set\((STILLVANE_\w+)\s+"([^"]*)"\s+CACHE\s+STRING\b/gm))
    constants[`__${name.slice('STILLVANE_'.length)}__`] = JSON.stringify(process.env[name] ?? fallback);
  return constants;
}

export default defineConfig({
  root: 'page',
  base: '/',
  esbuild: { jsx: 'automatic' },
  define: settingConstants(),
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
    // On a two-core build machine the cases that render whole views take several times longer
    // than on a desk; the default five seconds leaves them too little room.
    testTimeout: 15_000,
  },
});
