// Stand-ins on the test's session bus (each e2e file runs under its own
// dbus-run-session): python3-dbusmock as the desktop's notification daemon
// and as a notification area's StatusNotifierWatcher, and a small D-Bus
// client (dbus_probe.py) to drive and read them.
//
//   const daemon = await startNotificationDaemon();       // or ({capabilities: 'body'})
//   const host = await startTrayHost();
//   host.items()                     // bus names of the icons registered since clear()
//   daemon.notifications()           // [{appName, replacesId, icon, summary, body, actions, hints, timeout}]
//   probe('activate', item)          // see dbus_probe.py
//   await daemon.stop(); await host.stop();
//
// dbusmock runs on Debian's own python3, the one its package is built for.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SYSTEM_PYTHON = '/usr/bin/python3';
const PROBE = path.join(here, 'dbus_probe.py');

/** Runs one dbus_probe.py command and returns its JSON answer. */
export function probe(...args) {
  return JSON.parse(execFileSync(SYSTEM_PYTHON, [PROBE, ...args.map(String)], { stdio: ['ignore', 'pipe', 'pipe'] }).toString());
}

async function startMock(args, busName, objectPath) {
  const child = spawn(SYSTEM_PYTHON, ['-m', 'dbusmock', '--session', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`dbusmock ended: ${stderr}`);
    return probe('has-name', busName);
  }, { what: `${busName} on the session bus` });
  return {
    calls: () => probe('calls', busName, objectPath),
    clear: () => probe('clear', busName, objectPath),
    async stop() {
      if (child.exitCode === null) {
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
      await waitFor(() => !probe('has-name', busName), { what: `${busName} to leave the bus` });
    },
  };
}

/**
 * The desktop's notification daemon; it records every Notify call.
 * capabilities: what it says it can do (a blank-separated list; default: the
 * mock's own, "body-markup" among them).
 */
export async function startNotificationDaemon({ capabilities } = {}) {
  const parameters = capabilities ? ['-p', JSON.stringify({ capabilities })] : [];
  const mock = await startMock(['-t', 'notification_daemon', ...parameters], 'org.freedesktop.Notifications',
    '/org/freedesktop/Notifications');
  return {
    ...mock,
    notifications: () => mock.calls().filter(([method]) => method === 'Notify').map(([, a]) => ({
      appName: a[0], replacesId: a[1], icon: a[2], summary: a[3], body: a[4], actions: a[5], hints: a[6], timeout: a[7],
    })),
  };
}

/** A notification area's watcher: items register with it; a host is there. */
export async function startTrayHost() {
  const mock = await startMock(['-t', path.join(here, 'sni_watcher.py')], 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher');
  return {
    ...mock,
    items: () => mock.calls().filter(([method]) => method === 'RegisterStatusNotifierItem').map(([, a]) => a[0]),
  };
}

/** The item's menu entries by label: {"Show Tellora": id, ...}. */
export function menuEntries(item) {
  return Object.fromEntries(probe('menu', item).map((e) => [e.label, e.id]));
}
