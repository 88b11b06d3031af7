// The page's map of host commands (page/src/store/invokeHost.ts) against the host's command
// tables: fails when a command exists on one side only or when the two name different answers.
//   node host/tests/command_map.mjs PRINT_COMMANDS_BINARY [REPO_ROOT]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [printer, root = new URL('../..', import.meta.url).pathname] = process.argv.slice(2);
const host = JSON.parse(execFileSync(printer, { encoding: 'utf8' }));

// The map is TypeScript; esbuild (the page build's own) strips the types.
const { transformSync } = createRequire(join(root, 'package.json'))('esbuild');
const source = readFileSync(join(root, 'page/src/store/invokeHost.ts'), 'utf8');
const { code } = transformSync(source, { loader: 'ts', format: 'esm' });
const { hostCommands } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);

const faults = [];
for (const name of Object.keys(host).sort()) {
  if (!(name in hostCommands)) faults.push(`${name}: registered by the host, missing from the page's map`);
  else if (hostCommands[name].answer !== host[name].answer)
    faults.push(`${name}: the host answers ${host[name].answer}, the page's map says ${hostCommands[name].answer}`);
}
for (const name of Object.keys(hostCommands).sort())
  if (!(name in host)) faults.push(`${name}: in the page's map, not registered by the host`);

if (faults.length) {
  for (const fault of faults) console.log(fault);
  process.exitCode = 1;
} else {
  console.log(`${Object.keys(host).length} commands agree`);
}
