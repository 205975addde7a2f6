// First end-to-end checks of the real program: it starts, serves its page at
// the application origin, answers and refuses bridge calls, keeps its window
// rules and its local storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, startProgram, waitFor, sleep, xWindow, consoleErrors } from './harness.mjs';

let display;
before(async () => { display = await startDisplay({ windowManager: true }); });
after(async () => { await display?.stop(); });

// One program for a test; always stopped and cleaned up.
async function withProgram(options, body) {
  const home = options.home ?? makeHome();
  const program = await startProgram({ display, home, ...options });
  try {
    return await body(program, home);
  } finally {
    await program.stop();
    if (!options.home) home.remove();
  }
}

test('the page loads from the application origin with the bridge and no console error', async () => {
  await withProgram({}, async (program) => {
    const page = await program.page();
    await page.loaded();
    const state = await page.evaluate(`({
      origin: location.origin,
      href: location.href,
      secure: isSecureContext,
      namespaces: Object.keys(window.__BRIDGE__),
      label: window.__BRIDGE_IPC__.metadata.currentWindow.label,
    })`);
    assert.deepEqual(state, {
      origin: 'tellora://app',
      href: 'tellora://app/index.html',
      secure: true,
      namespaces: ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview',
        'webviewWindow', 'window', 'autostart', 'dialog', 'fs', 'log', 'notification', 'shell'],
      label: 'main',
    });
    await sleep(300);
    assert.deepEqual(consoleErrors(page), []);
  });
});
