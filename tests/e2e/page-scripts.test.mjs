// The shell's own page scripts (shell/scripts) in Chromium, on the interface
// document, with recording stand-ins for what the shell provides: the
// QWebChannel transport for the bridge core, __BRIDGE_IPC__ for the others.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageEnv } from '../page/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const script = (name) => fs.readFileSync(path.resolve(here, '../../shell/scripts', `${name}.js`), 'utf8');
const CONFIG = { invokeKey: 'k3Y.0123456789abcdef', os: 'linux', scheme: 'tellora', windowLabel: 'main',
  webviewLabel: 'main' };
const bridgeCore = script('bridge-core').replace('__QUILLMARK_BRIDGE_CONFIG__', JSON.stringify(CONFIG));

// A stand-in for qwebchannel.js and qt.webChannelTransport. The channel
// becomes ready when the test calls window.__channelReady() (at once when
// window.__channelAtOnce is set); posted requests land in window.__posted; the
// test answers through window.__answer(message).
const STAND_IN_CHANNEL = `
  window.__posted = [];
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = class {
    constructor(transport, ready) {
      const bridge = {
        post(text) { window.__posted.push(JSON.parse(text)); },
        message: { connect(fn) { window.__answer = (m) => fn(JSON.stringify(m)); } },
      };
      this.objects = { bridge };
      window.__channelReady = () => ready(this);
      if (window.__channelAtOnce) ready(this);
    }
  };`;

// A stand-in __BRIDGE_IPC__ that records {cmd, args} in window.__calls and
// answers from window.__answers (a command -> value map); a command listed in
// window.__refuse is refused with the shell's refusal text.
const STAND_IN_IPC = `
  window.__calls = [];
  window.__answers = { 'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted' };
  window.__refuse = [];
  window.__BRIDGE_IPC__ = {
    metadata: { currentWindow: { label: 'main' } },
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      if (window.__refuse.includes(cmd)) return Promise.reject('Command ' + cmd + ' not allowed by ACL');
      return Promise.resolve(cmd in window.__answers ? window.__answers[cmd] : null);
    },
  };`;

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

test('bridge core: calls made before the transport is ready are sent in order once it is', async () => {
  const page = await env.open({ init: [STAND_IN_CHANNEL, bridgeCore].join('\n;\n') });
  const posted = await page.evaluate(async () => {
    const calls = [
      window.__BRIDGE_IPC__.invoke('plugin:app|name'),
      window.__BRIDGE_IPC__.invoke('plugin:window|hide', { label: 'main' }),
      window.__BRIDGE_IPC__.invoke('plugin:window|close', { label: 'main' }),
    ];
    const before = window.__posted.length;
    window.__channelReady();
    for (const request of window.__posted) window.__answer({ id: request.id, ok: true, value: request.cmd });
    return { before, answers: await Promise.all(calls), posted: window.__posted };
  });
  assert.equal(posted.before, 0);
  assert.deepEqual(posted.answers, ['plugin:app|name', 'plugin:window|hide', 'plugin:window|close']);
  assert.deepEqual(posted.posted.map((r) => [r.cmd, r.args, r.key]), [
    ['plugin:app|name', {}, CONFIG.invokeKey],
    ['plugin:window|hide', { label: 'main' }, CONFIG.invokeKey],
    ['plugin:window|close', { label: 'main' }, CONFIG.invokeKey],
  ]);
  assert.equal(new Set(posted.posted.map((r) => r.id)).size, 3, 'every call has its own id');
});

test('bridge core: an answer fulfils its call, an error text rejects it, a stray answer only warns', async () => {
  const page = await env.open({ init: `window.__channelAtOnce = true;\n${STAND_IN_CHANNEL}\n;\n${bridgeCore}` });
  const outcome = await page.evaluate(async () => {
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const first = settle(window.__BRIDGE_IPC__.invoke('plugin:window|inner_size', { label: 'main' }));
    const second = settle(window.__BRIDGE_IPC__.invoke('plugin:dialog|message', { message: 'x' }));
    const [a, b] = window.__posted;
    // Answered out of order; a stray answer in between.
    window.__answer({ id: b.id, ok: false, error: 'Command plugin:dialog|message not allowed by ACL' });
    window.__answer({ id: 'someone-else:1', ok: true, value: 1 });
    window.__answer({ id: a.id, ok: true, value: { width: 1020, height: 750 } });
    return [await first, await second];
  });
  assert.deepEqual(outcome, [
    { value: { width: 1020, height: 750 } },
    { error: 'Command plugin:dialog|message not allowed by ACL' },
  ]);
  const warnings = page.consoleMessages.filter((m) => m.type === 'warning').map((m) => m.text);
  assert.deepEqual(warnings, ['bridge: dropped an answer that belongs to no call of this page (someone-else:1)']);
});

test('bridge core: an answer that arrives after a reload is dropped with a warning', async () => {
  const page = await env.open({ init: `window.__channelAtOnce = true;\n${STAND_IN_CHANNEL}\n;\n${bridgeCore}` });
  const oldId = await page.evaluate(() => {
    window.__BRIDGE_IPC__.invoke('plugin:app|version');
    return window.__posted[0].id;
  });
  await page.reload({ waitUntil: 'load' });
  const state = await page.evaluate((id) => {
    window.__answer({ id, ok: true, value: '1.0.1' });
    return window.__posted.length;
  }, oldId);
  assert.equal(state, 0, 'the new page has sent nothing');
  assert.ok(page.consoleMessages.some((m) => m.type === 'warning'
    && m.text === `bridge: dropped an answer that belongs to no call of this page (${oldId})`));
  assert.deepEqual(page.pageErrors, []);
});

test('bridge core: callbacks, metadata and the page API on top of it', async () => {
  const page = await env.open({
    init: [`window.__channelAtOnce = true;`, STAND_IN_CHANNEL, bridgeCore, script('global-api')].join('\n;\n'),
  });
  const state = await page.evaluate(() => {
    const ipc = window.__BRIDGE_IPC__;
    const seen = [];
    const every = ipc.transformCallback((p) => seen.push(['every', p]));
    const once = ipc.transformCallback((p) => seen.push(['once', p]), true);
    for (const id of [every, once, every, once]) window.__answer({ callback: id, payload: id });
    ipc.unregisterCallback(every);
    window.__answer({ callback: every, payload: 'late' });
    window.__BRIDGE__.window.getCurrentWindow().minimize();
    let replaced = true;
    try { window.__BRIDGE_IPC__ = {}; } catch { replaced = false; }
    return {
      seen,
      metadata: ipc.metadata,
      platform: ipc.platform,
      keyVisible: JSON.stringify(ipc).includes(window.__posted[0].key),
      last: window.__posted.at(-1),
      frozen: Object.isFrozen(ipc) && window.__BRIDGE_IPC__ === ipc,
    };
  });
  assert.deepEqual(state.seen, [['every', 1], ['once', 2], ['every', 1]]);
  assert.deepEqual(state.metadata, { currentWindow: { label: 'main' }, currentWebview: { label: 'main', windowLabel: 'main' } });
  assert.deepEqual(state.platform, { os: 'linux', scheme: 'tellora' });
  assert.equal(state.keyVisible, false, 'the key is not a property of the page API');
  assert.deepEqual([state.last.cmd, state.last.args], ['plugin:window|minimize', { label: 'main' }]);
  assert.equal(state.frozen, true);
});

test('link opener: only web, mail and telephone links that ask for a new window open outside', async () => {
  const page = await env.open({ init: [STAND_IN_IPC, script('link-opener')].join('\n;\n') });
  const cases = [
    ['<a id="t" href="https://example.com/a" target="_blank">x</a>', 'https://example.com/a'],
    ['<a href="http://example.com/" target="_blank"><span id="t">inside</span></a>', 'http://example.com/'],
    ['<a id="t" href="mailto:office@example.com" target="_blank">x</a>', 'mailto:office@example.com'],
    ['<a id="t" href="tel:+94112345678" target="_blank">x</a>', 'tel:+94112345678'],
    ['<a id="t" href="https://example.com/" target="_self">x</a>', null],
    ['<a id="t" href="https://example.com/">x</a>', null],
    ['<a id="t" href="ftp://example.com/" target="_blank">x</a>', null],
    ['<a id="t" target="_blank">x</a>', null],
    ['<span id="t">no link</span>', null],
  ];
  for (const [html, opened] of cases) {
    const result = await page.evaluate((markup) => {
      window.__calls.length = 0;
      const box = document.createElement('div');
      box.innerHTML = markup;
      document.body.append(box);
      let prevented = null;
      // Seen after the opener; keeps the test page where it is.
      document.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); }, { once: true });
      document.getElementById('t').click();
      box.remove();
      return { calls: window.__calls, prevented };
    }, html);
    if (opened) {
      assert.deepEqual(result, { calls: [{ cmd: 'plugin:shell|open', args: { path: opened } }], prevented: true }, html);
    } else {
      assert.deepEqual(result, { calls: [], prevented: false }, html);
    }
  }
});

test('notification shim: the constructor notifies, the permission follows the service', async () => {
  const page = await env.open({ init: [STAND_IN_IPC, script('notification-shim')].join('\n;\n') });
  const state = await page.evaluate(async () => {
    const permissionAtStart = Notification.permission;
    const n = new Notification('Tellora Reminder!', { body: 'Today: a cheque is due', tag: 'due' });
    let callbackGot = null;
    const requested = await Notification.requestPermission((p) => { callbackGot = p; });
    let assignable = true;
    try { (function () { 'use strict'; Notification.permission = 'denied'; })(); } catch { assignable = false; }
    window.Notification = function Other() {};
    return {
      permissionAtStart,
      permission: Notification.permission,
      title: n.title,
      body: n.body,
      requested,
      callbackGot,
      assignable,
      stillTheShim: Notification.name,
      calls: window.__calls,
    };
  });
  assert.deepEqual(state, {
    permissionAtStart: 'granted',
    permission: 'granted',
    title: 'Tellora Reminder!',
    body: 'Today: a cheque is due',
    requested: 'granted',
    callbackGot: 'granted',
    assignable: false,
    stillTheShim: 'Notification',
    calls: [
      { cmd: 'plugin:notification|is_permission_granted', args: null },
      { cmd: 'plugin:notification|notify',
        args: { options: { body: 'Today: a cheque is due', tag: 'due', title: 'Tellora Reminder!' } } },
      { cmd: 'plugin:notification|request_permission', args: null },
    ],
  });
});

test('notification shim: a permission the service does not give stays "default"', async () => {
  const init = [STAND_IN_IPC, `window.__answers['plugin:notification|is_permission_granted'] = false;`,
    script('notification-shim')].join('\n;\n');
  const page = await env.open({ init });
  assert.equal(await page.evaluate(() => Notification.permission), 'default');
});

test('alert shim: alert sends the message and returns at once; confirm fails with the refusal', async () => {
  const page = await env.open({ init: [STAND_IN_IPC, script('alert-shim')].join('\n;\n') });
  const state = await page.evaluate(async () => {
    window.__refuse = ['plugin:dialog|message', 'plugin:dialog|confirm'];
    const returned = alert('Close Error!');
    const empty = alert();
    const confirmed = await confirm('Sure?').then((v) => ({ value: v }), (e) => ({ error: e }));
    await new Promise((r) => setTimeout(r, 0));
    return { returned, empty, confirmed, calls: window.__calls };
  });
  assert.deepEqual(state, {
    returned: undefined,
    empty: undefined,
    confirmed: { error: 'Command plugin:dialog|confirm not allowed by ACL' },
    calls: [
      { cmd: 'plugin:dialog|message', args: { message: 'Close Error!' } },
      { cmd: 'plugin:dialog|message', args: { message: '' } },
      { cmd: 'plugin:dialog|confirm', args: { message: 'Sure?' } },
    ],
  });
  // (The harness keeps the page off the network: its web font fails to load.)
  const errors = page.consoleMessages.filter((m) => m.type === 'error' && !m.text.startsWith('Failed to load resource'))
    .map((m) => m.text);
  assert.deepEqual(errors, ['alert failed: Command plugin:dialog|message not allowed by ACL',
    'alert failed: Command plugin:dialog|message not allowed by ACL']);
  assert.deepEqual(page.pageErrors, []);
});

test('drag-region script: a left press on a marked element moves the window, a double press toggles', async () => {
  const page = await env.open({ init: [STAND_IN_IPC, script('drag-region')].join('\n;\n') });
  await page.evaluate(() => {
    window.__pageSaw = 0;
    window.addEventListener('mousedown', () => { window.__pageSaw += 1; });
    const box = document.createElement('div');
    box.innerHTML = `
      <div id="off" data-drag-region="false" style="position:fixed;left:300px;top:300px;width:50px;height:50px">off</div>
      <div id="region" data-drag-region style="position:fixed;left:400px;top:300px;width:80px;height:50px">
        <span id="child" style="display:inline-block;width:20px;height:20px">c</span></div>`;
    document.body.append(box);
  });
  const press = async (selector, options = {}) => {
    await page.evaluate(() => { window.__calls.length = 0; window.__pageSaw = 0; });
    const box = await page.locator(selector).boundingBox();
    const x = box.x + box.width - 5;
    const y = box.y + box.height - 5;
    if (options.double) await page.mouse.dblclick(x, y);
    else await page.mouse.click(x, y, { button: options.button ?? 'left' });
    return page.evaluate(() => ({ cmds: window.__calls.map((c) => c.cmd), pageSaw: window.__pageSaw }));
  };
  // The interface document's own title bar, and its title text.
  assert.deepEqual(await press('.custom-titlebar'), { cmds: ['plugin:window|start_dragging'], pageSaw: 0 });
  assert.deepEqual(await press('.titlebar-text'), { cmds: ['plugin:window|start_dragging'], pageSaw: 0 });
  assert.deepEqual(await press('#region', { double: true }),
    { cmds: ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'], pageSaw: 0 });
  assert.deepEqual(await press('#region', { button: 'right' }), { cmds: [], pageSaw: 1 });
  assert.deepEqual(await press('#off'), { cmds: [], pageSaw: 1 });
  assert.deepEqual(await press('#child'), { cmds: [], pageSaw: 1 }, 'only the pressed element itself counts');
  assert.deepEqual(page.pageErrors, []);
});

// The engine's own print, as the shell's page sees it: the stand-in counts the
// requests; a print to PDF (page.pdf) raises the engine's own print events.
const STAND_IN_ENGINE_PRINT = `
  window.__enginePrints = 0;
  window.print = () => { window.__enginePrints += 1; };`;

test('print script: one beforeprint and one afterprint per print, only the shell ends it, the engine\'s events never reach the page', async () => {
  const page = await env.open({ init: [STAND_IN_ENGINE_PRINT, script('print')].join('\n;\n') });
  await page.evaluate(() => {
    window.__seen = [];
    for (const type of ['beforeprint', 'afterprint']) {
      window.addEventListener(type, () => window.__seen.push(`${type}:${window.__enginePrints}`));
    }
    window.onafterprint = () => window.__seen.push('onafterprint');
  });
  const step = (fn) => page.evaluate((source) => { new Function(source)(); return window.__seen.splice(0); }, `(${fn})()`);

  // window.print(): beforeprint at once, before the request; further calls wait.
  assert.deepEqual(await step(() => { window.print(); window.print(); }), ['beforeprint:0']);
  assert.equal(await page.evaluate(() => window.__enginePrints), 1);
  // The engine lays the page out for print while the shell takes it.
  await page.pdf();
  assert.deepEqual(await step(() => window.__QUILLMARK_PRINT__.begin()), []);
  assert.deepEqual(await step(() => window.print()), []);
  assert.deepEqual(await step(() => window.__QUILLMARK_PRINT__.end({ printed: true })), ['afterprint:1', 'onafterprint']);
  assert.deepEqual(await step(() => window.__QUILLMARK_PRINT__.end({ printed: true })), [], 'a print ends once');

  // A print the shell begins by itself, ending in a failure.
  assert.deepEqual(await step(() => window.__QUILLMARK_PRINT__.begin()), ['beforeprint:1']);
  assert.deepEqual(await step(() => window.__QUILLMARK_PRINT__.end({ error: 'the printer is stopped' })),
    ['afterprint:1', 'onafterprint']);
  assert.ok(page.consoleMessages.some((m) => m.type === 'error' && m.text === 'print: the printer is stopped'));

  // The next print starts afresh; the shell's calls cannot be replaced.
  assert.deepEqual(await step(() => window.print()), ['beforeprint:1']);
  assert.equal(await page.evaluate(() => window.__enginePrints), 2);
  const kept = await page.evaluate(() => {
    const calls = window.__QUILLMARK_PRINT__;
    try { window.__QUILLMARK_PRINT__ = {}; } catch { /* strict mode only */ }
    return window.__QUILLMARK_PRINT__ === calls && Object.isFrozen(calls);
  });
  assert.ok(kept);
  assert.deepEqual(page.pageErrors, []);
});
