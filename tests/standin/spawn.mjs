// Starts a stand-in server of this folder as a child process; its first line of output is the
// JSON of the ports it listens on, all on 127.0.0.1.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));

/** @returns {Promise<{proc: import('node:child_process').ChildProcess, ports: any}>} */
export async function startStandIn(script, args = []) {
  const proc = spawn('node', [path.join(HERE, script), ...args], { stdio: ['pipe', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.split('\n')[0]);
    });
    proc.on('exit', () => reject(new Error(`the stand-in ${script} ended`)));
  });
  return { proc, ports: JSON.parse(line) };
}
