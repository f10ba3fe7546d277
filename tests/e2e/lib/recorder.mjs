// A desktop of the test's own for the openers: a default application for every scheme and type
// they may hand over, which only writes what it was given to a log. Pass `env` to the launch.
import fs from 'node:fs';
import path from 'node:path';

const TYPES = [
  'x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'x-scheme-handler/file',
  'x-scheme-handler/ftp', 'x-scheme-handler/javascript', 'text/plain', 'text/markdown', 'inode/directory',
  'application/octet-stream', 'image/png',
];

/** Installs the recorder under `home`; `log` is the file each opened address is appended to,
 * NUL-terminated, so an address holding a line break still reads back as one. */
export function installRecorder(home) {
  const log = path.join(home, 'opened.log');
  const script = path.join(home, 'record.sh');
  fs.writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\0' "$a" >> '${log}'; done\n`, { mode: 0o755 });
  const data = path.join(home, 'data');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(data, 'applications', 'mirelo-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %U\nMimeType=${TYPES.join(';')};\n`);
  const defaults = '[Default Applications]\n' + TYPES.map((t) => `${t}=mirelo-recorder.desktop\n`).join('');
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'), defaults);
  fs.writeFileSync(path.join(data, 'applications', 'mimeapps.list'), defaults);
  return {
    log,
    env: { XDG_DATA_HOME: data, GIO_USE_PORTALS: '0' },
    lines: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\0').filter(Boolean) : []),
  };
}
