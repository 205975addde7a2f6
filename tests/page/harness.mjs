// Shared set-up for the page tests, in one of two engines:
// - Debian's chromium (the default): frontend/ served from a loopback server (so
//   the page has a real origin and local storage), a fresh browser context for
//   every page;
// - the program's own engine (QUILLMARK_PAGE_ENGINE=program): the real `tellora`
//   and its one page at the application origin, served from the program's asset
//   table and driven through its DevTools endpoint (program-engine.mjs). Each
//   page a test opens is that one page, reconnected and reloaded with fresh
//   storage; the shell's page scripts are kept out of it.
// The same test files run in both. The page needs nothing but its own origin: a
// request that leaves it is aborted and fails the test file when its environment
// closes.
import http from 'node:http';
import fs from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startEngine, pageHooks, deferredScript, downloadReceiver } from './program-engine.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND_DIR = path.resolve(here, '../../frontend');

/** True when the tests run in the program's engine. */
export const IN_PROGRAM = process.env.QUILLMARK_PAGE_ENGINE === 'program';
export const ARTIFACTS_DIR = path.resolve(here, '.artifacts', IN_PROGRAM ? 'program' : '');

/**
 * The reason a test that prints the page to PDF itself cannot run here, or false.
 * Use as `test(name, { skip: PDF_UNAVAILABLE }, fn)`.
 */
export const PDF_UNAVAILABLE = IN_PROGRAM
  && 'the program\'s engine offers no PDF of the page over its DevTools connection (Page.printToPDF is missing); '
  + 'the program\'s own print path is measured by the end-to-end print tests';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.png': 'image/png',
  '.js': 'text/javascript',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-quic',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Serves frontend/ on 127.0.0.1 at a free port. */
export async function startServer(root = FRONTEND_DIR) {
  const server = http.createServer(async (req, res) => {
    try {
      const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const rel = urlPath === '/' ? 'index.html' : urlPath.replace(/^\/+/, '');
      const file = path.resolve(root, rel);
      if (!file.startsWith(root + path.sep)) throw new Error('outside root');
      const body = await fs.readFile(file);
      res.writeHead(200, { 'content-type': MIME[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { server, origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/**
 * One engine for a test file: in Debian's chromium a browser and a loopback
 * server, in the program the program itself. Call `await env.close()` in `after`:
 * it throws when any page asked for something outside the page's origin.
 *   const env = await pageEnv();
 *   const page = await env.open({ storage: { tellora_lang: 'en' } });
 *
 * env.open(options) opens index.html with fresh storage: in chromium in a fresh
 * context; in the program its one page, reloaded (a page opened before by the
 * same env is then gone).
 * options:
 *   storage   – object of localStorage items set before the page's script runs
 *   timezoneId, locale – emulation (defaults: Asia/Colombo, en-US)
 *   viewport  – defaults to the window's inner size, 1020×750
 *   init      – extra function (or string) run in the page before its own script,
 *               e.g. to install a stand-in __BRIDGE__
 *   initArg   – argument for `init`
 *   clock     – a Date/number: installs playwright's fake clock at that time before load
 *   path      – page path (default '/index.html')
 */
export async function pageEnv() {
  return IN_PROGRAM ? programEnv() : chromiumEnv();
}

// Run in the page before anything else on its first load: the storage a test asks for, and nothing else.
function freshStorage(items) {
  localStorage.clear();
  sessionStorage.clear();
  for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
}

/**
 * What every page gets in either engine before it loads: fresh storage, the
 * test's init script, the clock and the error and console records.
 * `addInitScript(script, arg)` is the engine's way to run a script before the
 * page's own.
 */
async function loadPage({ page, origin, addInitScript }, options) {
  const seeding = await addInitScript(freshStorage, options.storage ?? {});
  if (options.init) await addInitScript(options.init, options.initArg);
  if (options.clock !== undefined) await page.clock.install({ time: options.clock });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.consoleMessages = [];
  page.on('console', (m) => page.consoleMessages.push({ type: m.type(), text: m.text() }));
  page.pageErrors = errors;
  await page.goto(origin + (options.path ?? '/index.html'), { waitUntil: 'load' });
  await seeding.dispose();
  return page;
}

const outsideError = (outside, where) => new Error(`requests left ${where}: ${outside.join(', ')}`);

async function chromiumEnv() {
  const srv = await startServer();
  const browser = await launchBrowser();
  const contexts = [];
  const outside = [];

  async function open(options = {}) {
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 1020, height: 750 },
      timezoneId: options.timezoneId ?? 'Asia/Colombo',
      locale: options.locale ?? 'en-US',
      acceptDownloads: true,
    });
    contexts.push(context);
    const page = await context.newPage();
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(srv.origin + '/')) return route.continue();
      outside.push(url);
      return route.abort();
    });
    // The test's own answers for some addresses of the loopback origin:
    // [glob, handler(route)] each, before the page loads.
    for (const [glob, handler] of options.routes ?? []) await context.route(glob, handler);
    const addInitScript = (script, arg) => (typeof script === 'string'
      ? context.addInitScript({ content: script }) : context.addInitScript(script, arg));
    return loadPage({ page, origin: srv.origin, addInitScript }, options);
  }

  return {
    origin: srv.origin,
    browser,
    open,
    /** The addresses outside the loopback server that pages asked for so far. */
    outsideRequests: () => outside.slice(),
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await srv.close();
      if (outside.length > 0) throw outsideError(outside, 'the loopback server');
    },
  };
}

// The page's call that hands a download to the harness (program-engine.mjs).
const DOWNLOAD_BINDING = '__quillmarkHarnessDownload';

async function programEnv() {
  const engine = await startEngine();
  const outside = [];
  let browser = null;
  try {
    const served = await engine.servedText('index.html');
    if (served !== readFileSync(path.join(FRONTEND_DIR, 'index.html'), 'utf8')) {
      throw new Error('the program serves another index.html than frontend/ holds: build tellora again');
    }
  } catch (error) {
    await engine.close();
    throw error;
  }

  async function open(options = {}) {
    let context;
    let page;
    ({ browser, context, page } = await engine.connect());
    await engine.emulate({
      timezoneId: options.timezoneId ?? 'Asia/Colombo',
      locale: options.locale ?? 'en-US',
      viewport: options.viewport,
    });
    await context.exposeBinding(DOWNLOAD_BINDING, downloadReceiver(engine.downloadsDir));
    await context.addInitScript(pageHooks, DOWNLOAD_BINDING);
    // The engine's request interception misses what a page at the application
    // origin asks of other origins; such a request fails at the program's
    // unreachable proxy (see startProgram) and is noted as it is announced.
    context.on('request', (request) => {
      const url = request.url();
      if (!url.startsWith(engine.origin + '/') && !/^(data|blob):/.test(url)) outside.push(url);
    });
    const addInitScript = (script, arg) => context.addInitScript({
      content: deferredScript(typeof script === 'string' ? script
        : `(${script})(${arg === undefined ? 'undefined' : JSON.stringify(arg)})`),
    });
    return loadPage({ page, origin: engine.origin, addInitScript }, options);
  }

  return {
    origin: engine.origin,
    get browser() { return browser; },
    open,
    /** The addresses outside the application origin that pages asked for so far. */
    outsideRequests: () => outside.slice(),
    async close() {
      await engine.close();
      if (outside.length > 0) throw outsideError(outside, 'the application origin');
    },
  };
}

/** The text the Alert shows, or null when it is hidden. */
export async function alertText(page) {
  return page.evaluate(() => {
    const o = document.getElementById('customAlert');
    if (!o || getComputedStyle(o).display === 'none') return null;
    return document.getElementById('alertMessage').textContent;
  });
}

/** Types into a field the way a user does (input events fire). */
export async function typeInto(page, selector, text) {
  await page.fill(selector, '');
  if (text !== '') await page.type(selector, text);
}

/**
 * Init function for `open({ init: recordingBridge, initArg: config })`: installs a
 * stand-in `__BRIDGE__` whose `core.invoke(cmd, args)` records every call in
 * `window.__bridgeCalls` ({cmd, args}) and answers at once (a settled promise).
 * config (all optional; kept in `window.__bridgeConfig`, which a test may change):
 *   answers – command key → answer; defaults: is_permission_granted → true,
 *             request_permission → "granted", anything else → null
 *   fail    – list of {cmd, match?, nth?}: a call of `cmd` whose JSON arguments contain
 *             `match`, or which is the nth call (from 1) of `cmd`, is rejected with
 *             an Error naming the command
 *   hang    – list of the same form: such a call is never answered
 */
export function recordingBridge(config = {}) {
  const cfg = {
    answers: {
      'plugin:notification|is_permission_granted': true,
      'plugin:notification|request_permission': 'granted',
      ...(config.answers || {}),
    },
    fail: config.fail || [],
    hang: config.hang || [],
  };
  window.__bridgeConfig = cfg;
  window.__bridgeCalls = [];
  const counts = {};
  window.__BRIDGE__ = {
    core: {
      invoke(cmd, args) {
        const json = args === undefined ? undefined : JSON.stringify(args);
        window.__bridgeCalls.push({ cmd, args: json === undefined ? undefined : JSON.parse(json) });
        counts[cmd] = (counts[cmd] || 0) + 1;
        const c = window.__bridgeConfig;
        const hit = (f) => f.cmd === cmd
          && (f.nth === undefined || f.nth === counts[cmd])
          && (f.match === undefined || (json || '').includes(f.match));
        if ((c.hang || []).some(hit)) return new Promise(() => {});
        if (c.fail.some(hit)) return Promise.reject(new Error(`stand-in bridge: ${cmd} failed`));
        return Promise.resolve(Object.prototype.hasOwnProperty.call(c.answers, cmd) ? c.answers[cmd] : null);
      },
    },
  };
}
