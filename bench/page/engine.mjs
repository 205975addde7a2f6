// The engine a page benchmark measures in, and the engine's own tracing.
//
// By default a benchmark opens the interface document in Debian's chromium (the
// page tests' harness: loopback server, fresh profile). With
//   QUILLMARK_DEVTOOLS=http://127.0.0.1:<port>
// it measures instead inside a running program whose web view was started with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:<port>: it takes the program's first
// page at whatever origin that page has, replaces that origin's local storage
// with the benchmark's data and reloads the page, without the shell's bridge (the
// benchmarks put a stand-in in its place). Point it only at a program whose
// stored data may be lost (a scratch profile).
//
// The connection goes through the page tests' DevTools proxy, which answers
// what the Qt WebEngine endpoint lacks (program-engine.mjs).
import { chromium } from 'playwright-core';
import { pageEnv } from '../../tests/page/harness.mjs';
import { startProxy } from '../../tests/page/program-engine.mjs';

/**
 * The engine to measure in. `open({ storage })` gives a page whose local storage
 * holds exactly `storage` (key → text) when its script starts.
 */
export async function benchEngine() {
  const endpoint = process.env.QUILLMARK_DEVTOOLS;
  if (!endpoint) {
    const env = await pageEnv();
    return {
      name: `Debian chromium ${env.browser.version()}`,
      open: (options) => env.open(options),
      close: () => env.close(),
    };
  }
  const version = await (await fetch(new URL('/json/version', endpoint))).json();
  const proxy = await startProxy(version.webSocketDebuggerUrl);
  const browser = await chromium.connectOverCDP(proxy.url);
  const page = browser.contexts()[0].pages()[0];
  if (!page) throw new Error(`no page at ${endpoint}`);
  const product = await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? navigator.userAgent);
  // The benchmarks answer the page's bridge calls with a stand-in (recordingBridge),
  // as in chromium, so that a figure holds the page's own work and no round trip
  // to the program. The shell's page scripts leave a page alone that has a
  // bridge already: this one, run before them, gives the page a replaceable slot.
  await page.addInitScript(() => {
    for (const name of ['__BRIDGE_IPC__', '__BRIDGE__']) {
      Object.defineProperty(window, name, { value: undefined, writable: true, configurable: true });
    }
  });
  return {
    name: `the program's engine at ${endpoint} (${product})`,
    async open({ storage = {} } = {}) {
      await page.evaluate((items) => {
        localStorage.clear();
        for (const [key, text] of Object.entries(items)) localStorage.setItem(key, text);
      }, storage);
      await page.reload({ waitUntil: 'load' });
      return page;
    },
    async close() {
      await browser.close().catch(() => {});
      await proxy.close();
    },
  };
}

// What a trace event's own time counts as, by its name (first match wins).
const TRACE_KINDS = [
  ['style', /recalcStyle|RecalcStyle|RecalculateStyles|UpdateLayoutTree|rebuildLayoutTree|StyleEngine|ParseAuthorStyleSheet/],
  ['layout', /Layout|ShapeText|LayoutObject|IntrinsicSizes/],
  ['paint', /Paint|Composit|Layeriz|CullRect|Raster|UpdateLayer|Commit|HitTest/],
  ['script', /FunctionCall|EvaluateScript|EventDispatch|TimerFire|FireAnimationFrame|RunMicrotasks|v8|V8|GC|Scavenge|mojo message/],
];
export const TRACE_KIND_NAMES = ['script', 'style', 'layout', 'paint', 'other'];

/**
 * Runs `work` (an async function) while the engine traces the page, and gives the
 * main thread's time by kind (ms of self time: script, style, layout, paint,
 * other), the names that took most, and the thread's CPU time in ms (which
 * other processes on a busy machine do not inflate).
 */
export async function traceMainThread(page, work) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => { for (const ev of e.value) events.push(ev); });
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8', 'toplevel', 'benchmark'] },
  });
  let result;
  try {
    result = await work();
  } finally {
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach().catch(() => {});
  }
  return { result, ...summariseMainThread(events) };
}

function summariseMainThread(events) {
  const mains = new Set(events
    .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const spans = [];
  const open = new Map();
  for (const e of events) {
    if (!mains.has(`${e.pid}:${e.tid}`)) continue;
    if (e.ph === 'X') spans.push({ name: e.name, start: e.ts, end: e.ts + (e.dur || 0), cpu: e.tdur || 0 });
    else if (e.ph === 'B') { const k = `${e.pid}:${e.tid}:${e.name}`; open.set(k, [...(open.get(k) || []), e]); }
    else if (e.ph === 'E') {
      const k = `${e.pid}:${e.tid}:${e.name}`;
      const starts = open.get(k);
      if (starts && starts.length) {
        const b = starts.pop();
        spans.push({ name: e.name, start: b.ts, end: e.ts, cpu: e.tts !== undefined && b.tts !== undefined ? e.tts - b.tts : 0 });
      }
    }
  }
  spans.sort((a, b) => a.start - b.start || b.end - a.end);
  // Self time: a span's length less that of the spans nested in it.
  const stack = [];
  let cpu = 0;
  for (const s of spans) {
    while (stack.length && stack[stack.length - 1].end <= s.start) stack.pop();
    if (!stack.length) cpu += s.cpu / 1000;
    s.self = s.end - s.start;
    if (stack.length) stack[stack.length - 1].self -= s.end - s.start;
    stack.push(s);
  }
  const byKind = Object.fromEntries(TRACE_KIND_NAMES.map((k) => [k, 0]));
  const byName = new Map();
  for (const s of spans) {
    const kind = (TRACE_KINDS.find(([, re]) => re.test(s.name)) || ['other'])[0];
    byKind[kind] += s.self / 1000;
    byName.set(s.name, (byName.get(s.name) || 0) + s.self / 1000);
  }
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 6);
  return { byKind, top, cpu };
}

export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
