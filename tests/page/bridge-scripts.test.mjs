// The global API scripts (shell/scripts) in Chromium, with a stand-in for the shell's
// bridge core (`__BRIDGE_IPC__`) that records every command it is sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageEnv } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, '../..');
// The global API scripts in their order, as the build lists them
// (cmake/page_scripts.cmake, one "NAME KIND FILE" per line): the global API
// script first, then the plug-ins' scripts, each named after its plug-in.
const GLOBAL_API = fs.readFileSync(path.join(ROOT, 'cmake/page_scripts.cmake'), 'utf8')
  .split('set(QUILLMARK_PAGE_SCRIPTS')[1].split(')')[0].split('\n')
  .map((line) => line.replace(/#.*/, '').trim().split(/\s+/))
  .filter((words) => words.length === 3 && words[1] === 'global')
  .map(([name, , file]) => ({ name, file }));
const PLUGINS = GLOBAL_API.slice(1).map((s) => s.name);
const script = (name) => fs.readFileSync(path.join(ROOT, GLOBAL_API.find((s) => s.name === name).file), 'utf8');

// Records {cmd, args} in window.__ipcCalls; commands listed in window.__ipcRefuse are
// refused the way the shell refuses them, everything else answers null.
const STAND_IN_IPC = `
  window.__ipcCalls = [];
  window.__ipcRefuse = [];
  window.__BRIDGE_IPC__ = {
    metadata: { currentWindow: { label: 'main' } },
    invoke(cmd, args, options) {
      window.__ipcCalls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
      if (window.__ipcRefuse.includes(cmd)) return Promise.reject('Command ' + cmd + ' not allowed by ACL');
      return Promise.resolve(null);
    },
  };`;

// The page scripts the shell puts into every page, in their order.
const ALL_SCRIPTS = [STAND_IN_IPC, ...GLOBAL_API.map((s) => script(s.name))].join('\n;\n');

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

test('the page gets __BRIDGE__ with the twelve namespaces and the six plug-in namespaces', async () => {
  const page = await env.open({ init: ALL_SCRIPTS });
  const names = await page.evaluate(() => Object.keys(window.__BRIDGE__));
  assert.deepEqual(names, [
    'app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window',
    ...PLUGINS,
  ]);
  assert.deepEqual(page.pageErrors, []);
});

test('operations send the bridge commands with their arguments', async () => {
  const page = await env.open({ init: ALL_SCRIPTS });
  const cases = [
    ['__BRIDGE__.window.getCurrentWindow().minimize()', 'plugin:window|minimize', { label: 'main' }],
    ['__BRIDGE__.window.getCurrentWindow().hide()', 'plugin:window|hide', { label: 'main' }],
    ['__BRIDGE__.window.getCurrentWindow().close()', 'plugin:window|close', { label: 'main' }],
    ['__BRIDGE__.webviewWindow.getCurrentWebviewWindow().startDragging()', 'plugin:window|start_dragging',
      { label: 'main' }],
    ['__BRIDGE__.webview.getCurrentWebview().webviewSize()', 'plugin:webview|webview_size', { label: 'main' }],
    ['__BRIDGE__.core.invoke("plugin:notification|is_permission_granted")',
      'plugin:notification|is_permission_granted', {}],
    ['__BRIDGE__.notification.requestPermission()', 'plugin:notification|request_permission', {}],
    ['__BRIDGE__.notification.sendNotification({ title: "T", body: "B" })', 'plugin:notification|notify',
      { options: { title: 'T', body: 'B' } }],
    ['__BRIDGE__.notification.sendNotification("T")', 'plugin:notification|notify', { options: { title: 'T' } }],
    ['__BRIDGE__.autostart.enable()', 'plugin:autostart|enable', {}],
    ['__BRIDGE__.autostart.isEnabled()', 'plugin:autostart|is_enabled', {}],
    ['__BRIDGE__.dialog.message(42)', 'plugin:dialog|message', { message: '42' }],
    ['__BRIDGE__.dialog.confirm("Sure?")', 'plugin:dialog|confirm', { message: 'Sure?' }],
    ['__BRIDGE__.shell.open("https://example.com/")', 'plugin:shell|open', { path: 'https://example.com/' }],
    ['__BRIDGE__.fs.readTextFile("notes.txt")', 'plugin:fs|read_text_file', { path: 'notes.txt' }],
    ['__BRIDGE__.log.warn("careful")', 'plugin:log|log', { level: 4, message: 'careful' }],
    ['__BRIDGE__.path.join({ paths: ["a", "b"] })', 'plugin:path|join', { paths: ['a', 'b'] }],
    ['__BRIDGE__.menu.setText({ rid: 7, text: "x" })', 'plugin:menu|set_text', { rid: 7, text: 'x' }],
    ['__BRIDGE__.app.version()', 'plugin:app|version', {}],
    ['__BRIDGE__.event.emit("saved", 3)', 'plugin:event|emit', { event: 'saved', payload: 3 }],
    ['new __BRIDGE__.core.Resource(5).close()', 'plugin:resources|close', { rid: 5 }],
  ];
  for (const [expression, cmd, args] of cases) {
    const last = await page.evaluate(async (expr) => {
      await (0, eval)(expr);
      return window.__ipcCalls.at(-1);
    }, expression);
    assert.deepEqual(last, { cmd, args }, expression);
  }
});

test('a refused command fails the call with the refusal text', async () => {
  const page = await env.open({ init: ALL_SCRIPTS });
  const outcomes = await page.evaluate(async () => {
    window.__ipcRefuse = ['plugin:log|log', 'plugin:dialog|confirm'];
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    return [await settle(__BRIDGE__.log.info('x')), await settle(__BRIDGE__.dialog.confirm('?'))];
  });
  assert.deepEqual(outcomes, [
    { error: 'Command plugin:log|log not allowed by ACL' },
    { error: 'Command plugin:dialog|confirm not allowed by ACL' },
  ]);
});

test('plug-in namespaces cannot be replaced', async () => {
  const page = await env.open({ init: ALL_SCRIPTS });
  const results = await page.evaluate(({ plugins, again }) => {
    const out = {};
    for (const name of plugins) {
      const original = __BRIDGE__[name];
      let strictThrows = false;
      try {
        (function () { 'use strict'; __BRIDGE__[name] = {}; })();
      } catch (e) {
        strictThrows = e instanceof TypeError;
      }
      __BRIDGE__[name] = { replaced: true };  // sloppy mode: ignored
      const deleted = delete __BRIDGE__[name];
      let redefined = true;
      try { Object.defineProperty(__BRIDGE__, name, { value: {} }); } catch { redefined = false; }
      let extended = true;
      try { (function () { 'use strict'; original.extra = 1; })(); } catch { extended = false; }
      out[name] = { same: __BRIDGE__[name] === original, strictThrows, deleted, redefined, extended };
    }
    // Running the plug-in scripts again leaves the namespaces as they were.
    const before = plugins.map((n) => __BRIDGE__[n]);
    (0, eval)(again);
    out.rerunKeepsThem = plugins.every((n, i) => __BRIDGE__[n] === before[i]);
    return out;
  }, { plugins: PLUGINS, again: PLUGINS.map(script).join('\n;\n') });
  for (const name of PLUGINS) {
    assert.deepEqual(results[name],
      { same: true, strictThrows: true, deleted: false, redefined: false, extended: false }, name);
  }
  assert.equal(results.rerunKeepsThem, true);
});

test('without __BRIDGE__ the plug-in scripts do nothing', async () => {
  const init = [STAND_IN_IPC, ...PLUGINS.map(script)].join('\n;\n');
  const page = await env.open({ init });
  const state = await page.evaluate((plugins) => ({
    bridge: typeof window.__BRIDGE__,
    globals: plugins.filter((n) => Object.prototype.hasOwnProperty.call(window, n)),
    calls: window.__ipcCalls.length,
  }), PLUGINS);
  assert.deepEqual(state, { bridge: 'undefined', globals: [], calls: 0 });
  assert.deepEqual(page.pageErrors, []);
});
