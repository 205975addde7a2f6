// What a print writes into the print block: words layout, date digits, figures,
// crossing and orders; the print style; and the reset after the print dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from './harness.mjs';

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

function stubPrint() {
  window.__prints = 0;
  window.print = () => { window.__prints += 1; };
}
const open = (storage = {}) => env.open({ storage: { tellora_lang: 'en', ...storage }, init: stubPrint });
const closePages = (...pages) => Promise.all(pages.map((p) => p.context().close()));

/** Fills the form (ids → values; booleans tick boxes) and presses "PRINT CHEQUE". */
async function printWith(page, fields) {
  return page.evaluate((f) => {
    const all = { date: '2026-12-15', pay: 'Norvane', number: '1000', ...f };
    for (const [id, value] of Object.entries(all)) {
      const el = document.getElementById(id);
      if (typeof value === 'boolean') el.checked = value;
      else el.value = value;
    }
    convertToWords();
    document.querySelector('.btn-print').click();
    return window.__prints;
  }, fields);
}

function wordsLayout(page) {
  return page.evaluate(() => ({
    size: document.documentElement.style.getPropertyValue('--auto-words-size'),
    lines: [1, 2, 3].map((n) => {
      const el = document.getElementById('p-words-line' + n);
      const s = getComputedStyle(el);
      return [el.textContent, s.textAlign === 'justify' && s.textAlignLast === 'justify' ? 'J' : s.textAlign + '/' + s.textAlignLast];
    }),
  }));
}

test('words layout: size step, greedy lines and justification', async (t) => {
  const page = await open();
  const L = 'left/left';
  const layouts = [
    // words, base, size, lines
    ['Two Hundred and Fifty Thousand Five Hundred and Cents Fifty', 13, '13pt',
      [['Two Hundred and Fifty Thousand Five', 'J'], ['Hundred and Cents Fifty Only.', L], ['', L]]],
    ['Twenty Five Million Three Hundred and Ninety One and Cents Ninety Six', 13, '13pt',
      [['Twenty Five Million Three Hundred', 'J'], ['and Ninety One and Cents Ninety Six', 'J'], ['Only.', L]]],
    ['Sixty Six Million Thirteen Thousand Seventy Three and Cents Twenty Six', 13, '11.5pt',
      [['Sixty Six Million Thirteen Thousand', 'J'], ['Seventy Three and Cents Twenty Six Only.', L], ['', L]]],
    ['Nine Million One Hundred and Five Thousand Six Hundred and Nine and Cents Seventy One', 13, '10.5pt',
      [['Nine Million One Hundred and Five Thousand Six', 'J'], ['Hundred and Nine and Cents Seventy One Only.', L], ['', L]]],
    ['Four Hundred and Seven Million Six Hundred and Eight Thousand Seven Hundred and Forty Two and Cents Twenty Six', 13, '9pt',
      [['Four Hundred and Seven Million Six Hundred and Eight', 'J'], ['Thousand Seven Hundred and Forty Two and Cents Twenty', 'J'], ['Six Only.', L]]],
    ['Three Hundred and Seventy Three Million Three Hundred and Seventy Three Thousand Three Hundred and Seventy Three and Cents Seventy Three', 13, '9pt',
      [['Three Hundred and Seventy Three Million Three Hundred', 'J'], ['and Seventy Three Thousand Three Hundred and Seventy', 'J'], ['Three and Cents Seventy Three Only.', L]]],
    ['', 13, '13pt', [['', L], ['', L], ['', L]]],
    // Other base sizes step from the base; a first word longer than the limit starts line 2.
    ['Nine Million One Hundred and Five Thousand Six Hundred and Nine and Cents Seventy One', 12.3, '9.8pt',
      [['Nine Million One Hundred and Five Thousand Six', 'J'], ['Hundred and Nine and Cents Seventy One Only.', L], ['', L]]],
    ['Abcdefghijklmnopqrstuvwxyzabcdefghijklmn x', 11, '11pt', [['', 'J'], ['Abcdefghijklmnopqrstuvwxyzabcdefghijklmn', 'J'], ['x Only.', L]]],
  ];
  for (const [words, base, size, lines] of layouts) {
    await t.test(`${base}pt, ${words.length} characters`, async () => {
      await page.evaluate(([w, b]) => fitWordsToLines(w, b), [words, base]);
      assert.deepEqual(await wordsLayout(page), { size, lines });
    });
  }

  // Printed, a justified line spans the full 87 mm; a left-aligned one stays as long as its text.
  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => fitWordsToLines('Two Hundred and Fifty Thousand Five Hundred and Cents Fifty', 13));
  const widths = await page.evaluate(() => [1, 2].map((n) => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('p-words-line' + n));
    return range.getBoundingClientRect().width * 25.4 / 96;
  }));
  assert.ok(Math.abs(widths[0] - 87) < 0.3, `line 1 is ${widths[0]} mm wide`);
  assert.ok(widths[1] < 70, `line 2 is ${widths[1]} mm wide`);
  await closePages(page);
});

test('the print takes the words of the form and the base size of the active template', async () => {
  const hnbSmall = { Default: {}, Small: { fontSize: 11 } };
  const page = await open({ tellora_calib_profiles: JSON.stringify(hnbSmall), tellora_active_profile: 'Small' });
  assert.equal(await printWith(page, { number: '407608742.26' }), 1);
  assert.deepEqual(await wordsLayout(page), {
    size: '7pt',
    lines: [['Four Hundred and Seven Million Six Hundred and Eight', 'J'], ['Thousand Seven Hundred and Forty Two and Cents Twenty', 'J'], ['Six Only.', 'left/left']],
  });
  await closePages(page);
});

test('date digits, with and without the printed century and its gap', async (t) => {
  const cases = [
    // template set, has20, text, gap
    ['Default', true, '151226', '14mm'],
    ['Default', false, '15122026', null],
    ['HNB', true, '151226', '15mm'],
    ['NoJump', true, '151226', '15mm'],
    ['Gap', true, '151226', '12.5mm'],
  ];
  const page = await open();
  await page.evaluate(() => {
    const set = getProfiles();
    set.NoJump = { ...set.Default };
    delete set.NoJump.dateJump;
    set.Gap = { ...set.Default, dateJump: 12.5 };
    localStorage.setItem('tellora_calib_profiles', JSON.stringify(set));
  });
  for (const [name, has20, text, gap] of cases) {
    await t.test(`${name}, has20 ${has20}`, async () => {
      await page.evaluate((n) => localStorage.setItem('tellora_active_profile', n), name);
      await printWith(page, { date: '2026-12-15', has20 });
      const date = await page.evaluate(() => {
        const el = document.getElementById('p-date');
        const span = el.querySelector('span');
        return { text: el.textContent, head: el.firstChild.textContent, gap: span && span.style.marginLeft, tail: span && span.textContent };
      });
      assert.equal(date.text, text);
      assert.equal(date.gap, gap);
      if (has20) assert.deepEqual([date.head, date.tail], ['1512', '26']);
    });
  }
  await closePages(page);
});

test('figures: en-US grouping, two decimals, between double asterisks', async (t) => {
  const page = await open();
  for (const [amount, figures] of [
    ['250500.50', '**250,500.50**'], ['1,00,000', '**100,000.00**'], ['12.5', '**12.50**'],
    ['1000', '**1,000.00**'], ['.5', '**0.50**'], ['999999999.99', '**999,999,999.99**'],
  ]) {
    await t.test(amount, async () => {
      await printWith(page, { number: amount });
      assert.equal(await page.evaluate(() => document.getElementById('p-number').textContent), figures);
    });
  }
  // The helper rounds half away from zero.
  assert.deepEqual(await page.evaluate(() => ['0.125', '-0.125', '2.5', '1234567.895'].map(formatFigures)),
    ['**0.13**', '**-0.13**', '**2.50**', '**1,234,567.90**']);
  await closePages(page);
});

test('crossing, A/C payee, orders and bearer cancel follow the boxes', async (t) => {
  const page = await open();
  await page.emulateMedia({ media: 'print' });
  const marks = () => page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display;
    const ac = getComputedStyle(document.getElementById('p-ac-payee'));
    return {
      crossing: shown('p-crossing'), ac: shown('p-ac-payee'), acColour: [ac.color, ac.borderTopColor, ac.borderBottomColor],
      orders: shown('p-combined-orders'),
      lines: [...document.getElementById('p-combined-orders').children].map((l) => l.textContent),
      cut: shown('p-cut-bearer'),
    };
  });
  const none = { crossCheque: false, acPayeeCheck: false, notNegCheck: false, validDaysCheck: false, cutBearer: false };
  const red = 'rgb(255, 0, 0)';
  const black = 'rgb(0, 0, 0)';
  const cases = [
    ['nothing ticked', none,
      { crossing: 'none', ac: 'none', acColour: [red, red, red], orders: 'none', lines: [], cut: 'none' }],
    ['everything ticked, days emptied', { crossCheque: true, acPayeeCheck: true, notNegCheck: true, validDaysCheck: true, validDaysInput: '', cutBearer: true },
      { crossing: 'block', ac: 'block', acColour: [red, red, red], orders: 'flex', lines: ['NOT NEGOTIABLE', 'VALID 30 DAYS ONLY'], cut: 'block' }],
    ['validity only, 45 days, A/C payee black', { ...none, acPayeeCheck: true, acPayeeColor: 'black', validDaysCheck: true, validDaysInput: '45' },
      { crossing: 'none', ac: 'block', acColour: [black, black, black], orders: 'flex', lines: ['VALID 45 DAYS ONLY'], cut: 'none' }],
    // The orders box is hidden; its old line stays inside, unseen.
    ['orders unticked again', { ...none, acPayeeColor: 'red' },
      { crossing: 'none', ac: 'none', acColour: [red, red, red], orders: 'none', lines: ['VALID 45 DAYS ONLY'], cut: 'none' }],
  ];
  for (const [name, boxes, expected] of cases) {
    await t.test(name, async () => {
      await printWith(page, { pay: 'Norvane Holdings', ...boxes });
      assert.deepEqual(await marks(), expected);
    });
  }
  await closePages(page);
});

test('print style: only the print block, 178 x 90 mm; on screen it never shows', async () => {
  const page = await open();
  await printWith(page, { crossCheque: true, acPayeeCheck: true, notNegCheck: true, cutBearer: true });
  await page.evaluate(() => showTelloraAlert('still open'));
  const look = () => page.evaluate(() => {
    const block = document.querySelector('body > .print-only');
    const others = [...document.body.children].filter((el) => el !== block && el.tagName !== 'SCRIPT');
    const r = block.getBoundingClientRect();
    const body = getComputedStyle(document.body);
    return {
      block: getComputedStyle(block).display,
      marks: ['p-ac-payee', 'p-combined-orders', 'p-cut-bearer'].map((id) => getComputedStyle(document.getElementById(id)).display),
      othersShown: others.filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.className || el.id),
      size: [Math.round(r.width * 2540 / 96) / 100, Math.round(r.height * 2540 / 96) / 100, r.left, r.top],
      body: [body.marginTop, body.paddingTop, body.backgroundColor, body.display],
    };
  });
  const screen = await look();
  assert.equal(screen.block, 'none');
  assert.deepEqual(screen.marks, ['none', 'none', 'none']);

  await page.emulateMedia({ media: 'print' });
  const printed = await look();
  assert.equal(printed.block, 'block');
  assert.deepEqual(printed.marks, ['block', 'flex', 'block']);
  assert.deepEqual(printed.othersShown, []);
  assert.deepEqual(printed.size, [178, 90, 0, 0]);
  assert.deepEqual(printed.body, ['0px', '0px', 'rgb(255, 255, 255)', 'block']);
  await closePages(page);
});

test('after the print dialog closes the form is reset for the next cheque', async () => {
  const page = await open();
  await page.clock.setFixedTime(new Date('2026-04-02T09:30:00+05:30'));
  await page.selectOption('#mainTemplateSelect', 'HNB');
  await printWith(page, {
    date: '2026-05-01', pay: 'Mary Jane', number: '1500', chequeNo: '42', bankName: 'Someone Else',
    crossCheque: true, acPayeeCheck: true, acPayeeColor: 'black', notNegCheck: true, cutBearer: true,
    validDaysCheck: true, validDaysInput: '60', has20: false,
  });
  const printed = await page.evaluate(() => document.querySelector('.print-only').innerHTML);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  const form = () => page.evaluate(() => {
    const v = (id) => document.getElementById(id).value;
    const c = (id) => document.getElementById(id).checked;
    return {
      cleared: [v('number'), v('pay'), v('chequeNo'), v('words'), c('crossCheque'), lastProcessedPayee],
      date: [v('date'), document.getElementById('date').min, document.getElementById('date').max],
      bankName: v('bankName'),
      kept: [c('acPayeeCheck'), v('acPayeeColor'), c('notNegCheck'), c('cutBearer'), c('validDaysCheck'), v('validDaysInput'), c('has20')],
    };
  });
  assert.deepEqual(await form(), {
    cleared: ['', '', '', '', false, ''],
    date: ['2026-04-02', '2026-04-02', '2999-12-31'],
    bankName: 'HNB',
    kept: [true, 'black', true, true, true, '60', false],
  });
  // The print elements keep what was printed until the next print.
  assert.equal(await page.evaluate(() => document.querySelector('.print-only').innerHTML), printed);

  await page.selectOption('#mainTemplateSelect', 'Default');
  await page.fill('#bankName', 'Typed');
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  assert.equal((await form()).bankName, '');
  await closePages(page);
});
