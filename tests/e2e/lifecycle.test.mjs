// Starting and ending the real program: local storage kept across starts and
// across SIGTERM right after a write, clean exits, one running program per
// user, and a command line that never reaches the toolkit or the engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep, xWindow, freePort, portOpen } from './harness.mjs';

let display;
before(async () => { display = await startDisplay({ windowManager: true }); });
after(async () => { await display?.stop(); });

const visible = (page) => page.evaluate('__BRIDGE__.window.getCurrentWindow().isVisible()');

test('local storage survives a restart, and SIGTERM, SIGINT or SIGHUP 100 ms after a write; every exit is 0', async () => {
  const home = makeHome();
  try {
    // Each start reads what the one before wrote, writes its own value and is ended by a signal.
    const starts = [
      { write: 'first', wait: 500, signal: 'SIGTERM' },
      { write: 'second', wait: 100, signal: 'SIGTERM' },
      { write: 'third', wait: 100, signal: 'SIGINT' },
      { write: 'fourth', wait: 100, signal: 'SIGHUP' },  // the session or the terminal going away
      { write: null, signal: 'SIGTERM' },
    ];
    let previous = null;
    for (const { write, wait, signal } of starts) {
      const program = await startProgram({ display, home });
      const page = await program.page();
      await page.loaded();
      assert.equal(await page.evaluate(`localStorage.getItem('e2e_probe')`), previous, `after ${previous}`);
      if (write) {
        await page.evaluate(`localStorage.setItem('e2e_probe', '${write}')`);
        await sleep(wait);
      }
      assert.deepEqual(await program.stop(signal), { code: 0, signal: null }, signal);
      previous = write;
    }
    // The web view keeps its data in <XDG data home>/com.norvane.tellora.
    assert.ok(fs.existsSync(path.join(home.dataFolder, 'Local Storage', 'leveldb')));
  } finally {
    home.remove();
  }
});

test('a later start shows the running program\'s window, or nothing with --minimized, and ends with 0', async () => {
  const home = makeHome();
  const first = await startProgram({ display, home, args: ['--minimized'] });
  try {
    const page = await first.page();
    await page.loaded();
    assert.equal(await visible(page), false, 'started minimized: hidden');

    const quiet = await startProgram({ display, home, args: ['--minimized'], debug: false });
    assert.deepEqual(await quiet.exited, { code: 0, signal: null });
    await sleep(500);
    assert.equal(await visible(page), false);

    const showing = await startProgram({ display, home, debug: false });
    assert.deepEqual(await showing.exited, { code: 0, signal: null });
    await waitFor(() => visible(page), { what: 'the window to show' });
    assert.equal(xWindow(display).mapped, true);
    assert.equal(first.child.exitCode, null, 'the first start runs on');
  } finally {
    await first.stop();
    home.remove();
  }
});

test('a killed program\'s lock does not block the next start', async () => {
  const home = makeHome();
  try {
    const killed = await startProgram({ display, home });
    await (await killed.page()).loaded();
    assert.deepEqual(await killed.stop('SIGKILL'), { code: null, signal: 'SIGKILL' });

    const next = await startProgram({ display, home });
    const page = await next.page();
    await page.loaded();
    await waitFor(() => visible(page), { what: 'the window to show' });
    assert.deepEqual(await next.stop(), { code: 0, signal: null });
  } finally {
    home.remove();
  }
});

test('arguments on the command line never reach the engine: no debugging port opens', async () => {
  const home = makeHome();
  const port = await freePort();
  const program = await startProgram({
    display, home, debug: false,
    args: ['--webEngineArgs', `--remote-debugging-port=${port}`, `--remote-debugging-port=${port}`],
  });
  try {
    await waitFor(() => xWindow(display)?.mapped, { what: 'the window' });
    await sleep(1000);
    assert.equal(await portOpen(port), false);
    assert.equal(program.child.exitCode, null);
  } finally {
    await program.stop();
    home.remove();
  }
});

test('as root with the engine\'s sandbox on, the start fails with one line and 101', {
  skip: process.getuid?.() !== 0 && 'runs only as root',
}, async () => {
  const home = makeHome();
  try {
    const program = await startProgram({ display, home, debug: false, env: { QTWEBENGINE_DISABLE_SANDBOX: undefined } });
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    assert.equal(program.stderr(),
      'error while running the application: the web engine does not run as root with its sandbox on '
      + '(set QTWEBENGINE_DISABLE_SANDBOX=1)\n');
    assert.equal(xWindow(display), null, 'no window was made');
  } finally {
    home.remove();
  }
});
