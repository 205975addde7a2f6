// The amount in words, written into `words` at every input of the amount field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, typeInto } from './harness.mjs';

let env;
let page;
before(async () => { env = await pageEnv(); page = await env.open(); });
after(async () => { await env?.close(); });

const CASES = [
  // worked examples
  ['250500.50', 'Two Hundred and Fifty Thousand Five Hundred and Cents Fifty'],
  ['1,00,000', 'One Hundred Thousand'],
  ['110', 'One Hundred and Ten'],
  ['101', 'One Hundred and One'],
  ['1001', 'One Thousand One'],
  ['1000001', 'One Million One'],
  ['100000000', 'One Hundred Million'],
  ['12.05', 'Twelve and Cents Five'],
  ['12.5', 'Twelve and Cents Fifty'],
  ['12.345', 'Twelve and Cents Thirty Four'],
  ['0.75', 'Cents Seventy Five'],
  ['.5', 'Cents Fifty'],
  ['5.', 'Five'],
  ['999999999.99', 'Nine Hundred and Ninety Nine Million Nine Hundred and Ninety Nine Thousand Nine Hundred and Ninety Nine and Cents Ninety Nine'],
  ['373373373.73', 'Three Hundred and Seventy Three Million Three Hundred and Seventy Three Thousand Three Hundred and Seventy Three and Cents Seventy Three'],
  // teens, tens and groups
  ['19', 'Nineteen'],
  ['20', 'Twenty'],
  ['90019', 'Ninety Thousand Nineteen'],
  ['1000000', 'One Million'],
  ['7,00,000.00', 'Seven Hundred Thousand'],
  ['000000012', 'Twelve'],
  // overflow: more than nine characters before the point, leading zeros included
  ['1000000000', 'overflow'],
  ['0123456789', 'overflow'],
  ['1000000000.25', 'overflow and Cents Twenty Five'],
  // no words
  ['0', ''], ['0.00', ''], ['-5', ''], ['', ''], [',,,', ''],
  [' 5', ''], ['5 ', ''], ['+5', ''], ['1e3', ''], ['Infinity', ''], ['0x1F', ''], ['abc', ''],
  // a cents part that reads as no number, or gives no words, adds nothing
  ['12.5x', 'Twelve'],
  ['12.5 ', 'Twelve'],
  ['12.+5', 'Twelve'],
  ['.+5', ''],
  ['1.2.3', 'One and Cents Twenty'],
  [' 5.25', 'Cents Twenty Five'],
];

test('the words of amount texts (typed into the amount field)', async () => {
  // Each text goes in as one input event, as a paste does.
  const failures = await page.evaluate((cases) => cases.flatMap(([amount, expected]) => {
    const field = document.getElementById('number');
    field.value = amount;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const got = document.getElementById('words').value;
    return got === expected ? [] : [{ amount, expected, got }];
  }), CASES);
  assert.deepEqual(failures, []);
});

test('the longest words are 136 characters, the largest amount 125', async () => {
  await page.fill('#number', '373373373.73');
  assert.equal((await page.inputValue('#words')).length, 136);
  await page.fill('#number', '999999999.99');
  assert.equal((await page.inputValue('#words')).length, 125);
});

test('every keystroke rewrites the words; deleting the whole amount empties them', async () => {
  await typeInto(page, '#number', '1250');
  assert.equal(await page.inputValue('#words'), 'One Thousand Two Hundred and Fifty');
  await page.keyboard.press('Backspace');
  assert.equal(await page.inputValue('#words'), 'One Hundred and Twenty Five');
  await page.keyboard.type('.07');
  assert.equal(await page.inputValue('#words'), 'One Hundred and Twenty Five and Cents Seven');
  await page.click('#number', { clickCount: 3 });
  await page.keyboard.press('Delete');
  assert.equal(await page.inputValue('#words'), '');
});

test('words stay English and are not rewritten by a language switch', async () => {
  await page.fill('#number', '42');
  await page.click('#btnLangToggle');
  assert.equal(await page.inputValue('#words'), 'Forty Two');
  await page.click('#btnLangToggle');
  assert.equal(await page.inputValue('#words'), 'Forty Two');
});

test('inWords and convertChunk on their own', async () => {
  const got = await page.evaluate(() => ({
    chunks: ['000', '7', '015', '100', '999', '040'].map(convertChunk),
    words: ['', '000000000', '1234', '123456789', '1234567890', '12 3', '-1'].map(inWords),
  }));
  assert.deepEqual(got, {
    chunks: ['', 'Seven ', 'Fifteen ', 'One Hundred ', 'Nine Hundred and Ninety Nine ', 'Forty '],
    words: ['', '', 'One Thousand Two Hundred and Thirty Four',
      'One Hundred and Twenty Three Million Four Hundred and Fifty Six Thousand Seven Hundred and Eighty Nine',
      'overflow', '', ''],
  });
});
