// The notification-area icon and its menu (a StatusNotifierItem, with
// python3-dbusmock as the notification area's watcher), start at log-on
// (the XDG autostart entry), a desktop without a notification area, and
// links opened in the system's handler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep, xWindow, TELLORA } from './harness.mjs';
import { startTrayHost, probe, menuEntries } from './dbus.mjs';

let display;
before(async () => { display = await startDisplay({ windowManager: true }); });
after(async () => { await display?.stop(); });

const visible = (page) => page.evaluate('__BRIDGE__.window.getCurrentWindow().isVisible()');
const mapped = () => xWindow(display)?.mapped ?? false;

test('the icon of a --minimized start: Activate and "Show Tellora" show the window, "Exit" ends with 0 and removes the icon; the log-on entry is written again and stays', async () => {
  const host = await startTrayHost();
  const home = makeHome();
  // The user had switched start at log-on off.
  const entry = path.join(home.env.XDG_CONFIG_HOME, 'autostart', 'Tellora.desktop');
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  fs.writeFileSync(entry, '[Desktop Entry]\nType=Application\nExec=elsewhere\nHidden=true\n');
  const program = await startProgram({ display, home, args: ['--minimized'] });
  try {
    const item = await waitFor(() => host.items()[0], { what: 'the icon to register', timeout: 60000 });
    const page = await program.page();
    await page.loaded();
    assert.equal(await visible(page), false, 'started hidden');
    assert.equal(mapped(), false);

    const properties = probe('item-properties', item);
    assert.equal(properties.tooltip, 'Tellora Quillmark');
    assert.ok(properties.iconSizes.some(([w, h]) => w === 32 && h === 32), JSON.stringify(properties.iconSizes));
    const entries = menuEntries(item);
    assert.deepEqual(Object.keys(entries), ['Show Tellora', 'Exit']);

    // A middle click (the item's secondary activation) shows nothing.
    probe('secondary', item);
    await sleep(500);
    assert.equal(await visible(page), false);

    // A left click (the item's activation) shows the window.
    probe('activate', item);
    await waitFor(() => visible(page), { what: 'the window to show' });
    await waitFor(mapped, { what: 'the window to be mapped' });

    // Hidden by the page's close button; "Show Tellora" brings it back.
    await page.evaluate('__BRIDGE__.window.getCurrentWindow().close()');
    await waitFor(async () => !(await visible(page)), { what: 'the window to hide' });
    probe('click', item, entries['Show Tellora']);
    await waitFor(() => visible(page), { what: '"Show Tellora" to show the window' });

    // Written again at this start, switched on, with this program's full path.
    const text = fs.readFileSync(entry, 'utf8');
    assert.equal(/^Exec="(.*)" --minimized$/m.exec(text)?.[1], fs.realpathSync(TELLORA), text);
    assert.doesNotMatch(text, /Hidden=true/);

    probe('click', item, entries.Exit);
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    await waitFor(() => !probe('has-name', item), { what: 'the icon to leave the bus' });
    assert.ok(fs.existsSync(entry), 'the log-on entry stays after "Exit"');
    assert.doesNotMatch(program.stderr(), /failed to exit|Failed to setup app/);
  } finally {
    await program.stop();
    home.remove();
    await host.stop();
  }
});

test('without a notification area the program runs all the same, and a later start shows its window', async () => {
  const home = makeHome();
  const program = await startProgram({ display, home, args: ['--minimized'] });
  try {
    const page = await program.page();
    await page.loaded();
    assert.equal(await visible(page), false);
    const later = await startProgram({ display, home, debug: false });
    assert.deepEqual(await later.exited, { code: 0, signal: null });
    await waitFor(() => visible(page), { what: 'the window to show' });
    assert.equal(program.child.exitCode, null);
    assert.doesNotMatch(program.stderr(), /Failed to setup app/);
  } finally {
    await program.stop();
    home.remove();
  }
});

test('links open in the system\'s handler: web, mail and telephone addresses only', async () => {
  const home = makeHome();
  // The system's handler, as the toolkit finds it on PATH.
  const bin = path.join(home.root, 'bin');
  const opened = path.join(home.root, 'opened.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  const program = await startProgram({ display, home, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    const page = await program.page();
    await page.loaded();
    const open = (address) => page.settle(`__BRIDGE__.shell.open(${JSON.stringify(address)})`);
    const addresses = ['https://example.com/help', 'mailto:office@example.com', 'tel:+94112345678'];
    for (const address of addresses) assert.deepEqual(await open(address), { ok: true, value: null }, address);
    await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean).length === 3,
      { what: 'the handler to be called three times' });
    assert.deepEqual(fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean).sort(), [...addresses].sort());

    for (const address of ['file:///etc/passwd', `file://${home.dataFolder}`, 'javascript:alert(1)']) {
      const refused = await open(address);
      assert.match(refused.error ?? '', /only http, https, mailto and tel addresses are opened/, address);
    }
    assert.match((await page.settle('__BRIDGE_IPC__.invoke("plugin:shell|execute", {program: "sh"})')).error,
      /Command plugin:shell\|execute not allowed by ACL/);
    await sleep(300);
    assert.equal(fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean).length, 3, 'nothing else was opened');
  } finally {
    await program.stop();
    home.remove();
  }
});
