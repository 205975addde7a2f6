// The program's engine for the page tests: the real `tellora` (Qt WebEngine,
// Chromium 102) under Xvfb, its one page driven by playwright-core through the
// program's DevTools endpoint. harness.mjs uses it when
// QUILLMARK_PAGE_ENGINE=program; the test files stay the same.
//
//   const engine = await startEngine();
//   const { browser, context, page } = await engine.connect();  // a fresh connection
//   await engine.emulate({ timezoneId, locale, viewport });
//   await engine.close();
//
// What the connection cannot offer, and what stands in for it:
// - The program has one page and cannot make another (Target.createTarget and
//   Target.createBrowserContext are refused). Each `connect()` drops the previous
//   playwright connection and makes a new one to that page: init scripts, routes,
//   the fake clock and page listeners of the previous test go with the old
//   connection, as they would with a closed context.
// - playwright-core asks for Browser.setDownloadBehavior on connecting, which the
//   engine refuses: a small proxy between the two answers it. The proxy refuses
//   the commands that would close the program's page or the program.
// - Time zone and locale are a context's options in playwright; here one DevTools
//   session of the harness, kept for the program's life, sets them (an override
//   made by a closed connection's session lingers for seconds).
// - Requests the page makes of other origins pass the engine's request
//   interception (playwright's route) by; the harness notes them as the engine
//   announces them, and the program's unreachable proxy (startProgram) stops them.
// - Downloads: the engine reports none to playwright-core. pageHooks() (an init
//   script) tells the harness of every download link the page follows, with the
//   file's content; the harness gives the page a `download` event for it.
// - The shell puts its page scripts (bridge core, bridge API, the notification
//   and alert shims, the drag region) into every page before the page's own
//   script. pageHooks() keeps them out, so the page meets the engine as a plain
//   browser tab does, and runs the test's init scripts after the shell's ones and
//   before the page's own script (see deferredScript).
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { WebSocketServer, WebSocket } from 'ws';
import { startDisplay, makeHome, startProgram } from '../e2e/harness.mjs';

/** The program's application origin, where its page lives. */
export const PROGRAM_ORIGIN = 'tellora://app';

// Commands the engine lacks that playwright-core sends: answered by the proxy.
const ANSWERED = new Set(['Browser.setDownloadBehavior']);
// Commands that would close the program's page or the program: refused.
const REFUSED = new Set(['Browser.close', 'Target.closeTarget']);
const MAX_MESSAGE = 512 * 1024 * 1024;

/**
 * A DevTools proxy on 127.0.0.1 in front of the browser endpoint `upstreamUrl`
 * (the program's): it answers what the endpoint lacks and refuses what would
 * close the program's page. `url` is the proxy's browser endpoint.
 */
export async function startProxy(upstreamUrl) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: MAX_MESSAGE });
  await new Promise((resolve, reject) => { server.once('listening', resolve); server.once('error', reject); });
  server.on('connection', (client) => {
    const upstream = new WebSocket(upstreamUrl, { perMessageDeflate: false, maxPayload: MAX_MESSAGE });
    const waiting = [];
    upstream.on('open', () => { for (const text of waiting.splice(0)) upstream.send(text); });
    upstream.on('message', (data) => { if (client.readyState === WebSocket.OPEN) client.send(data.toString()); });
    upstream.on('close', () => client.close());
    upstream.on('error', () => client.close());
    client.on('message', (data) => {
      const text = data.toString();
      const { id, method, sessionId } = JSON.parse(text);
      const reply = (body) => client.send(JSON.stringify({ id, ...(sessionId ? { sessionId } : {}), ...body }));
      if (ANSWERED.has(method)) return reply({ result: {} });
      if (REFUSED.has(method)) {
        return reply({ error: { code: -32000, message: `${method}: the program's page stays open` } });
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else waiting.push(text);
    });
    client.on('close', () => upstream.close());
    client.on('error', () => upstream.close());
  });
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    close() {
      for (const c of server.clients) c.terminate();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Starts a display, a fresh home and the program; resolves once its page has loaded. */
export async function startEngine() {
  const display = await startDisplay();
  const home = makeHome();
  let program;
  let proxy;
  try {
    program = await startProgram({ display, home });
    // page() waits for the page (and tells of a program that ended); a loaded
    // machine (CTest runs many programs at once) can take long to start one.
    const session = await program.page();
    await session.loaded({ timeout: 120000 });
    const version = await (await fetch(`http://127.0.0.1:${program.port}/json/version`)).json();
    proxy = await startProxy(version.webSocketDebuggerUrl);
    const downloads = fs.mkdtempSync(path.join(home.root, 'downloads-'));
    let current = null;
    return {
      origin: PROGRAM_ORIGIN,
      /** The page as the program serves it, to compare with the working tree. */
      servedText: (file) => session.evaluate(`(() => {
        const request = new XMLHttpRequest();
        request.open('GET', ${JSON.stringify(file)}, false);
        request.send();
        return request.responseText;
      })()`),
      downloadsDir: downloads,
      async connect() {
        await current?.close().catch(() => {});
        // The program runs on this machine: files reach it by their paths.
        const browser = await chromium.connectOverCDP(proxy.url, { isLocal: true });
        const [context] = browser.contexts();
        const [page] = context.pages();
        current = browser;
        return { browser, context, page };
      },
      async emulate({ timezoneId, locale, viewport }) {
        await session.send('Emulation.setTimezoneOverride', { timezoneId });
        await session.send('Emulation.setLocaleOverride', { locale });
        if (viewport) {
          await session.send('Emulation.setDeviceMetricsOverride',
            { width: viewport.width, height: viewport.height, deviceScaleFactor: 0, mobile: false });
        } else {
          await session.send('Emulation.clearDeviceMetricsOverride');
        }
      },
      async close() {
        await current?.close().catch(() => {});
        await proxy.close();
        await program.stop();
        home.remove();
        await display.stop();
      },
    };
  } catch (error) {
    await proxy?.close();
    await program?.stop();
    home.remove();
    await display.stop();
    throw error;
  }
}

/**
 * Init script (run before the shell's page scripts) for the program's page:
 * hides the bridge from the shell's scripts, holds back the test's init scripts
 * until the shell's scripts have run, and reports downloads through the binding
 * named `binding`.
 */
export function pageHooks(binding) {
  const HIDDEN = ['__BRIDGE_IPC__', '__BRIDGE__'];
  // The shell's scripts leave a page alone that has these already.
  for (const name of HIDDEN) Object.defineProperty(window, name, { value: undefined, writable: true, configurable: true });
  const held = [];
  let released = false;
  const release = () => {
    released = true;
    for (const name of HIDDEN) delete window[name];
    for (const script of held.splice(0)) {
      try { script(); } catch (error) { reportError(error); }
    }
  };
  Object.defineProperty(window, Symbol.for('quillmark.harness'), {
    value: { defer: (script) => (released ? script() : held.push(script)) },
  });
  // The shell's scripts run as the document element is made; the head comes
  // after them, and before the page's first script a microtask checkpoint
  // delivers its record.
  const watch = new MutationObserver(() => {
    if (!document.head && !document.body) return;
    watch.disconnect();
    release();
  });
  watch.observe(document, { childList: true, subtree: true });

  // Downloads: the Blob behind each object address, and the links followed.
  const blobs = new Map();
  const engineCreateObjectURL = URL.createObjectURL;
  URL.createObjectURL = function createObjectURL(object) {
    const url = engineCreateObjectURL.call(URL, object);
    if (object instanceof Blob) blobs.set(url, object);
    return url;
  };
  // The link is told at once, so the test has its download event as soon as the
  // page's call returns; the content follows when it is read.
  window.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[download]') : null;
    if (!link || event.defaultPrevented) return;
    const url = link.href;
    window[binding]({ url, name: link.download || url.split('/').pop() });
    const blob = blobs.get(url);
    (blob ? blob.arrayBuffer() : Promise.resolve(new ArrayBuffer(0))).then((buffer) => {
      let text = '';
      const bytes = new Uint8Array(buffer);
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return window[binding]({ url, base64: btoa(text) });
    }, (error) => window[binding]({ url, failure: String(error) }));
  });
}

/** The init script `source` held back until the shell's page scripts have run. */
export function deferredScript(source) {
  return `window[Symbol.for('quillmark.harness')].defer(() => (0, eval)(${JSON.stringify(source)}));`;
}

/**
 * The harness's end of the page's download reports (the binding pageHooks()
 * calls): a `download` event on the page for each link, its file in `dir`.
 */
export function downloadReceiver(dir) {
  const reading = new Map();  // address -> settles the download's content
  return ({ page }, report) => {
    if (report.name !== undefined) {
      const content = new Promise((resolve) => reading.set(report.url, resolve));
      page.emit('download', new CapturedDownload(page, dir, report, content));
      return;
    }
    reading.get(report.url)?.(report);
    reading.delete(report.url);
  };
}

/** What a test sees of a download the page made in the program: the parts of playwright's Download it uses. */
class CapturedDownload {
  #page;
  #url;
  #name;
  #content;  // promise of { base64 } or { failure }
  #file;

  constructor(page, dir, { url, name }, content) {
    this.#page = page;
    this.#url = url;
    this.#name = name;
    this.#content = content;
    this.#file = path.join(fs.mkdtempSync(path.join(dir, 'd-')), 'file');
  }

  page() { return this.#page; }
  url() { return this.#url; }
  suggestedFilename() { return this.#name; }
  async failure() { return (await this.#content).failure ?? null; }
  async path() {
    await this.saveAs(this.#file);
    return this.#file;
  }
  async saveAs(to) {
    const { base64, failure } = await this.#content;
    if (failure !== undefined) throw new Error(`the download failed: ${failure}`);
    fs.writeFileSync(to, Buffer.from(base64, 'base64'));
  }
}
