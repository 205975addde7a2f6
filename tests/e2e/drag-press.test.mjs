// Presses that must not move the real program's window: a press with another
// button than the left one on the title bar, and a left press on an element
// marked data-drag-region="false". A left press on the title bar, pressed and
// dragged the same way, is the control: it moves the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, xWindow, pressAndDrag } from './harness.mjs';

let session;
let display;
let page;

before(async () => {
  session = await startSession({ windowManager: true });
  ({ display, page } = session);
  await waitFor(() => xWindow(display)?.mapped, { what: 'the window to show' });
  // Test-only instruments: an element of the title bar that is marked as no
  // drag region, the bridge commands the page sends (recorded where the web
  // channel hands them to the transport), and the releases the page has seen.
  await page.evaluate(`(() => {
    const off = document.createElement('div');
    off.id = 'e2e-no-drag';
    off.setAttribute('data-drag-region', 'false');
    off.style.cssText = 'position:fixed;left:560px;top:0;width:120px;height:30px;z-index:99999';
    document.querySelector('.custom-titlebar').append(off);
    window.__sent = [];
    const transport = qt.webChannelTransport;
    const send = transport.send.bind(transport);
    transport.send = (data) => {
      try {
        const request = JSON.parse(JSON.parse(data).args?.[0] ?? 'null');
        if (request && request.cmd) window.__sent.push(request.cmd);
      } catch {}
      send(data);
    };
    window.__releases = 0;
    window.addEventListener('mouseup', () => { window.__releases += 1; }, true);
  })()`);
});
after(async () => { await session?.stop(); });

// Clears the page's records, then presses and drags (see pressAndDrag).
async function press(button, left, top, untilMoved) {
  await page.evaluate('window.__sent.length = 0; window.__releases = 0;');
  return pressAndDrag(display, { button, left, top, untilMoved });
}

const sameSpot = (a, b) => a.x === b.x && a.y === b.y;

for (const [what, button, left, moves] of [
  ['a left press on the title bar (the control)', 1, 300, true],
  ['a right press on the title bar', 3, 300, false],
  ['a middle press on the title bar', 2, 300, false],
  ['a left press on an element marked data-drag-region="false"', 1, 620, false],
]) {
  test(`${what} ${moves ? 'moves' : 'does not move'} the window`, async () => {
    const start = await press(button, left, 15, moves);
    if (moves) {
      const moved = await waitFor(() => {
        const now = xWindow(display);
        return sameSpot(now, start) ? null : now;
      }, { what: 'the window to move' });
      assert.deepEqual([moved.width, moved.height], [1020, 750]);
      assert.ok((await page.evaluate('window.__sent')).includes('plugin:window|start_dragging'));
      return;
    }
    // The page handles the press before the release: once it has seen the
    // release, any move would have been asked for.
    await waitFor(() => page.evaluate('window.__releases > 0'), { what: 'the page to see the release' });
    assert.deepEqual((await page.evaluate('window.__sent')).filter((cmd) => cmd.startsWith('plugin:window|')), []);
    // The window's place, read through the bridge after that, is unchanged.
    assert.deepEqual(await page.evaluate('__BRIDGE__.window.getCurrentWindow().outerPosition()'),
      { x: start.x, y: start.y });
    const now = xWindow(display);
    assert.deepEqual([now.x, now.y, now.width, now.height], [start.x, start.y, 1020, 750]);
  });
}
