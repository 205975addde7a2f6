// Printing in the real program, at display scale 1: the cheque through the
// preview and the system's print dialog into a real printer queue (a CUPS
// server of the test's own, printing to PDF: printing.mjs), the page's print
// events around the dialogs, a cancelled and a failed print, the sample print
// of the calibration dialog, and the requests the program refuses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startDisplay, makeHome, startProgram, waitFor } from './harness.mjs';
import {
  cupsUnavailable, printSession, checkTemplatePositions, checkCrossing, keyboard, click, inPage, readPrinted,
} from './printing.mjs';
import { fillChequeInPage } from '../page/print-layout.mjs';

const skip = cupsUnavailable() ?? false;
let session;
before(async () => {
  if (skip) return;
  session = await printSession({ scale: 1 });
  // Every print event the page's own listeners see, with the form as it was then.
  await session.page.evaluate(`(() => {
    window.__printEvents = [];
    for (const type of ['beforeprint', 'afterprint']) window.addEventListener(type, () => window.__printEvents.push(type));
    return 1; })()`);
});
after(async () => { await session?.stop(); });

// The form's cheque fields, the recorded cheques and the print events so far.
const FORM = `(() => {
  const field = (id) => document.getElementById(id);
  return {
    pay: field('pay').value, number: field('number').value, words: field('words').value,
    crossed: field('crossCheque').checked, dateIsToday: field('date').value !== '' && field('date').value === field('date').min,
    records: JSON.parse(localStorage.getItem('tellora_history') || '[]').length,
    events: window.__printEvents.splice(0),
  }; })()`;
const form = () => session.page.evaluate(FORM);
const completedJobs = () => session.cups.run('/usr/bin/lpstat', ['-W', 'completed', '-o', session.cups.queue])
  .split('\n').filter(Boolean).length;
const printErrors = () => session.page.console.filter((m) => m.type === 'error' && m.text.startsWith('print: '))
  .map((m) => m.text);

/** Fills the cheque on "Default" and presses PRINT CHEQUE; resolves once the preview shows. */
async function startPrint() {
  await inPage(session.page, fillChequeInPage);
  const before = await form();
  await click(session.page, '.btn-print');
  return { before, preview: await session.keys.window('Print Preview') };
}

const FILLED = { pay: 'Norvane Holdings', number: '373373373.73', crossed: true };

test('every item of every template prints at its template position', { skip }, (t) => checkTemplatePositions(t, session, 1));
test('the crossing prints turned and moved as its template says', { skip }, (t) => checkCrossing(t, session));

test('a print: beforeprint, the form filled while the dialogs are open, afterprint once they have closed', { skip }, async () => {
  const { keys, cups } = session;
  const { before, preview } = await startPrint();
  const open = await form();
  assert.deepEqual(open.events, ['beforeprint']);
  assert.deepEqual({ pay: open.pay, number: open.number, crossed: open.crossed }, FILLED);
  assert.equal(open.records, before.records + 1, 'the cheque is recorded before the dialog opens');

  await keys.press(preview, 'Return');
  const dialog = await keys.window('Print');
  const choosing = await form();
  assert.deepEqual(choosing.events, []);
  assert.equal(choosing.pay, FILLED.pay);

  await keys.press(dialog, 'Return');
  const pdf = await cups.nextPdf();
  await waitFor(async () => (await session.page.evaluate('window.__printEvents.length')) > 0, { what: 'afterprint' });
  const done = await form();
  assert.deepEqual(done, { pay: '', number: '', words: '', crossed: false, dateIsToday: true, records: open.records, events: ['afterprint'] });
  assert.equal(readPrinted(pdf).pages, 1);
  assert.deepEqual(printErrors(), []);
});

test('a cancel, in the print dialog and then in the preview: nothing printed, afterprint once, the record kept', { skip }, async () => {
  const { keys } = session;
  const jobs = completedJobs();
  const { preview } = await startPrint();
  await keys.press(preview, 'Return');
  await keys.press(await keys.window('Print'), 'Escape');
  await keys.gone('Print');
  assert.ok(keys.shown('Print Preview'), 'cancelling the print dialog goes back to the preview');
  const open = await form();
  assert.deepEqual(open.events, ['beforeprint']);
  assert.equal(open.pay, FILLED.pay);

  await keys.press(preview, 'Escape');
  await waitFor(async () => (await session.page.evaluate('window.__printEvents.length')) > 0, { what: 'afterprint' });
  const done = await form();
  assert.deepEqual(done, { pay: '', number: '', words: '', crossed: false, dateIsToday: true, records: open.records, events: ['afterprint'] });
  assert.equal(completedJobs(), jobs, 'no job reached the queue');
  assert.ok(!keys.shown('Printing failed'));
  assert.deepEqual(printErrors(), []);
});

test('the sample print of the calibration dialog goes the same way', { skip }, async () => {
  const { page, keys, cups } = session;
  await page.evaluate('openCalibration(); 1');
  try {
    const records = (await form()).records;
    await click(page, '.calib-btn-sample');
    const preview = await keys.window('Print Preview');
    assert.deepEqual((await form()).events, ['beforeprint']);
    await keys.press(preview, 'Return');
    await keys.press(await keys.window('Print'), 'Return');
    const text = execFileSync('pdftotext', [await cups.nextPdf(), '-']).toString();
    assert.match(text, /Norvane \(Sample Payee\)/);
    assert.match(text, /\*\*125,666,251\.23\*\*/);
    await waitFor(async () => (await session.page.evaluate('window.__printEvents.length')) > 0, { what: 'afterprint' });
    const done = await form();
    assert.deepEqual(done.events, ['afterprint']);
    assert.equal(done.records, records, 'a sample is not recorded');
  } finally {
    await page.evaluate('closeCalibration(); 1');
  }
});

test('a stopped printer: the user is told, nothing waits in the queue, afterprint once, the record kept', { skip }, async () => {
  const { keys, cups } = session;
  cups.run('/usr/sbin/cupsdisable', [cups.queue]);
  try {
    const { preview } = await startPrint();
    const open = await form();
    assert.deepEqual(open.events, ['beforeprint']);
    await keys.press(preview, 'Return');
    await keys.press(await keys.window('Print'), 'Return');
    const message = await keys.window('Printing failed');
    await waitFor(() => printErrors().length > 0, { what: 'the failure on the page\'s console' });
    assert.match(printErrors()[0], /^print: the printer tellora-test-\S+ is stopped/);
    await waitFor(() => /printing failed: the printer tellora-test-\S+ is stopped/.test(session.program.stderr()),
      { what: 'the failure on the standard error stream' });
    await keys.press(message, 'Return');
    await keys.gone('Printing failed');
    const done = await form();
    assert.deepEqual(done, { pay: '', number: '', words: '', crossed: false, dateIsToday: true, records: open.records, events: ['afterprint'] });
    assert.equal(cups.run('/usr/bin/lpstat', ['-o', cups.queue]).trim(), '', 'no job waits for the printer');
  } finally {
    cups.run('/usr/sbin/cupsenable', [cups.queue]);
    session.page.console.length = 0;
  }
});

test('without any printer the user is told; a page outside the application cannot print', { skip }, async () => {
  const display = await startDisplay({ windowManager: true });
  const home = makeHome();
  const program = await startProgram({ display, home, env: { CUPS_SERVER: `${home.root}/no-cups.sock` } });
  try {
    const page = await program.page();
    await page.loaded();
    const keys = keyboard(display);
    await inPage(page, fillChequeInPage);
    await click(page, '.btn-print');
    const message = await keys.window('Printing failed');
    assert.ok(!keys.shown('Print Preview'));
    await keys.press(message, 'Return');
    await waitFor(() => page.console.some((m) => m.text === 'print: no printer is set up on this computer'), { what: 'the failure on the console' });
    assert.equal(await page.evaluate('document.getElementById("pay").value'), '', 'the form is reset');
    assert.equal(await page.evaluate('JSON.parse(localStorage.getItem("tellora_history")).length'), 1, 'the record is kept');

    // The same window on a page of another origin: its print request is refused.
    await page.send('Page.enable');
    await page.send('Page.navigate', { url: 'data:text/html,<title>elsewhere</title>' });
    await waitFor(() => page.evaluate('document.title === "elsewhere" && typeof __QUILLMARK_PRINT__'), { what: 'the other page' });
    page.console.length = 0;
    await page.evaluate('window.addEventListener("afterprint", () => { window.__after = true; }); print(); 1');
    await waitFor(() => page.evaluate('window.__after === true'), { what: 'the refusal' });
    assert.ok(page.console.some((m) => m.text === 'print: printing is refused for a page outside the application'));
    await waitFor(() => /a print request was refused: the page is not at the application origin/.test(program.stderr()),
      { what: 'the refusal on the standard error stream' });
    assert.ok(!keys.shown('Print Preview'));
  } finally {
    await program.stop();
    home.remove();
    await display.stop();
  }
});
