// Shared set-up for the page tests: a loopback server for frontend/ (so the page
// has a real origin and local storage) and Debian's chromium driven by playwright-core.
// The page needs nothing but its own origin: a request that leaves the loopback
// server is aborted and fails the test file when its environment closes.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND_DIR = path.resolve(here, '../../frontend');
export const ARTIFACTS_DIR = path.resolve(here, '.artifacts');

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
 * One browser and one server for a test file. Call `await env.close()` in `after`:
 * it throws when any page asked for something outside the loopback server.
 *   const env = await pageEnv();
 *   const page = await env.open({ storage: { tellora_lang: 'en' } });
 */
export async function pageEnv() {
  const srv = await startServer();
  const browser = await launchBrowser();
  const contexts = [];
  const outside = [];

  /**
   * Opens index.html in a fresh context.
   * options:
   *   storage   – object of localStorage items set before the page's script runs
   *   timezoneId, locale – context emulation (defaults: Asia/Colombo, en-US)
   *   viewport  – defaults to the window's inner size, 1020×750
   *   init      – extra function (or string) run in the page before its own script,
   *               e.g. to install a stand-in __BRIDGE__
   *   initArg   – argument for `init`
   *   clock     – a Date/number: installs playwright's fake clock at that time before load
   *   path      – page path (default '/index.html')
   */
  async function open(options = {}) {
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 1020, height: 750 },
      timezoneId: options.timezoneId ?? 'Asia/Colombo',
      locale: options.locale ?? 'en-US',
      acceptDownloads: true,
    });
    contexts.push(context);
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(srv.origin + '/')) return route.continue();
      outside.push(url);
      return route.abort();
    });
    if (options.storage) {
      await context.addInitScript((items) => {
        if (sessionStorage.getItem('__harness_seeded')) return;
        sessionStorage.setItem('__harness_seeded', '1');
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }, options.storage);
    }
    if (options.init) {
      if (typeof options.init === 'string') await context.addInitScript({ content: options.init });
      else await context.addInitScript(options.init, options.initArg);
    }
    const page = await context.newPage();
    if (options.clock !== undefined) await page.clock.install({ time: options.clock });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    page.consoleMessages = [];
    page.on('console', (m) => page.consoleMessages.push({ type: m.type(), text: m.text() }));
    page.pageErrors = errors;
    await page.goto(srv.origin + (options.path ?? '/index.html'), { waitUntil: 'load' });
    return page;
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
      if (outside.length > 0) throw new Error(`requests left the loopback server: ${outside.join(', ')}`);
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
