// End-to-end harness: the real `tellora` program under Xvfb (and openbox
// where window moves matter), driven through its DevTools endpoint with a
// minimal CDP client.
//
//   const display = await startDisplay({ windowManager: true });
//   const home = makeHome();
//   const program = await startProgram({ display, home });
//   const page = await program.page();          // CDP session on the app page
//   await page.evaluate('document.title');
//   await program.stop();                      // SIGTERM, waits, returns the exit code
//   home.remove(); await display.stop();
//
// Every test starts what it needs and stops what it started, by process id.
// Tests run under dbus-run-session (see CMakeLists.txt), so a session bus
// exists and dies with the test.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const TELLORA = process.env.TELLORA_BIN || path.join(ROOT, 'build/src/tellora');
export const DRAG_SOURCE = process.env.TELLORA_DRAG_SOURCE || path.join(ROOT, 'build/tests/e2e/tellora_drag_source');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `check` until it returns a truthy value; throws after `timeout` ms, or
 * at once when `fatal` returns a reason (the awaited thing can no longer come).
 */
export async function waitFor(check, { timeout = 60000, interval = 50, what = 'a condition', fatal = () => null } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    const reason = fatal();
    if (reason) throw new Error(`gave up waiting for ${what}: ${reason}`);
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

function stopChild(child, signal = 'SIGTERM', timeout = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL'); } catch {} }, timeout);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    try { process.kill(child.pid, signal); } catch { clearTimeout(timer); resolve(); }
  });
}

/**
 * A virtual X display (Xvfb), optionally with openbox as window manager.
 * If either fails to come up, whatever was started is stopped before the
 * error is thrown, so a failed start never leaves a process holding the test.
 */
export async function startDisplay({ windowManager = false, size = '1280x1024x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let wm = null;
  const stop = async () => {
    await stopChild(wm);
    await stopChild(xvfb);
  };
  try {
    const number = await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.once('error', reject);
      xvfb.once('exit', (code) => reject(new Error(`Xvfb ended early (${code})`)));
    });
    const display = `:${number}`;
    if (windowManager) {
      // A machine busy with other tests can take a while to bring openbox up,
      // and now and then openbox gives up at once while the display settles:
      // it is started again, three times at most.
      for (let attempt = 1; ; attempt += 1) {
        wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, DISPLAY: display } });
        let said = '';
        wm.stderr.on('data', (chunk) => { said += chunk; });
        const ended = () => (wm.exitCode !== null || wm.signalCode !== null
          ? `openbox ended (${wm.exitCode ?? wm.signalCode}): ${said.trim()}` : null);
        try {
          await waitFor(() => {
            try {
              return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } })
                .toString().includes('window id');
            } catch { return false; }
          }, { what: 'openbox', timeout: 90000, interval: 200, fatal: ended });
          break;
        } catch (e) {
          if (attempt === 3 || !ended()) throw e;
          await sleep(500);
        }
      }
    }
    return { display, env: { DISPLAY: display }, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** A fresh HOME with its own XDG folders; `dataFolder` is the program's. */
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tellora-e2e-'));
  const dirs = {
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'home/.local/share'),
    XDG_CONFIG_HOME: path.join(root, 'home/.config'),
    XDG_CACHE_HOME: path.join(root, 'home/.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    TMPDIR: path.join(root, 'tmp'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  return {
    root,
    env: dirs,
    dataFolder: path.join(dirs.XDG_DATA_HOME, 'com.norvane.tellora'),
    remove() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}

/** A TCP port nobody listens on right now. */
export async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/** Whether something accepts connections on 127.0.0.1:port. */
export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

/**
 * Starts the real program.
 * options: display (from startDisplay), home (from makeHome), args (extra command-line
 * arguments), env (more variables), debug (default true: open the DevTools endpoint);
 * for the benchmarks' baseline, another `binary` whose page's address starts with `pageAt`.
 * Returns { child, port, stderr(), exited (promise of {code, signal}), page(), stop(signal) }.
 */
export async function startProgram({
  display, home, args = [], env = {}, debug = true, binary = TELLORA, pageAt = 'tellora://',
} = {}) {
  const port = debug ? await freePort() : null;
  const childEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? 'disabled:',
    ...(display ? display.env : {}),
    ...(home ? home.env : {}),
    ...(process.getuid && process.getuid() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
    ...(debug ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } : {}),
    // No test reaches the network: every request goes to a proxy that is not there (the
    // page's web font then falls back to the generic sans-serif font).
    QTWEBENGINE_CHROMIUM_FLAGS: '--proxy-server=http://127.0.0.1:9',
    ...env,
  };
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];
  const child = spawn(binary, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const sessions = [];
  return {
    child,
    port,
    exited,
    stderr: () => stderr,
    /** A CDP session on the program's page (waits until it is there). */
    async page() {
      const target = await waitFor(async () => {
        const res = await fetch(`http://127.0.0.1:${port}/json/list`);
        const list = await res.json();
        return list.find((t) => t.type === 'page' && t.url.startsWith(pageAt));
      }, {
        what: 'the program\'s page',
        timeout: 120000,
        fatal: () => (child.exitCode !== null || child.signalCode !== null ? `the program ended: ${stderr}` : null),
      });
      const session = await Cdp.connect(target.webSocketDebuggerUrl);
      sessions.push(session);
      return session;
    },
    /** Ends the program with `signal` (SIGTERM by default); resolves to {code, signal}. */
    async stop(signal = 'SIGTERM') {
      for (const s of sessions) s.close();
      await stopChild(child, signal);
      return exited;
    },
  };
}

/**
 * A display (with openbox if `windowManager`), a fresh home and the program started on
 * them, its page loaded: { display, home, program, page, stop() }. stop() ends all three.
 */
export async function startSession({ windowManager = false } = {}) {
  const session = { display: null, home: null, program: null, page: null };
  session.stop = async () => {
    await session.program?.stop();
    session.home?.remove();
    await session.display?.stop();
  };
  try {
    session.display = await startDisplay({ windowManager });
    session.home = makeHome();
    session.program = await startProgram({ display: session.display, home: session.home });
    session.page = await session.program.page();
    await session.page.loaded();
  } catch (e) {
    await session.stop();
    throw e;
  }
  return session;
}

/** A minimal Chrome DevTools Protocol client for one page target. */
export class Cdp {
  static async connect(url) {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const session = new Cdp(ws);
    await session.send('Runtime.enable');
    await session.send('Log.enable');
    return session;
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = new Map();
    /** Console messages and uncaught errors of the page: {type, text}. */
    this.console = [];
    ws.on('message', (data) => this.#receive(JSON.parse(data.toString())));
    ws.on('close', () => {
      for (const { reject } of this.calls.values()) reject(new Error('the DevTools connection closed'));
      this.calls.clear();
    });
    this.on('Runtime.consoleAPICalled', (p) => this.console.push({
      type: p.type, text: p.args.map((a) => a.value ?? a.description ?? '').join(' '),
    }));
    this.on('Runtime.exceptionThrown', (p) => this.console.push({
      type: 'exception', text: p.exceptionDetails.exception?.description ?? p.exceptionDetails.text,
    }));
    this.on('Log.entryAdded', (p) => this.console.push({
      type: `log-${p.entry.level}`, text: p.entry.text, url: p.entry.url,
    }));
  }

  #receive(message) {
    if (message.id !== undefined) {
      const call = this.calls.get(message.id);
      if (!call) return;
      this.calls.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const fn of this.listeners.get(message.method) ?? []) fn(message.params);
  }

  on(method, fn) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(fn);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  /** Evaluates `expression` in the page (awaiting a promise) and returns its value. */
  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) {
      const d = result.exceptionDetails;
      throw new Error(`page: ${d.exception?.description ?? d.exception?.value ?? d.text}`);
    }
    return result.result.value;
  }

  /** Settles the promise `expression` gives and reports {ok, value} or {error}. */
  async settle(expression) {
    return this.evaluate(`Promise.resolve().then(() => ${expression}).then(
      (value) => ({ ok: true, value }), (error) => ({ error: String(error) }))`);
  }

  /** Waits until the document has loaded. */
  async loaded({ timeout } = {}) {
    await waitFor(() => this.evaluate('document.readyState === "complete"'), { what: 'the page to load', timeout });
  }

  close() { this.ws.close(); }
}

/** Console errors of `page`. */
export function consoleErrors(page) {
  return page.console.filter((m) => ['error', 'exception', 'log-error'].includes(m.type));
}

/**
 * Presses `button` at (left, top) inside the window "Tellora Quillmark" and
 * drags the pointer down and to the left while holding it, in ten steps, then
 * releases it. With `untilMoved`, the pointer goes on moving (up to `timeout`
 * ms) until the window has moved: a busy machine may take a while to carry the
 * page's move request to the window manager, and only pointer motion after that
 * moves the window. Resolves to where the window was before.
 */
export async function pressAndDrag(display, { button = 1, left, top, untilMoved = false, timeout = 60000 }) {
  const x = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } });
  const start = xWindow(display);
  const to = (offset) => x('mousemove', String(start.x + left - 4 * offset), String(start.y + top + 6 * offset));
  const moved = () => {
    const now = xWindow(display);
    return now && (now.x !== start.x || now.y !== start.y);
  };
  to(0);
  x('mousedown', String(button));
  for (let offset = 1; offset <= 10; offset += 1) {
    to(offset);
    await sleep(30);
  }
  if (untilMoved) {
    // Back and forth between offsets 6 and 10 until the window follows, then
    // beyond 10, so the window ends further down-left than it ever was.
    const deadline = Date.now() + timeout;
    for (let i = 0; !moved() && Date.now() < deadline; i += 1) {
      to(10 - (i % 5));
      await sleep(30);
    }
    for (let offset = 11; offset <= 13; offset += 1) {
      to(offset);
      await sleep(30);
    }
  }
  x('mouseup', String(button));
  return start;
}

/** The program's window as the X server sees it: {mapped, x, y, width, height} or null. */
export function xWindow(display, title = 'Tellora Quillmark') {
  const env = { ...process.env, DISPLAY: display.display };
  let ids;
  try {
    ids = execFileSync('xdotool', ['search', '--name', `^${title}$`], { env }).toString().trim().split('\n');
  } catch {
    return null;
  }
  for (const id of ids.filter(Boolean)) {
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', id], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      continue;  // gone meanwhile
    }
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
    return {
      id,
      mapped: /Map State: IsViewable/.test(info),
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
    };
  }
  return null;
}
