// The real program's page: served at the application origin, with the
// bridge and its scripts in place; bridge calls answered, refused or dropped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, sleep, consoleErrors, xWindow, waitFor } from './harness.mjs';

let session;
let display;
let program;
let page;
before(async () => {
  session = await startSession();
  ({ display, program, page } = session);
});
after(async () => { await session?.stop(); });

test('the page loads from the application origin with the bridge and no console error', async () => {
  const state = await page.evaluate(`({
    origin: location.origin,
    href: location.href,
    secure: isSecureContext,
    namespaces: Object.keys(window.__BRIDGE__),
    label: window.__BRIDGE_IPC__.metadata.currentWindow.label,
    platform: window.__BRIDGE_IPC__.platform,
    title: document.title,
  })`);
  assert.deepEqual(state, {
    origin: 'tellora://app',
    href: 'tellora://app/index.html',
    secure: true,
    namespaces: ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview',
      'webviewWindow', 'window', 'autostart', 'dialog', 'fs', 'log', 'notification', 'shell'],
    label: 'main',
    platform: { os: 'linux', scheme: 'tellora' },
    title: 'Tellora - Quillmark V1.0',
  });
  await sleep(300);
  assert.deepEqual(consoleErrors(page), []);
});

test('the page scripts ran before the document\'s own script', async () => {
  const state = await page.evaluate(`({
    shim: Notification.toString().startsWith('class Notification'),
    alert: alert.toString().includes('plugin:dialog|message'),
    // The document's start-up read the bridge: it asked for the notification permission only if
    // reminders were due; its title bar is wired to the bridge window.
    minimize: typeof currentBridgeWindow === 'function' && currentBridgeWindow() !== null,
  })`);
  assert.deepEqual(state, { shim: true, alert: true, minimize: true });
});

test('the window is the defined one: frameless, 1020 x 750, centred, titled', async () => {
  const win = await waitFor(() => xWindow(display), { what: 'the window' });
  assert.deepEqual({ ...win, id: undefined }, {
    id: undefined, mapped: true, x: (1280 - 1020) / 2, y: (1024 - 750) / 2, width: 1020, height: 750,
  });
  const answers = await page.evaluate(`(async () => {
    const w = __BRIDGE__.window.getCurrentWindow();
    return { size: await w.innerSize(), decorated: await w.isDecorated(), resizable: await w.isResizable(),
      title: await w.title(), visible: await w.isVisible(), scale: await w.scaleFactor(),
      name: await __BRIDGE__.app.name(), version: await __BRIDGE__.app.version() };
  })()`);
  assert.deepEqual(answers, { size: { width: 1020, height: 750 }, decorated: false, resizable: false,
    title: 'Tellora Quillmark', visible: true, scale: 1, name: 'Tellora', version: '1.0.1' });
  assert.deepEqual(await page.evaluate('[innerWidth, innerHeight]'), [1020, 750]);
  // The context's 32 x 32 icon is the window's icon.
  const { execFileSync } = await import('node:child_process');
  const icon = execFileSync('xprop', ['-id', win.id, '_NET_WM_ICON'], { env: { ...process.env, ...display.env } })
    .toString();
  assert.match(icon, /Icon \(32 x 32\)/);
});

test('every address of the application origin is answered from the asset table', async () => {
  const answers = await page.evaluate(`Promise.all([
    'tellora://app/Logo.png?v=2#top', 'tellora://app/Logo%5FSquare.png', 'tellora://app/', 'tellora://app/no/such/page',
    'tellora://elsewhere/index.html',
  ].map((url) => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => resolve({ status: xhr.status, type: xhr.getResponseHeader('content-type'),
      png: new Uint8Array(xhr.response, 0, 4).join() === '137,80,78,71',
      html: new TextDecoder().decode(xhr.response).startsWith('<!DOCTYPE html>') });
    xhr.onerror = () => resolve({ failed: true });
    xhr.send();
  })))`);
  assert.deepEqual(answers, [
    { status: 200, type: 'image/png', png: true, html: false },
    { status: 200, type: 'image/png', png: true, html: false },
    { status: 200, type: 'text/html', png: false, html: true },
    { status: 200, type: 'text/html', png: false, html: true },
    { failed: true },
  ]);
});

test('calls outside the grant are refused with the exact text', async () => {
  const outcomes = await page.evaluate(`(async () => {
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
    return [
      await settle(__BRIDGE__.core.invoke('plugin:dialog|message', { message: 'x' })),
      await settle(confirm('Sure?')),
      await settle(__BRIDGE__.core.invoke('plugin:window|show', { label: 'main' })),
      await settle(__BRIDGE__.log.info('x')),
      await settle(__BRIDGE__.core.invoke('plugin:fs|scope-app-index')),
      await settle(__BRIDGE__.core.invoke('plugin:notification|is_permission_granted')),
    ];
  })()`);
  assert.deepEqual(outcomes, [
    { error: 'Command plugin:dialog|message not allowed by ACL' },
    { error: 'Command plugin:dialog|confirm not allowed by ACL' },
    { error: 'Command plugin:window|show not allowed by ACL' },
    { error: 'plugin log not found' },
    { error: 'command scope-app-index not found' },
    { value: true },
  ]);
});

test('Ctrl+wheel and the zoom keys do not zoom the page', async () => {
  const win = xWindow(display);
  const env = { ...process.env, DISPLAY: display.display };
  const { execFileSync } = await import('node:child_process');
  execFileSync('xdotool', ['mousemove', String(win.x + 500), String(win.y + 400)], { env });
  execFileSync('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '5', 'keyup', 'ctrl'], { env });
  execFileSync('xdotool', ['key', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus'], { env });
  await sleep(300);
  assert.deepEqual(await page.evaluate('[devicePixelRatio, innerWidth, visualViewport.scale]'), [1, 1020, 1]);
});

// Last: it takes over the page's web channel transport.
test('a request with another invoke key is never answered and is told without either key', async () => {
  const wrong = 'Wrong0Key0Wrong0Key0';
  const answered = await page.evaluate(`new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const bridge = channel.objects.bridge;
      bridge.message.connect((text) => { if (JSON.parse(text).id === 'probe:1') resolve(true); });
      bridge.post(JSON.stringify({ id: 'probe:1', key: '${wrong}', cmd: 'plugin:window|hide', args: { label: 'main' } }));
      setTimeout(() => resolve(false), 1500);
    });
  })`);
  assert.equal(answered, false);
  assert.equal(xWindow(display).mapped, true, 'the request did not run');
  const lines = program.stderr().split('\n').filter((l) => l.includes('invoke key'));
  assert.deepEqual(lines, ["bridge request from web view main dropped: its invoke key is not this start's"]);
  assert.ok(!program.stderr().includes(wrong));
});
