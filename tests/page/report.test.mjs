// Report dialog: selection by print time, listing order, number forms, plain-text
// cells, the range message and the dialog's own controls.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, alertText } from './harness.mjs';

const SI_EMPTY = 'මෙම දින පරාසය තුළ කිසිදු චෙක්පතක් මුද්‍රණය කර නොමැත.';
const SI_RANGE = 'කරුණාකර නිවැරදි දින පරාසයක් තෝරන්න.';
const EN_EMPTY = 'No cheques found in this date range.';

// A local wall-clock time in a zone with a fixed offset from UTC (minutes east).
const at = (iso, offsetMinutes) => Date.parse(iso + 'Z') - offsetMinutes * 60_000;
const ZONES = [
  { zone: 'Asia/Colombo', offset: 330 },
  { zone: 'America/Los_Angeles', offset: -420 }, // June: daylight-saving time
];

function rec(fields) {
  return { printDate: '6/10/2026 10:00 AM', chequeDate: '2026-06-10', payee: 'Payee', amount: '1', bankName: 'Hnb', chequeNo: '100001', timestamp: 0, ...fields };
}

// The listing as text: one array of cell texts per row, plus what marks the special rows.
const listing = (page) => page.evaluate(() => [...document.querySelectorAll('#reportTableBody tr')].map((tr) => ({
  cells: [...tr.cells].map((td) => td.textContent),
  total: tr.classList.contains('total-row'),
  span: tr.cells[0].colSpan,
})));
const column = async (page, i) => (await listing(page)).filter((r) => !r.total).map((r) => r.cells[i]);

describe('report', () => {
  let env;
  before(async () => { env = await pageEnv(); });
  after(async () => { await env.close(); });

  const open = ({ zone = 'Asia/Colombo', offset = 330, history, lang = 'en', at: time = '2026-06-10T12:00:00' } = {}) => env.open({
    timezoneId: zone,
    clock: new Date(at(time, offset)),
    storage: { tellora_lang: lang, ...(history ? { tellora_history: JSON.stringify(history) } : {}) },
  });

  test('the dialog opens on today, covers the page above the title bar, and closes keeping its listing', async () => {
    const page = await open({ history: [rec({ payee: 'Kept', timestamp: at('2026-06-10T09:00:00', 330) })] });
    const look = () => page.evaluate(() => {
      const m = document.getElementById('reportModal');
      const cs = getComputedStyle(m);
      return { display: cs.display, z: cs.zIndex, bg: cs.backgroundColor, blur: cs.backdropFilter, from: filterFrom.value, to: filterTo.value };
    });
    assert.equal((await look()).display, 'none');
    await page.click('text=📑 View Report');
    const shown = await look();
    assert.deepEqual(shown, { display: 'flex', z: '4000', bg: 'rgba(0, 0, 0, 0.6)', blur: 'blur(4px)', from: '2026-06-10', to: '2026-06-10' });
    const box = await page.locator('.report-box').boundingBox();
    assert.equal(Math.round(box.width), 969, '95 % of the 1020 px window');
    assert.ok(box.height <= 750 * 0.85 + 0.5);
    // what lies at the title bar's place is the dialog's overlay
    assert.equal(await page.evaluate(() => document.elementFromPoint(500, 10).id), 'reportModal');
    assert.deepEqual(await column(page, 4), ['Kept']);
    assert.deepEqual(await page.$$eval('.report-table thead th', (ths) => ths.map((th) => [th.textContent, getComputedStyle(th).textAlign])), [
      ['#', 'left'], ['Cheque Date', 'left'], ['Bank Name', 'left'], ['Cheque No.', 'left'], ['Payee Name', 'left'], ['Amount (Rs.)', 'right'],
    ]);
    // only "Close X" closes it: not a click beside the box, not a key
    await page.mouse.click(8, 740);
    await page.keyboard.press('Escape');
    assert.equal((await look()).display, 'flex');

    await page.fill('#filterFrom', '2026-01-01');
    await page.click('text=Close X');
    assert.equal((await look()).display, 'none');
    assert.deepEqual(await column(page, 4), ['Kept'], 'closing keeps the table');
    await page.evaluate(() => openReport());
    assert.equal((await look()).from, '2026-06-10', 'reopening resets the range to today');
    assert.deepEqual(page.pageErrors, []);
  });

  test('header buttons: backup runs exportDatabase, restore opens the hidden .json chooser', async () => {
    const page = await open({});
    await page.evaluate(() => {
      openReport();
      window.exportDatabase = () => { window.__exported = (window.__exported || 0) + 1; };
      window.importDatabase = (event) => { window.__imported = event.target.files[0].name; };
    });
    await page.click('.btn-report-backup');
    assert.equal(await page.evaluate(() => window.__exported), 1);
    assert.deepEqual(await page.evaluate(() => {
      const b = [...document.querySelectorAll('.report-header button')];
      return b.map((x) => x.innerText);
    }), ['💾 BACKUP DB', '📂 RESTORE BACKUP', 'Close X']);
    const input = await page.evaluate(() => ({ accept: csvFileInput.accept, type: csvFileInput.type, shown: csvFileInput.offsetParent !== null }));
    assert.deepEqual(input, { accept: '.json', type: 'file', shown: false });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.btn-report-restore')]);
    await chooser.setFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from('{}') });
    assert.equal(await page.evaluate(() => window.__imported), 'backup.json');
  });

  for (const { zone, offset } of ZONES) {
    test(`records are selected by local print time, bounds included (${zone})`, async () => {
      const t = (iso) => at(iso, offset);
      const history = [
        rec({ payee: 'Yesterday Late', timestamp: t('2026-06-09T23:59:59.999') }),
        rec({ payee: 'Today First', chequeDate: '2026-06-09', timestamp: t('2026-06-10T00:00:00.000') }),
        rec({ payee: 'Post Dated', chequeDate: '2026-07-01', timestamp: t('2026-06-10T12:00:00') }),
        rec({ payee: 'No Time Today', chequeDate: '2026-06-10', timestamp: undefined }),
        rec({ payee: 'Zero Time Yesterday', chequeDate: '2026-06-09', timestamp: 0 }),
        rec({ payee: 'Dated Today Printed Before', chequeDate: '2026-06-10', timestamp: t('2026-06-08T10:00:00') }),
        rec({ payee: 'Today Last', timestamp: t('2026-06-10T23:59:59.999') }),
        rec({ payee: 'Tomorrow', timestamp: t('2026-06-11T00:00:00.000') }),
      ];
      const page = await open({ zone, offset, history });
      await page.evaluate(() => openReport());
      assert.deepEqual(await column(page, 4), ['Today Last', 'No Time Today', 'Post Dated', 'Today First']);
      assert.deepEqual(await column(page, 1), ['10/06/2026', '10/06/2026', '01/07/2026', '09/06/2026'], 'each row shows its own cheque date');
      assert.deepEqual(await column(page, 0), ['1', '2', '3', '4']);

      await page.fill('#filterFrom', '2026-06-08');
      await page.fill('#filterTo', '2026-06-09');
      await page.click('text=🔍 Filter Date');
      assert.deepEqual(await column(page, 4), ['Dated Today Printed Before', 'Zero Time Yesterday', 'Yesterday Late']);
    });
  }

  test('amounts in en-US form with two or three decimals, and the grand total', async () => {
    const cases = [
      ['250,500.5', 'Rs. 250,500.50'],
      ['1000', 'Rs. 1,000.00'],
      ['12.345', 'Rs. 12.345'],
      ['12.3450', 'Rs. 12.345'],
      ['12.340', 'Rs. 12.34'],
      ['1.0005', 'Rs. 1.001'],
      ['2.6785', 'Rs. 2.679'],
      ['-2.0005', 'Rs. -2.001'],
      ['1,00,000', 'Rs. 100,000.00'],
      ['0.10', 'Rs. 0.10'],
      ['0.20', 'Rs. 0.20'],
    ];
    const page = await open({ history: cases.map(([amount]) => rec({ amount, timestamp: at('2026-06-10T09:00:00', 330) })) });
    await page.evaluate(() => processFilter('all'));
    const rows = await listing(page);
    assert.deepEqual(rows.slice(0, -1).map((r) => r.cells[5]), cases.map(([, shown]) => shown).reverse());
    const total = rows.at(-1);
    assert.deepEqual(total, { cells: ['GRAND TOTAL :', 'Rs. 351,539.509'], total: true, span: 5 });

    // 0.10 + 0.20 is not 0.3 in binary floating point; the total still reads 0.30
    await page.evaluate(() => localStorage.setItem('tellora_history', JSON.stringify([
      { chequeDate: '2026-06-10', payee: 'A', amount: '0.10', timestamp: 1 },
      { chequeDate: '2026-06-10', payee: 'B', amount: '0.20', timestamp: 2 }])));
    await page.evaluate(() => processFilter('all'));
    assert.deepEqual((await listing(page)).at(-1).cells, ['GRAND TOTAL :', 'Rs. 0.30']);
  });

  test('markup typed into payee, bank name or cheque number shows literally', async () => {
    const payee = '<img src=x onerror="window.__xss=1"><b>Bold</b> & Co';
    const page = await open({ history: [rec({ payee, bankName: '<i>Bank</i>', chequeNo: '&amp;1', timestamp: at('2026-06-10T09:00:00', 330) })] });
    await page.evaluate(() => openReport());
    const [row] = await listing(page);
    assert.deepEqual(row.cells.slice(2, 5), ['<i>Bank</i>', '&amp;1', payee]);
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#reportTableBody img, #reportTableBody b, #reportTableBody i').length, window.__xss]), [0, undefined]);
  });

  test('listing order, duplicates, missing bank and cheque number, "Show All Records" ignoring the dates', async () => {
    const history = [
      rec({ payee: 'Same', chequeDate: '2026-12-05', amount: '5', timestamp: at('2025-01-01T10:00:00', 330) }),
      rec({ payee: 'Same', chequeDate: '2026-12-05', amount: '5', timestamp: at('2025-01-01T10:00:00', 330) }),
      rec({ payee: 'Bare', chequeDate: '2024-02-29', bankName: '-', chequeNo: '', timestamp: at('2030-01-01T10:00:00', 330) }),
      { printDate: 'x', chequeDate: '2026-01-02', payee: 'Old Shape', amount: '3', timestamp: 5 },
    ];
    const page = await open({ history });
    await page.evaluate(() => openReport());
    await page.click('text=📋 Show All Records');
    const rows = await listing(page);
    assert.deepEqual(rows.map((r) => r.cells), [
      ['1', '02/01/2026', '-', '-', 'Old Shape', 'Rs. 3.00'],
      ['2', '29/02/2024', '-', '-', 'Bare', 'Rs. 1.00'],
      ['3', '05/12/2026', 'Hnb', '100001', 'Same', 'Rs. 5.00'],
      ['4', '05/12/2026', 'Hnb', '100001', 'Same', 'Rs. 5.00'],
      ['GRAND TOTAL :', 'Rs. 14.00'],
    ]);
  });

  test('a long listing: every record in order, one line a row, columns under the head, head and total in view at both ends', async () => {
    const banks = ['Commercial Bank', 'Hnb', 'Standard Chartered Bank', '-'];
    const payees = ['Lanka Hardware Suppliers (Private) Limited', 'Cash', 'සමන් කුමාර පෙරේරා', 'Nimal Silva'];
    const history = Array.from({ length: 250 }, (_, i) => rec({
      payee: payees[i % 4], bankName: banks[i % 4], chequeNo: String(797000 + i),
      amount: i === 7 ? '125,666,251.23' : String(1000 + i), timestamp: at('2026-06-10T09:00:00', 330) + i,
    }));
    const page = await open({ history });
    await page.evaluate(() => openReport());
    await page.click('text=📋 Show All Records');
    const rows = await listing(page);
    assert.equal(rows.length, 251);
    assert.deepEqual(rows.slice(0, -1).map((r) => r.cells[0]), history.map((_, i) => String(i + 1)));
    assert.deepEqual(rows.slice(0, -1).map((r) => r.cells[3]), history.map((r) => r.chequeNo).reverse());
    assert.equal(rows.at(-1).total, true);

    // Where the head, a record's row (by its running number) and the total stand.
    const look = (n) => page.evaluate((number) => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      const row = [...document.querySelectorAll('#reportTableBody tr')].find((tr) => tr.cells[0].textContent === String(number));
      return {
        wrap: box(document.querySelector('.report-table-wrap')),
        head: [...document.querySelectorAll('.report-table thead th')].map(box),
        row: [...row.cells].map(box),
        oneLine: [...row.cells].every((td) => td.getBoundingClientRect().height < 20 + 12 * 2),
        total: box(document.querySelector('#reportTableBody tr.total-row td:last-child')),
      };
    }, n);
    const assertUnderHead = (v, what) => v.head.forEach((th, c) => {
      assert.ok(Math.abs(th.left - v.row[c].left) < 1 && Math.abs(th.right - v.row[c].right) < 1, `${what}: column ${c + 1} under its head`);
    });
    const top = await look(1);
    assertUnderHead(top, 'first row');
    assert.ok(top.oneLine, 'the longest texts fit their columns');
    assert.ok(Math.abs(top.head[0].top - top.wrap.top) < 2 && Math.abs(top.total.bottom - top.wrap.bottom) < 2.5, 'head at the top, total at the bottom');

    // Scrolled to the end. Rows laid out only as they come into view may change
    // the height: scroll again until the last record meets the total (20 s at most).
    let end;
    for (const deadline = Date.now() + 20000; ;) {
      await page.evaluate(() => { const wrap = document.querySelector('.report-table-wrap'); wrap.scrollTop = wrap.scrollHeight; });
      await page.waitForTimeout(50);
      end = await look(250);
      if (Math.abs(end.row[0].bottom + 1 - end.total.top) < 2 || Date.now() > deadline) break;
    }
    assertUnderHead(end, 'last row');
    assert.ok(end.oneLine);
    assert.ok(Math.abs(end.head[0].top - end.wrap.top) < 2, 'the head stays at the top');
    assert.ok(Math.abs(end.total.bottom - end.wrap.bottom) < 2.5, 'the total closes the table');
    assert.ok(Math.abs(end.row[0].bottom + 1 - end.total.top) < 2, 'the last record stands right above the total');
  });

  for (const [lang, empty, range] of [['en', EN_EMPTY, 'Please select a valid date range.'], ['si', SI_EMPTY, SI_RANGE]]) {
    test(`From after To, empty history and an empty date (${lang})`, async () => {
      const page = await open({ lang, history: [rec({ timestamp: at('2026-06-10T09:00:00', 330) })] });
      await page.evaluate(() => openReport());
      assert.equal((await listing(page)).length, 2);

      await page.fill('#filterFrom', '2026-06-11');
      await page.fill('#filterTo', '2026-06-09');
      await page.click('text=🔍 Filter Date');
      assert.deepEqual(await listing(page), [{ cells: [empty], total: false, span: 6 }]);
      assert.equal(await alertText(page), null, 'not refused');

      await page.evaluate(() => { localStorage.removeItem('tellora_history'); processFilter('all'); });
      assert.deepEqual(await listing(page), [{ cells: [empty], total: false, span: 6 }]);

      await page.evaluate(() => { localStorage.setItem('tellora_history', '[]'); openReport(); });
      await page.fill('#filterTo', '');
      await page.click('text=🔍 Filter Date');
      assert.equal(await alertText(page), range);
      assert.deepEqual(await listing(page), [], 'the earlier listing is gone');
    });
  }

  test('restored records of other shapes are listed without throwing', async () => {
    const history = [
      null, 7, 'text', [],
      { chequeDate: 20261205, payee: 'Number Date', amount: 1500, bankName: 12, chequeNo: 34, timestamp: 10 },
      { chequeDate: '5.12.2026', payee: 'Dotted Date', amount: 'abc', timestamp: 20 },
      { chequeDate: '2026-06-10', payee: { x: 1 }, amount: null },
      { chequeDate: '2026-06-10', payee: 'Infinite', amount: 'Infinity', timestamp: 30 },
      { chequeDate: '2026-06-10', payee: 'Text Time', amount: '2', timestamp: '12345' },
      { payee: 'No Date', amount: '1,000' },
    ];
    const page = await open({ history });
    await page.evaluate(() => processFilter('all'));
    assert.deepEqual((await listing(page)).map((r) => r.cells), [
      ['1', '-', '-', '-', 'No Date', 'Rs. 1,000.00'],
      ['2', '10/06/2026', '-', '-', 'Text Time', 'Rs. 2.00'],
      ['3', '10/06/2026', '-', '-', 'Infinite', '-'],
      ['4', '10/06/2026', '-', '-', '-', '-'],
      ['5', '5.12.2026', '-', '-', 'Dotted Date', '-'],
      ['6', '-', '12', '34', 'Number Date', 'Rs. 1,500.00'],
      ['GRAND TOTAL :', 'Rs. 2,502.00'],
    ]);
    // records without a readable time fall back to their cheque date; without either they are in no range
    await page.evaluate(() => openReport());
    assert.deepEqual(await column(page, 4), ['Text Time', '-']);
    assert.deepEqual(page.pageErrors, []);
  });
});
