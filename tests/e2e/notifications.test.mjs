// Desktop notifications of the due-date reminders, with python3-dbusmock as
// the desktop's notification daemon: cheque records put into the page's
// storage before a start raise exactly the page's notifications, filed under
// the program's identifier, in both languages, also in a --minimized start
// whose window is never shown; without a daemon the program runs on and the
// page logs the error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, startProgram, waitFor, sleep, xWindow } from './harness.mjs';
import { startNotificationDaemon } from './dbus.mjs';

let display;
let home;
before(async () => {
  display = await startDisplay();
  home = makeHome();
});
after(async () => {
  home?.remove();
  await display?.stop();
});

// A local calendar date `days` from today, as the cheque date field holds it.
function localDate(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

const record = (chequeDate, payee, amount) => ({
  printDate: '1/1/2025 09:00', chequeDate, payee, amount, bankName: 'Bank Of Ceylon', chequeNo: '-', timestamp: Date.now(),
});
const RECORDS = [
  record(localDate(0), 'Smith & Sons', '1,250.00'),
  record(localDate(2), 'Nimal Perera', '75,000.50'),
  record(localDate(5), 'Not Yet Due', '10'),
  record(localDate(-1), 'Already Past', '20'),
];
const BODIES = {
  en: ['Today: Cheque of Rs. 1,250.00 for Smith & Sons is due!',
    'In 2 days: Cheque of Rs. 75,000.50 for Nimal Perera is due!'],
  si: ['අද දින Smith & Sons වෙත (Rs. 1,250.00) චෙක්පත නිකුත් කිරීමට ඇත!',
    'තව දින 2 කින් Nimal Perera වෙත (Rs. 75,000.50) චෙක්පත නිකුත් කිරීමට ඇත!'],
};
// A daemon that reads bodies as markup gets "&" as "&amp;": it shows "&".
const asMarkup = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');

/** Starts the program once to write `items` into the page's storage, and ends it. */
async function store(items) {
  const program = await startProgram({ display, home });
  try {
    const page = await program.page();
    await page.loaded();
    for (const [key, value] of Object.entries(items)) {
      await page.evaluate(`localStorage.setItem(${JSON.stringify(key)}, ${JSON.stringify(value)})`);
    }
  } finally {
    assert.deepEqual(await program.stop(), { code: 0, signal: null });
  }
}

async function expectNotifications(daemon, bodies) {
  await waitFor(() => daemon.notifications().length >= bodies.length,
    { what: `${bodies.length} notifications`, timeout: 60000 });
  await sleep(1000);  // and no more than that
  const shown = daemon.notifications();
  assert.equal(shown.length, bodies.length, JSON.stringify(shown));
  for (const n of shown) {
    assert.deepEqual({ ...n, body: undefined }, {
      appName: 'com.norvane.tellora', replacesId: 0, icon: '', summary: 'Tellora Reminder!', body: undefined,
      actions: [], hints: { 'desktop-entry': 'com.norvane.tellora' }, timeout: -1,
    });
  }
  assert.deepEqual(shown.map((n) => n.body).sort(), [...bodies].sort());
}

test('due cheques raise exactly the page\'s notifications in both languages, also in a --minimized start', async () => {
  await store({ tellora_history: JSON.stringify(RECORDS), tellora_lang: 'en' });

  // English, to a daemon that reads markup; the window is never shown.
  let daemon = await startNotificationDaemon();
  let program = await startProgram({ display, home, args: ['--minimized'] });
  try {
    await expectNotifications(daemon, BODIES.en.map(asMarkup));
    assert.equal(xWindow(display)?.mapped ?? false, false, 'the window was never shown');
    const page = await program.page();
    await page.evaluate(`localStorage.setItem('tellora_lang', 'si')`);
  } finally {
    assert.deepEqual(await program.stop(), { code: 0, signal: null });
    await daemon.stop();
  }

  // Sinhala, to a daemon that shows bodies as plain text.
  daemon = await startNotificationDaemon({ capabilities: 'body' });
  program = await startProgram({ display, home, args: ['--minimized'] });
  try {
    await expectNotifications(daemon, BODIES.si);
  } finally {
    await program.stop();
    await daemon.stop();
  }
});

test('without a notification daemon the program runs on and the page logs each failure', async () => {
  const program = await startProgram({ display, home, args: ['--minimized'] });
  try {
    const page = await program.page();
    await page.loaded();
    const logged = await waitFor(() => {
      const lines = page.console.filter((m) => m.type === 'error' && m.text.startsWith('Notification error:'));
      return lines.length >= 2 && lines;
    }, { what: 'the page to log the failed notifications', timeout: 60000 });
    assert.equal(logged.length, 2);
    for (const line of logged) assert.match(line.text, /no desktop notification service answers on the session bus/);
    assert.equal(program.child.exitCode, null, 'the program runs on');
  } finally {
    assert.deepEqual(await program.stop(), { code: 0, signal: null });
  }
});
