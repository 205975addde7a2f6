// The stored lists (history, payees, banks) as each of their readers meets them:
// absent, empty, damaged or not an array. Every reader keeps its own rule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageEnv, FRONTEND_DIR } from './harness.mjs';

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

const UNREADABLE = 'The saved cheque history cannot be read, so the cheque was not printed.';

// What each reader makes of one stored text (null: the key is absent):
//   print       – a cheque printed over that history: its record appended, or the refusal
//   report      – "Show All Records": the rows listed and whether the damage is logged
//   backup      – the `history` member of the database backup file, or its failure
//   savePayee   – the payee list after saving "zed" over that list
//   suggestions – the payee suggestion list filled from it
const CASES = [
  { text: null, print: 'recorded', report: ['empty', false], backup: [], savePayee: ['Zed'], suggestions: [] },
  { text: '', print: UNREADABLE, report: ['empty', true], backup: [], savePayee: ['Zed'], suggestions: [] },
  { text: 'null', print: UNREADABLE, report: ['empty', true], backup: [], savePayee: ['Zed'], suggestions: [] },
  { text: '{oops', print: UNREADABLE, report: ['empty', true], backup: 'Error backing up database!', savePayee: ['Zed'], suggestions: [] },
  { text: '{"a":1}', print: UNREADABLE, report: ['empty', true], backup: { a: 1 }, savePayee: ['Zed'], suggestions: [] },
  { text: '["Alpha"]', print: 'recorded', report: ['empty', false], backup: ['Alpha'], savePayee: ['Alpha', 'Zed'], suggestions: ['Alpha'] },
  { text: '[{"payee":"Abe","amount":"5"}]', print: 'recorded', report: ['1 row', false], backup: [{ payee: 'Abe', amount: '5' }],
    savePayee: [{ payee: 'Abe', amount: '5' }, 'Zed'], suggestions: [] },
];

test('each reader of a stored list keeps its own rule for absent, empty and damaged lists', async () => {
  const page = await env.open({ storage: { tellora_lang: 'en' } });
  for (const c of CASES) {
    const got = await page.evaluate(async (text) => {
      const put = (key, value) => { if (value === null) localStorage.removeItem(key); else localStorage.setItem(key, value); };
      const alerted = () => {
        const shown = getComputedStyle(document.getElementById('customAlert')).display !== 'none';
        const message = shown ? document.getElementById('alertMessage').textContent : null;
        closeCustomAlert();
        return message;
      };
      const logged = [];
      const consoleError = console.error;
      console.error = (...args) => logged.push(args.map(String).join(' '));
      try {
        const out = {};

        put('tellora_history', text);
        window.print = () => {};
        document.getElementById('date').value = '2026-03-01';
        document.getElementById('pay').value = 'Abe';
        document.getElementById('number').value = '5';
        printCheque();
        const message = alerted();
        const after = localStorage.getItem('tellora_history');
        out.print = message !== null ? message
          : JSON.parse(after).at(-1).payee === 'Abe' && after !== text ? 'recorded' : 'lost';

        put('tellora_history', text);
        logged.length = 0;
        processFilter('all');
        const rows = document.querySelectorAll('#reportTableBody tr:not(.total-row)');
        const empty = rows.length === 1 && rows[0].cells.length === 1;
        out.report = [empty ? 'empty' : `${rows.length} row${rows.length === 1 ? '' : 's'}`, logged.length > 0];
        alerted();

        put('tellora_payees', '["P"]');
        let file = null;
        window.showSaveFilePicker = async () => ({
          createWritable: async () => ({ write: async (content) => { file = content; }, close: async () => {} }),
        });
        await exportDatabase();
        const backupMessage = alerted();
        out.backup = file === null ? backupMessage : JSON.parse(file).history;

        put('tellora_payees', text);
        document.getElementById('pay').value = 'zed';
        savePayee();
        alerted();
        out.savePayee = JSON.parse(localStorage.getItem('tellora_payees'));

        put('tellora_payees', text);
        loadSavedPayees();
        out.suggestions = [...document.getElementById('savedPayeesList').options].map((o) => o.value);
        return out;
      } finally {
        console.error = consoleError;
      }
    }, c.text);
    const { text, ...expected } = c;
    assert.deepEqual(got, expected, `stored text ${JSON.stringify(text)}`);
  }
  assert.deepEqual(page.pageErrors, []);
});

test('the script names each storage key in one place only', () => {
  const html = fs.readFileSync(path.join(FRONTEND_DIR, 'index.html'), 'utf8');
  const script = html.slice(html.indexOf('<script>'), html.lastIndexOf('</script>'));
  const keys = ['tellora_lang', 'tellora_calib_profiles', 'tellora_active_profile', 'tellora_history', 'tellora_payees', 'tellora_banks'];
  const literals = keys.map((key) => [key, script.match(new RegExp(`['"\`]${key}['"\`]`, 'g'))?.length ?? 0]);
  assert.deepEqual(literals, keys.map((key) => [key, 1]));
});
