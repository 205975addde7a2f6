// A page from elsewhere in the program's own view gets no command: the
// program's view is sent to a loopback web page, whose bridge calls are all
// refused; back at the application origin, commands run again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startSession, waitFor, xWindow } from './harness.mjs';

let session;
let display;
let program;
let page;
let server;
let remote;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>elsewhere</title><p>a page from elsewhere</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  remote = `http://127.0.0.1:${server.address().port}/elsewhere.html`;
  session = await startSession();
  ({ display, program, page } = session);
});
after(async () => {
  await session?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

// Sends the program's view to `url` and waits until that document has loaded.
async function navigate(url) {
  await page.send('Page.navigate', { url });
  await waitFor(() => page.evaluate(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`),
    { what: `the view to show ${url}` });
}

// The calls a page makes, from harmless reads to one that would hide the window.
const CALLS = `(async () => {
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
  const w = __BRIDGE__.window.getCurrentWindow();
  return [
    await settle(w.isVisible()),
    await settle(__BRIDGE__.app.name()),
    await settle(__BRIDGE__.core.invoke('plugin:path|resolve_directory', { directory: 1 })),
    await settle(w.hide()),
  ];
})()`;

test('a page from elsewhere gets no command; back at the application origin, commands run', async () => {
  await navigate(remote);
  assert.equal(await page.evaluate('document.title'), 'elsewhere');
  assert.deepEqual(await page.evaluate(CALLS), [
    { error: 'Command plugin:window|is_visible not allowed by ACL' },
    { error: 'Command plugin:app|name not allowed by ACL' },
    { error: 'Command plugin:path|resolve_directory not allowed by ACL' },
    { error: 'Command plugin:window|hide not allowed by ACL' },
  ]);
  assert.equal(xWindow(display).mapped, true, 'the refused hide did not run');

  await navigate('tellora://app/index.html');
  assert.deepEqual(await page.evaluate(`(async () => {
    const w = __BRIDGE__.window.getCurrentWindow();
    return [await w.isVisible(), await __BRIDGE__.app.name()];
  })()`), [true, 'Tellora']);
  assert.equal(program.child.exitCode, null);
});
