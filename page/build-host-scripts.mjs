// Builds each script the host injects into the page into one self-contained file:
//   node page/build-host-scripts.mjs OUT_DIR
// Each is injected on its own before the page's bundle runs, so each is a classic script with
// everything it needs inside it and nothing it leaves behind in the page's global scope.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const entries = path.join(path.dirname(fileURLToPath(import.meta.url)), 'src/hostScripts/entries');
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node page/build-host-scripts.mjs OUT_DIR');
  process.exit(2);
}

// The host asks for these by file name.
for (const name of ['invoke', 'notification', 'links']) {
  await build({
    configFile: false,
    root: entries,
    publicDir: false,
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: false,
      copyPublicDir: false,
      target: 'es2022',
      minify: false,
      lib: {
        entry: path.join(entries, `${name}.ts`),
        formats: ['iife'],
        // Required for the format; the entries export nothing, so no global is made.
        name: 'unused',
        fileName: () => `${name}.js`,
      },
    },
  });
}
