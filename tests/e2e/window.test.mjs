// The real program's window under a window manager: the page's minimize,
// hide and close, the system's close (Alt+F4), moving by the title bar, and
// a dropped file that must not navigate the page away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, startProgram, waitFor, sleep, xWindow, pressAndDrag, DRAG_SOURCE } from './harness.mjs';

let session;
let display;
let home;
let program;
let page;
const x = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } });
const bridgeWindow = (call) => page.evaluate(`__BRIDGE__.window.getCurrentWindow().${call}`);
const mapped = () => xWindow(display)?.mapped ?? false;

before(async () => {
  session = await startSession({ windowManager: true });
  ({ display, home, program, page } = session);
  await waitFor(mapped, { what: 'the window to show' });
});
after(async () => { await session?.stop(); });

// Shows the window again the way a later start does.
async function showAgain() {
  const second = await startProgram({ display, home, debug: false });
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  await waitFor(mapped, { what: 'the window to show again' });
}

test('the page\'s minimize button minimizes the window', async () => {
  await page.evaluate(`document.getElementById('btn-minimize').click()`);
  await waitFor(() => bridgeWindow('isMinimized()'), { what: 'the window to minimize' });
  await waitFor(() => !mapped(), { what: 'the window to leave the screen' });
  assert.equal(program.child.exitCode, null);
  // Restoring a minimized window is the user's and the system's business.
  x('windowactivate', '--sync', xWindow(display).id);
  await waitFor(mapped, { what: 'the window to come back' });
  assert.equal(await bridgeWindow('isMinimized()'), false);
});

test('the page\'s close button hides the window and the program runs on', async () => {
  await page.evaluate(`document.getElementById('btn-close').click()`);
  await waitFor(() => !mapped(), { what: 'the window to hide' });
  assert.equal(await bridgeWindow('isVisible()'), false);
  assert.equal(program.child.exitCode, null);
  assert.equal(await page.evaluate('1 + 1'), 2, 'the page keeps running');
  await showAgain();
});

test('the system\'s close (Alt+F4) hides the window too', async () => {
  const win = xWindow(display);
  x('windowactivate', '--sync', win.id);
  x('key', 'alt+F4');
  await waitFor(() => !mapped(), { what: 'the window to hide' });
  await sleep(300);
  assert.equal(program.child.exitCode, null);
  await showAgain();
});

test('a press on the title bar moves the window; a double press leaves its size', async () => {
  const before = await pressAndDrag(display, { left: 300, top: 15, untilMoved: true });
  const moved = await waitFor(() => {
    const now = xWindow(display);
    return now.x !== before.x || now.y !== before.y ? now : null;
  }, { what: 'the window to move' });
  assert.deepEqual([moved.width, moved.height], [1020, 750]);
  assert.ok(moved.y > before.y, `moved from ${before.x},${before.y} to ${moved.x},${moved.y}`);

  x('mousemove', String(moved.x + 300), String(moved.y + 15));
  x('click', '--repeat', '2', '--delay', '80', '1');
  await sleep(500);
  const after = xWindow(display);
  assert.deepEqual([after.width, after.height], [1020, 750]);
  assert.equal(await bridgeWindow('isMaximized()'), false);
});

// A real drag from another program, over the page, dropped there: a file and a link.
for (const [what, dragged] of [['a file', null], ['a link', 'https://example.com/elsewhere']]) {
  test(`${what} dropped on the window does not navigate the page away`, async () => {
    const file = path.join(home.root, 'dropped.txt');
    fs.writeFileSync(file, 'not a cheque');
    const source = spawn(DRAG_SOURCE, [dragged ?? file], { env: { ...process.env, ...display.env }, stdio: 'ignore' });
    try {
      const sourceWindow = await waitFor(() => {
        const w = xWindow(display, 'drag source');
        return w?.mapped ? w : null;
      }, { what: 'the drag source' });
      const target = xWindow(display);
      await page.evaluate(`window.__dragSeen = false;
        document.addEventListener('dragover', () => { window.__dragSeen = true; }, true);`);
      // A loaded machine can take the press before the drag source is ready
      // for it (no drag starts), and is slow to hand a drag over: the pointer
      // keeps moving over the page until the page has seen the drag, and a
      // press that started nothing is made again.
      for (let attempt = 1; ; attempt += 1) {
        x('mousemove', String(sourceWindow.x + 40), String(sourceWindow.y + 40));
        x('mousedown', '1');
        for (let i = 1; i <= 12; i += 1) {
          x('mousemove', String(target.x + 40 * i), String(target.y + 30 * i));
          await sleep(40);
        }
        let step = 0;
        try {
          await waitFor(async () => {
            step += 1;
            x('mousemove', String(target.x + 480 + 10 * (step % 2)), String(target.y + 360));
            return page.evaluate('window.__dragSeen');
          }, { interval: 200, timeout: 20000, what: `the drag to reach the page (press ${attempt} of 3)` });
          break;
        } catch (error) {
          x('mouseup', '1');
          if (attempt === 3) throw error;
          await sleep(500);
        }
      }
      x('mouseup', '1');
      await sleep(1500);
      assert.deepEqual(await page.evaluate('[location.href, window.__dragSeen]'), ['tellora://app/index.html', true]);
    } finally {
      source.kill('SIGTERM');
    }
  });
}
