// The cheque form: fields, the Title-case rule, the crossing rule and the checks
// that printing makes before anything is recorded or printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, alertText, typeInto } from './harness.mjs';

const MSG = {
  si: {
    date: 'කරුණාකර දිනයක් තෝරන්න.',
    payee: 'කරුණාකර ගෙවිය යුතු අයගේ නම ඇතුළත් කරන්න.',
    amount: 'කරුණාකර නිවැරදි මුදලක් ඇතුළත් කරන්න.',
  },
  en: {
    date: 'Please select a date.',
    payee: 'Please enter the payee name.',
    amount: 'Please enter a valid amount.',
  },
};

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

// Replaces the record-and-print step by a recorder, so only the checks run.
async function openForm(options) {
  const page = await env.open(options);
  await page.evaluate(() => {
    window.__printed = [];
    window.recordAndPrint = (fields) => window.__printed.push(fields);
  });
  return page;
}

test('the fields start with their initial values and limits', async () => {
  const page = await openForm();
  const fields = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      values: ['number', 'pay', 'bankName', 'chequeNo', 'words', 'validDaysInput', 'acPayeeColor'].map((id) => [id, $(id).value]),
      ticked: ['has20', 'crossCheque', 'acPayeeCheck', 'notNegCheck', 'cutBearer', 'validDaysCheck'].map((id) => [id, $(id).checked]),
      colours: [...$('acPayeeColor').options].map((o) => [o.value, o.textContent]),
      words: [$('words').readOnly, $('words').rows, getComputedStyle($('words')).resize],
      lists: [$('pay').list?.id, $('bankName').list?.id, $('savedPayeesList').tagName, $('savedBanksList').tagName],
      types: ['date', 'validDaysInput', 'mainTemplateSelect'].map((id) => $(id).type),
      lastProcessedPayee,
      buttons: ['btn-print', 'btn-report', 'btn-settings', 'btn-save-payee'].map((c) => document.querySelector('.' + c).getAttribute('onclick')),
    };
  });
  assert.deepEqual(fields, {
    values: [['number', ''], ['pay', ''], ['bankName', ''], ['chequeNo', ''], ['words', ''], ['validDaysInput', '30'], ['acPayeeColor', 'red']],
    ticked: [['has20', true], ['crossCheque', false], ['acPayeeCheck', false], ['notNegCheck', false], ['cutBearer', false], ['validDaysCheck', false]],
    colours: [['red', '🔴'], ['black', '⚫']],
    words: [true, 2, 'vertical'],
    lists: ['savedPayeesList', 'savedBanksList', 'DATALIST', 'DATALIST'],
    types: ['date', 'number', 'select-one'],
    lastProcessedPayee: '',
    buttons: ['printCheque()', 'openReport()', 'openCalibration()', 'savePayee()'],
  });
  await page.fill('#validDaysInput', '');
  await page.keyboard.type('1x');
  assert.equal(await page.inputValue('#validDaysInput'), '1', 'the days field takes numbers only');
});

test('Title-case rule', async () => {
  const page = await openForm();
  const cases = [
    ['JOHN o\'brien', 'John O\'Brien'],
    ['abc-def', 'Abc-Def'],
    ['3m company', '3m Company'],
    ['mcdonald\'s', 'Mcdonald\'S'],
    ['élan', 'éLan'],
    ['SAMPATH BANK PLC', 'Sampath Bank Plc'],
    ['a_b c.d', 'A_b C.D'],
    ['ÀBC', 'àBc'],
    ['', ''],
  ];
  const got = await page.evaluate((c) => c.map(([t]) => toTitleCase(t)), cases);
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('leaving payee and bank name trims and title-cases them; an all-blank field is left alone', async () => {
  const page = await openForm();
  await page.fill('#pay', '  jOHN   smith  ');
  await page.fill('#bankName', ' bank OF ceylon ');
  await page.click('#chequeNo');
  assert.equal(await page.inputValue('#pay'), 'John   Smith');
  assert.equal(await page.inputValue('#bankName'), 'Bank Of Ceylon');
  await page.fill('#pay', '   ');
  await page.fill('#bankName', '  ');
  await page.click('#chequeNo');
  assert.equal(await page.inputValue('#pay'), '   ');
  assert.equal(await page.inputValue('#bankName'), '  ');
});

// Each sequence starts from an empty payee with the crossing as `start`.
// Steps: ['type', text] keystrokes; ['set', text] the field replaced in one input;
// ['back', n] Backspace n times; ['tick', bool] by hand; ['leave'];
// ['cross', bool] what the crossing box must show now.
const SEQUENCES = [
  ['typing cash unticks', false, [['tick', true], ['type', 'cash'], ['cross', false]]],
  ['cash in any case, blanks around it', true, [['set', '  CaSh  '], ['cross', false]]],
  ['ticked by hand while cash: it sticks through more input and leaving the field', true,
    [['type', 'cash'], ['cross', false], ['tick', true], ['type', ' '], ['cross', true], ['leave'], ['cross', true]]],
  ['one more letter after Cash ticks again', false, [['type', 'Cash'], ['cross', false], ['type', 'i'], ['cross', true]]],
  ['deleting the last letter of Cash ticks again', false, [['type', 'Cash'], ['back', 1], ['cross', true]]],
  ['Cash removed in one step, then a name: stays unticked', true, [['type', 'Cash'], ['set', ''], ['type', 'John'], ['cross', false]]],
  ['Cashier letter by letter ends ticked', false, [['type', 'Cashier'], ['cross', true]]],
  ['a name never touches the crossing', false, [['type', 'John'], ['cross', false], ['tick', true], ['set', 'Mary'], ['cross', true]]],
  ['choosing a saved payee counts as input', true, [['set', 'cash'], ['cross', false], ['set', 'Norvane Holdings'], ['cross', true]]],
];

test('crossing rule follows the typed payee', async () => {
  const page = await openForm();
  for (const [name, start, steps] of SEQUENCES) {
    await page.evaluate((s) => {
      document.getElementById('pay').value = '';
      lastProcessedPayee = '';
      document.getElementById('crossCheque').checked = s;
    }, start);
    await page.focus('#pay');
    for (const [i, [kind, arg]] of steps.entries()) {
      if (kind === 'type') { await page.focus('#pay'); await page.keyboard.press('End'); await page.keyboard.type(arg); }
      else if (kind === 'set') await page.fill('#pay', arg);
      else if (kind === 'back') for (let k = 0; k < arg; k++) await page.keyboard.press('Backspace');
      else if (kind === 'tick') await page.setChecked('#crossCheque', arg);
      else if (kind === 'leave') { await page.focus('#pay'); await page.click('#chequeNo'); }
      else if (kind === 'cross') assert.equal(await page.isChecked('#crossCheque'), arg, `${name}, step ${i}`);
    }
  }
  assert.equal(await page.evaluate(() => lastProcessedPayee), 'norvane holdings');
});

// Fills the form the way a user does.
async function fill(page, f) {
  await page.fill('#date', f.date ?? '');
  await page.fill('#pay', f.payee ?? '');
  await page.fill('#number', f.amount ?? '');
  await page.fill('#bankName', f.bankName ?? '');
  await page.fill('#chequeNo', f.chequeNo ?? '');
}

async function printResult(page) {
  await page.click('.btn-print');
  return page.evaluate(() => ({
    printed: window.__printed.splice(0),
    focus: document.activeElement?.id ?? null,
    alert: getComputedStyle(document.getElementById('customAlert')).display === 'none' ? null : document.getElementById('alertMessage').textContent,
  }));
}

test('print checks refuse in order with the message of the current language and focus the field', async () => {
  for (const lang of ['si', 'en']) {
    const page = await openForm(lang === 'en' ? { storage: { tellora_lang: 'en' } } : undefined);
    const m = MSG[lang];
    const cases = [
      [{ payee: 'John', amount: '100' }, m.date, 'date'],
      [{ date: '2025-01-10', payee: '   ', amount: '100' }, m.payee, 'pay'],
      [{ date: '2025-01-10', payee: 'John', amount: '' }, m.amount, 'number'],
      [{ date: '2025-01-10', payee: 'John', amount: '12a' }, m.amount, 'number'],
      // Several fields wrong at once: the date is asked for first, then the payee, then the amount.
      [{}, m.date, 'date'],
      [{ amount: '100' }, m.date, 'date'],
      [{ payee: 'John', amount: '12a' }, m.date, 'date'],
      [{ payee: 'John' }, m.date, 'date'],
      [{ date: '2025-01-10', amount: 'x' }, m.payee, 'pay'],
      [{ date: '2025-01-10', payee: '  ' }, m.payee, 'pay'],
    ];
    for (const [f, message, focus] of cases) {
      await page.evaluate(() => closeCustomAlert());
      await fill(page, f);
      assert.deepEqual(await printResult(page), { printed: [], focus, alert: message }, `${lang} ${JSON.stringify(f)}`);
    }
  }
});

test('an incomplete date counts as no date', async () => {
  const page = await openForm({ storage: { tellora_lang: 'en' } });
  await fill(page, { payee: 'John', amount: '10' });
  await page.click('#date');
  await page.keyboard.type('03');
  assert.equal(await page.inputValue('#date'), '');
  assert.deepEqual(await printResult(page), { printed: [], focus: 'date', alert: MSG.en.date });
});

test('amounts: accepted forms go on; forms whose words would be empty, wrong or overflowing are refused', async () => {
  const page = await openForm({ storage: { tellora_lang: 'en' } });
  const accepted = [
    ['1,50,000.00', 'One Hundred and Fifty Thousand'],
    ['250500.50', 'Two Hundred and Fifty Thousand Five Hundred and Cents Fifty'],
    ['12.5', 'Twelve and Cents Fifty'],
    ['.5', 'Cents Fifty'],
    ['5.', 'Five'],
    ['0.01', 'Cents One'],
    ['999,999,999.99', 'Nine Hundred and Ninety Nine Million Nine Hundred and Ninety Nine Thousand Nine Hundred and Ninety Nine and Cents Ninety Nine'],
  ];
  const refused = [
    '1.2.3', '12a', '0', '0.00', ',,,', '-5', '+5', '1e3', 'Infinity', '0x1F', '0o7', '0b1',
    ' 5', '5 ', ' 12.50', '12.349', '.', '1000000000', '0123456789', '1 000',
  ];
  await fill(page, { date: '2025-01-10', payee: 'John' });
  // One input event per amount, as a paste gives, then the print button.
  const problems = await page.evaluate(({ accepted, refused, message }) => {
    const field = document.getElementById('number');
    const attempt = (amount) => {
      closeCustomAlert();
      document.getElementById('pay').focus();
      window.__printed = [];
      field.value = amount;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.btn-print').click();
      const shown = getComputedStyle(document.getElementById('customAlert')).display !== 'none';
      return {
        alert: shown ? document.getElementById('alertMessage').textContent : null,
        printed: window.__printed,
        focus: document.activeElement?.id,
        words: document.getElementById('words').value,
      };
    };
    const out = [];
    for (const [amount, words] of accepted) {
      const r = attempt(amount);
      if (r.alert !== null || r.printed.length !== 1 || r.printed[0].amount !== amount || r.words !== words) out.push({ amount, ...r });
    }
    for (const amount of refused) {
      const r = attempt(amount);
      if (r.alert !== message || r.printed.length !== 0 || r.focus !== 'number') out.push({ amount, ...r });
    }
    return out;
  }, { accepted, refused, message: MSG.en.amount });
  assert.deepEqual(problems, []);
});

test('a form that passes hands the trimmed, title-cased fields on; empty bank and cheque number read "-"', async () => {
  const page = await openForm();
  // a date before today passes: the limits bind only the picker
  await fill(page, { date: '2001-02-03', payee: '  aCME   (pvt) ltd ', amount: '7,00,000.00', bankName: ' hnb ', chequeNo: ' 000123 ' });
  await page.setChecked('#crossCheque', true);
  let r = await printResult(page);
  assert.deepEqual(r.printed, [{ date: '2001-02-03', payee: 'Acme   (Pvt) Ltd', amount: '7,00,000.00', bankName: 'Hnb', chequeNo: '000123' }]);
  assert.equal(r.alert, null);
  assert.equal(await page.isChecked('#crossCheque'), true);

  await fill(page, { date: '2025-01-10', payee: 'cash', amount: '5' });
  r = await printResult(page);
  assert.deepEqual(r.printed, [{ date: '2025-01-10', payee: 'Cash', amount: '5', bankName: '-', chequeNo: '-' }]);
});

test('a refused print leaves the form as it was, apart from the title-casing', async () => {
  const page = await openForm({ storage: { tellora_lang: 'en' } });
  await fill(page, { date: '2025-01-10', payee: ' jane doe ', amount: '12.349', bankName: 'seylan bank', chequeNo: '55' });
  await page.setChecked('#acPayeeCheck', true);
  const before = await page.evaluate(() => document.getElementById('words').value);
  const r = await printResult(page);
  assert.equal(r.alert, MSG.en.amount);
  const after = await page.evaluate(() => ['date', 'pay', 'number', 'bankName', 'chequeNo', 'words'].map((id) => document.getElementById(id).value)
    .concat([document.getElementById('acPayeeCheck').checked, document.getElementById('has20').checked]));
  assert.deepEqual(after, ['2025-01-10', 'Jane Doe', '12.349', 'Seylan Bank', '55', before, true, true]);
});

test('form layout: four rows of two equal columns, words block and three equal action buttons', async () => {
  const page = await openForm();
  const layout = await page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const rows = [...document.querySelectorAll('.cheque-form > .form-row')];
    const cols = rows.map((r) => [...r.children].map((c) => Math.round(box(c).width)));
    const buttons = [...document.querySelectorAll('.action-buttons button')].map((b) => [Math.round(box(b).width), box(b).height]);
    const field = (id) => [box(document.getElementById(id)).height, getComputedStyle(document.getElementById(id)).borderTopColor];
    const note = document.querySelector('.cent-note');
    return {
      cols, buttons,
      fields: ['date', 'number', 'pay', 'bankName', 'chequeNo', 'mainTemplateSelect'].map(field),
      templateShare: Math.round(box(document.getElementById('mainTemplateSelect')).width / box(rows[0].children[0]).width * 100),
      noteBelowAmount: Math.round(box(note).bottom - box(document.querySelector('.amount-block')).bottom),
      tiles: [...document.querySelectorAll('.checkbox-group')].map((t) => box(t).height),
      addGap: Math.round(box(document.querySelector('.btn-save-payee')).left - box(document.getElementById('pay')).right),
    };
  });
  assert.deepEqual(layout, {
    cols: [[454, 454], [454, 454], [454, 454], [454, 454]],
    buttons: [[299, 46], [299, 46], [299, 46]],
    fields: Array(6).fill([42, 'rgb(207, 216, 220)']),
    templateShare: 60,
    noteBelowAmount: 18,
    tiles: Array(6).fill(40),
    addGap: 10,
  });
});
