// The history record, the duplicate-cheque refusal, the payee and bank name
// lists, and what happens when local storage refuses a write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, alertText } from './harness.mjs';

const SI = {
  dup: ["අවවාදයි! ", " හි අංක ", " දරණ චෙක්පත ඔබ මින් පෙර මුද්‍රණය කර ඇත. කරුණාකර චෙක්පත් අංකය පරීක්ෂා කරන්න."],
  invalid: "කරුණාකර සුරැකීමට නිවැරදි නමක් ලබා දෙන්න.",
  saved: "' ගෙවිය යුතු අයගේ ලැයිස්තුවට ඇතුළත් කරන ලදී.",
  exists: "මෙම නම දැනටමත් සුරක්ෂිත කර ඇත.",
};

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

// Every page gets a print stand-in that notes what the history held when the
// print dialog would have opened, and then raises afterprint like a closed dialog.
function stubPrint() {
  window.__prints = [];
  window.print = () => {
    window.__prints.push(localStorage.getItem('tellora_history'));
    window.dispatchEvent(new Event('afterprint'));
  };
}
const open = (storage = {}) => env.open({ storage: { tellora_lang: 'en', ...storage }, init: stubPrint });
const closePages = (...pages) => Promise.all(pages.map((p) => p.context().close()));

/** Fills the form and presses "PRINT CHEQUE"; returns what happened. */
async function printWith(page, fields) {
  await page.evaluate((f) => {
    closeCustomAlert();
    const set = (id, v) => { if (v !== undefined) document.getElementById(id).value = v; };
    set('date', f.date ?? '2026-03-20');
    set('pay', f.payee ?? 'John Smith');
    set('number', f.amount ?? '1500');
    convertToWords();
    set('bankName', f.bank ?? '');
    set('chequeNo', f.no ?? '');
    document.querySelector('.btn-print').click();
  }, fields);
  return page.evaluate(() => ({
    prints: window.__prints.length,
    history: localStorage.getItem('tellora_history'),
    focus: document.activeElement && document.activeElement.id,
  }));
}
const records = (text) => (text === null ? [] : JSON.parse(text));

test('a print records the cheque, with its members in order, before the print dialog opens', async () => {
  const when = new Date('2026-03-05T14:07:30+05:30');
  const page = await open();
  await page.clock.setFixedTime(when);
  const result = await printWith(page, { date: '2026-03-28', payee: '  jOHN   o\'brien ', amount: '1,50,000.00', bank: ' sampath bank ', no: ' 0797723 ' });
  assert.equal(result.prints, 1);
  const stored = result.history;
  assert.equal(stored, JSON.stringify(JSON.parse(stored)), 'compact JSON');
  const [record] = records(stored);
  assert.deepEqual(Object.keys(record), ['printDate', 'chequeDate', 'payee', 'amount', 'bankName', 'chequeNo', 'timestamp']);
  // The time in the engine's own form: Chromium 102 (the program's engine) puts a
  // narrow no-break space before PM, later engines a blank.
  assert.match(record.printDate, /^3\/5\/2026 02:07[ \u202f]PM$/);
  assert.deepEqual(record, {
    printDate: record.printDate,
    chequeDate: '2026-03-28',
    payee: "John   O'Brien",
    amount: '1,50,000.00',
    bankName: 'Sampath Bank',
    chequeNo: '0797723',
    timestamp: when.getTime(),
  });
  // The record existed when the print dialog was asked for.
  assert.equal(await page.evaluate(() => window.__prints[0]), stored);
  await closePages(page);
});

test('each print rewrites the whole history as compact JSON and sees changes made by others at once', async () => {
  const rec = (bank, no) => ({ printDate: 'x', chequeDate: '2026-01-01', payee: 'A', amount: '1', bankName: bank, chequeNo: no, timestamp: 1 });
  // A history restored with blanks between its tokens.
  const page = await open({ tellora_history: JSON.stringify([rec('Boc', '1')], null, 2) });
  await printWith(page, { bank: 'BOC', no: '2' });
  let r = await printWith(page, { bank: 'BOC', no: '3' });
  assert.equal(r.prints, 2);
  let all = records(r.history);
  assert.deepEqual(all.map((x) => x.chequeNo), ['1', '2', '3']);
  assert.equal(r.history, JSON.stringify(all));

  // Another writer (a restore) replaces the history: the next print checks against it.
  await page.evaluate((h) => localStorage.setItem('tellora_history', h), JSON.stringify([rec('Boc', '9')]));
  r = await printWith(page, { bank: 'BOC', no: '9' });
  assert.equal(r.prints, 2, 'refused: 9 is in the new history');
  r = await printWith(page, { bank: 'BOC', no: '2' });
  assert.equal(r.prints, 3, 'accepted: 2 is gone with the old history');
  all = records(r.history);
  assert.deepEqual(all.map((x) => x.chequeNo), ['9', '2']);
  assert.equal(r.history, JSON.stringify(all));

  // Emptied by hand, or removed: the next record starts a new history.
  for (const emptied of ['[]', null]) {
    await page.evaluate((h) => (h === null ? localStorage.removeItem('tellora_history') : localStorage.setItem('tellora_history', h)), emptied);
    r = await printWith(page, { bank: 'BOC', no: '2' });
    assert.deepEqual(records(r.history).map((x) => x.chequeNo), ['2']);
  }
  await closePages(page);
});

test('duplicate rule: same bank (any letter case) and the same number text is refused', async (t) => {
  const seeded = JSON.stringify([
    { printDate: 'x', chequeDate: '2026-01-01', payee: 'A', amount: '1', bankName: 'Hnb', chequeNo: '0797723', timestamp: 1 },
    { printDate: 'x', chequeDate: '2026-01-01', payee: 'A', amount: '1', bankName: '-', chequeNo: '555', timestamp: 2 },
  ]);
  const page = await open({ tellora_history: seeded });
  await page.selectOption('#mainTemplateSelect', 'HNB');
  const cases = [
    // bank, number, refused, what the new record holds when accepted
    ['HNB', '0797723', true],
    ['hnb', '0797723', true],
    ['  hNB ', ' 0797723 ', true],
    ['HNB', '797723', false, ['Hnb', '797723']],
    ['HNB', '0797723 A', false, ['Hnb', '0797723 A']],
    ['Sampath Bank', '0797723', false, ['Sampath Bank', '0797723']],
    ['', '0797723', false, ['-', '0797723']],
    ['-', '0797723', false, ['-', '0797723']],
    ['HNB', '', false, ['Hnb', '-']],
    ['', '555', false, ['-', '555']],
  ];
  for (const [bank, no, refused, stored] of cases) {
    await t.test(`${JSON.stringify(bank)} / ${JSON.stringify(no)}`, async () => {
      await page.evaluate((h) => localStorage.setItem('tellora_history', h), seeded);
      const result = await printWith(page, { bank, no, payee: 'Mary Jane', amount: '250500.50' });
      if (refused) {
        assert.equal(await alertText(page), 'Warning! Cheque No 0797723 of Hnb has already been printed.');
        assert.equal(result.history, seeded, 'nothing recorded');
        assert.equal(result.prints, 0, 'nothing printed');
        assert.equal(result.focus, 'chequeNo');
        // The form keeps its values.
        assert.deepEqual(await page.evaluate(() => ['pay', 'number', 'words', 'bankName'].map((id) => document.getElementById(id).value)),
          ['Mary Jane', '250500.50', 'Two Hundred and Fifty Thousand Five Hundred and Cents Fifty', 'Hnb']);
      } else {
        assert.equal(await alertText(page), null);
        const all = records(result.history);
        assert.equal(all.length, 3);
        assert.deepEqual([all[2].bankName, all[2].chequeNo], stored);
      }
      await page.evaluate(() => { window.__prints = []; });
    });
  }
  await closePages(page);
});

test('a cancelled print dialog still leaves its record, so the number is refused afterwards', async () => {
  const page = await open();
  await page.evaluate(() => { window.print = () => window.dispatchEvent(new Event('afterprint')); });
  await printWith(page, { bank: 'NDB', no: '100200' });
  assert.equal(records(await page.evaluate(() => localStorage.getItem('tellora_history'))).length, 1);
  await page.evaluate(() => { window.__prints = []; window.print = () => window.__prints.push(1); });
  const again = await printWith(page, { bank: 'ndb', no: '100200' });
  assert.equal(again.prints, 0);
  assert.equal(await alertText(page), 'Warning! Cheque No 100200 of Ndb has already been printed.');
  await closePages(page);
});

test('restored records with odd members neither break the duplicate check nor get lost', async () => {
  const odd = [
    { bankName: 123, chequeNo: '5' },
    { bankName: null, chequeNo: '5' },
    { bankName: { toString: 'not a function' }, chequeNo: '5' },
    { bankName: ['Acme'], chequeNo: '5' },
    { chequeNo: '5' },
    { bankName: 'Acme', chequeNo: 5 },
    null,
    7,
    'text',
  ];
  const seeded = JSON.stringify(odd);
  const page = await open({ tellora_history: seeded });
  // A number stored where the bank name belongs reads as its text, so is the cheque number.
  for (const [bank, no] of [['123', '5'], ['Acme', '5']]) {
    const refused = await printWith(page, { bank, no });
    assert.equal(refused.prints, 0, `${bank} ${no} refused`);
    assert.equal(refused.history, seeded);
  }
  const accepted = await printWith(page, { bank: 'Acme', no: '6' });
  assert.equal(accepted.prints, 1);
  assert.deepEqual(records(accepted.history).slice(0, odd.length), odd);
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});

test('a stored history that cannot be read is kept, and nothing is printed', async (t) => {
  const page = await open({ tellora_history: '{not json' });
  for (const stored of ['{not json', '{"a":1}']) {
    await t.test(stored, async () => {
      await page.evaluate((h) => localStorage.setItem('tellora_history', h), stored);
      const result = await printWith(page, { bank: 'BOC', no: '1' });
      assert.equal(result.prints, 0);
      assert.equal(result.history, stored);
      assert.equal(await alertText(page), 'The saved cheque history cannot be read, so the cheque was not printed.');
    });
  }
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});

/** Fills local storage until not one more character fits. */
async function fillStorage(page) {
  await page.evaluate(() => {
    let n = 0;
    for (let size = 1 << 20; size >= 1; size = Math.floor(size / 2)) {
      const chunk = 'x'.repeat(size);
      for (;;) {
        try { localStorage.setItem('zz_filler_' + n, chunk); n += 1; } catch { break; }
      }
    }
    window.__fillers = n;
  });
}

test('a full storage refuses the record and the print, and keeps every stored list as it was', async () => {
  const history = JSON.stringify([{ printDate: 'x', chequeDate: '2026-01-01', payee: 'A', amount: '1', bankName: 'Boc', chequeNo: '1', timestamp: 1 }]);
  const payees = JSON.stringify(['Alpha']);
  const page = await open({ tellora_history: history, tellora_payees: payees });
  await fillStorage(page);

  const result = await printWith(page, { bank: 'BOC', no: '2', payee: 'Mary Jane', amount: '300' });
  assert.equal(result.prints, 0);
  assert.equal(result.history, history);
  assert.equal(await alertText(page), 'Storage is full: this cheque could not be recorded, so it was not printed. Back up the database now: 📑 View Report, then 💾 Backup DB.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('pay').value, document.getElementById('number').value]),
    ['Mary Jane', '300']);
  await page.evaluate(() => toggleLanguage());
  assert.equal((await printWith(page, { bank: 'BOC', no: '2', payee: 'Mary Jane', amount: '300' })).history, history);
  assert.equal(await alertText(page), 'ගබඩා ඉඩ පිරී ඇති බැවින් මෙම චෙක්පත සටහන් කළ නොහැකි විය; එබැවින් එය මුද්\u200dරණය නොකෙරිණි. කරුණාකර දැන්ම ඔබගේ දත්ත Backup කරන්න: 📑 View Report, ඉන්පසු 💾 Backup DB.');
  await page.evaluate(() => toggleLanguage());

  await page.evaluate(() => { closeCustomAlert(); document.getElementById('pay').value = 'Zed Traders'; savePayee(); });
  assert.equal(await alertText(page), 'Storage is full: the name could not be saved.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tellora_payees'),
    [...document.getElementById('savedPayeesList').options].map((o) => o.value)]), [payees, ['Alpha']]);

  await page.evaluate(() => closeCustomAlert());
  await page.selectOption('#mainTemplateSelect', 'Peoples Bank');
  assert.equal(await alertText(page), 'Storage is full: the change could not be saved.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tellora_active_profile'),
    document.getElementById('mainTemplateSelect').value, document.getElementById('bankName').value]), [null, 'Default', 'Boc']);
  assert.deepEqual(page.pageErrors, []);

  // Room again: the same cheque goes through.
  await page.evaluate(() => { for (let i = 0; i < window.__fillers; i++) localStorage.removeItem('zz_filler_' + i); });
  const retry = await printWith(page, { bank: 'BOC', no: '2', payee: 'Mary Jane', amount: '300' });
  assert.equal(retry.prints, 1);
  await closePages(page);
});

test('savePayee refuses empty and cash, title-cases, keeps names distinct and sorted by code units', async () => {
  const page = await open({ tellora_payees: JSON.stringify(['alpha', 'JOHN SMITH']) });
  const save = (name) => page.evaluate((n) => {
    closeCustomAlert();
    document.getElementById('pay').value = n;
    savePayee();
    return {
      alert: document.getElementById('customAlert').style.display !== 'none' ? document.getElementById('alertMessage').textContent : null,
      stored: localStorage.getItem('tellora_payees'),
      suggestions: [...document.getElementById('savedPayeesList').options].map((o) => o.value),
      field: document.getElementById('pay').value,
    };
  }, name);
  const start = JSON.stringify(['alpha', 'JOHN SMITH']);
  for (const refused of ['', '   ', 'cash', '  Cash ', 'CASH']) {
    const r = await save(refused);
    assert.equal(r.alert, 'Please enter a valid name to save.', JSON.stringify(refused));
    assert.equal(r.stored, start);
  }
  let r = await save('  cash sales ');
  assert.equal(r.alert, "'Cash Sales' saved successfully.");
  assert.equal(r.field, '  cash sales ', 'the field keeps its text');
  r = await save('john smith');
  r = await save('beta');
  r = await save('3m company');
  r = await save('කමල් perera');
  const expected = ['3m Company', 'Beta', 'Cash Sales', 'JOHN SMITH', 'John Smith', 'alpha', 'කමල් Perera'];
  assert.equal(r.stored, JSON.stringify(expected));
  assert.deepEqual(r.suggestions, expected);

  r = await save('BETA');
  assert.equal(r.alert, 'This name is already saved.');
  assert.equal(r.stored, JSON.stringify(expected));
  await closePages(page);
});

test('messages in Sinhala', async () => {
  const page = await open({ tellora_lang: 'si' });
  await printWith(page, { bank: 'boc', no: '12' });
  await printWith(page, { bank: 'BOC', no: '12' });
  assert.equal(await alertText(page), SI.dup[0] + 'Boc' + SI.dup[1] + '12' + SI.dup[2]);
  const save = (name) => page.evaluate((n) => { document.getElementById('pay').value = n; savePayee(); }, name);
  await save('cash');
  assert.equal(await alertText(page), SI.invalid);
  await save('nimal');
  assert.equal(await alertText(page), "'Nimal" + SI.saved);
  await save('NIMAL');
  assert.equal(await alertText(page), SI.exists);
  await closePages(page);
});

test('suggestion lists follow the stored name lists, in stored order, as plain text', async (t) => {
  const page = await open({
    tellora_payees: JSON.stringify(['Zed', '<b>Bold</b>', 7, null, { a: 1 }, 'Abe']),
    tellora_banks: JSON.stringify(['Seylan Bank', 'boc']),
  });
  const lists = () => page.evaluate(() => ['savedPayeesList', 'savedBanksList'].map((id) => ({
    values: [...document.getElementById(id).options].map((o) => o.value),
    markup: document.getElementById(id).querySelector('b') !== null,
  })));
  // Filled at start: entries that are no text or number are left out.
  assert.deepEqual(await lists(), [
    { values: ['Zed', '<b>Bold</b>', '7', 'Abe'], markup: false },
    { values: ['Seylan Bank', 'boc'], markup: false },
  ]);
  for (const [name, payees, banks] of [['absent lists', null, null], ['unreadable lists', '{oops', '{"a":1}']]) {
    await t.test(name, async () => {
      await page.evaluate(([p, b]) => {
        for (const [key, value] of [['tellora_payees', p], ['tellora_banks', b]]) {
          if (value === null) localStorage.removeItem(key); else localStorage.setItem(key, value);
        }
        loadSavedPayees();
        loadSavedBanks();
      }, [payees, banks]);
      assert.deepEqual(await lists(), [{ values: [], markup: false }, { values: [], markup: false }]);
    });
  }
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});
