// Fails when two folders of the host include each other's headers, directly or round a longer
// loop, and prints each loop with one include that makes every step of it.
//   node host/tests/folder_cycles.mjs [HOST_DIR]
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const root = process.argv[2] ?? new URL('..', import.meta.url).pathname;

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|cc)$/.test(entry.name)) yield path;
  }
}

// folder -> folder it includes -> the first include seen that does it ("app/app.cc: bridge/router.h")
const edges = new Map();
const folders = new Set(
  readdirSync(root, { withFileTypes: true }).filter(e => e.isDirectory()).map(e => e.name),
);
for (const file of sources(root)) {
  const path = relative(root, file);
  const parts = path.split(sep);
  if (parts.length < 2) continue; // main.cc sits above every folder
  const from = parts[0];
  for (const [, target] of readFileSync(file, 'utf8').matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
    const to = target.split('/')[0];
    if (!target.includes('/') || to === from || !folders.has(to)) continue;
    if (!edges.has(from)) edges.set(from, new Map());
    if (!edges.get(from).has(to)) edges.get(from).set(to, `${path}: ${target}`);
  }
}

// Strongly connected components (Tarjan): every component of more than one folder is a loop.
let counter = 0;
const index = new Map(), low = new Map(), stack = [], onStack = new Set(), loops = [];
function visit(v) {
  index.set(v, counter); low.set(v, counter); counter++;
  stack.push(v); onStack.add(v);
  for (const w of edges.get(v)?.keys() ?? []) {
    if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
    else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
  }
  if (low.get(v) === index.get(v)) {
    const component = [];
    let w;
    do { w = stack.pop(); onStack.delete(w); component.push(w); } while (w !== v);
    if (component.length > 1) loops.push(new Set(component));
  }
}
for (const v of [...folders].sort()) if (!index.has(v)) visit(v);

// The shortest round trip from `start` back to itself inside `component`.
function roundTrip(component, start) {
  const seen = new Set([start]);
  const queue = [[start]];
  while (queue.length) {
    const path = queue.shift();
    for (const next of [...(edges.get(path.at(-1))?.keys() ?? [])].sort()) {
      if (!component.has(next)) continue;
      if (next === start) return [...path, start];
      if (!seen.has(next)) { seen.add(next); queue.push([...path, next]); }
    }
  }
  return [start];
}

if (loops.length === 0) {
  console.log(`no include loop between the folders of ${root}`);
} else {
  for (const component of loops) {
    console.log(`include loop among ${[...component].sort().join(', ')}:`);
    // One loop through each folder of the component, each printed once.
    const printed = new Set();
    for (const folder of [...component].sort()) {
      const trip = roundTrip(component, folder);
      const rotations = trip.slice(1).map((_, i) => [...trip.slice(i + 1), ...trip.slice(1, i + 1)].join());
      if (rotations.some(r => printed.has(r))) continue;
      printed.add(trip.slice(1).join());
      console.log(`  ${trip.join(' -> ')}`);
      for (let i = 0; i + 1 < trip.length; i++) console.log(`    ${edges.get(trip[i]).get(trip[i + 1])}`);
    }
  }
  process.exitCode = 1;
}
