// Start-up sequence: what a start leaves behind, and how a failing step ends it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, recordingBridge } from './harness.mjs';

const HOUR = 3_600_000;
const NOTIFY = 'plugin:notification|notify';

// 2026-06-10 21:30 in Los Angeles, already 2026-06-11 in UTC
const CLOCK = new Date('2026-06-11T04:30:00Z');
const dueToday = { printDate: '6/10/2026 09:00 AM', chequeDate: '2026-06-10', payee: 'Due Co', amount: '100', bankName: '-', chequeNo: '-', timestamp: 1781100000000 };

const state = (page) => page.evaluate(() => ({
  date: document.getElementById('date').value,
  min: document.getElementById('date').min,
  max: document.getElementById('date').max,
  payees: [...document.querySelectorAll('#savedPayeesList option')].map((o) => o.value),
  banks: [...document.querySelectorAll('#savedBanksList option')].map((o) => o.value),
  profiles: localStorage.getItem('tellora_calib_profiles'),
  notified: window.__bridgeCalls.filter((c) => c.cmd === 'plugin:notification|notify').length,
  calls: window.__bridgeCalls.length,
}));
const loadingErrors = (page) => page.consoleMessages.filter((m) => m.type === 'error' && m.text.startsWith('App Loading Error: '));

describe('start-up sequence', () => {
  let env;
  before(async () => { env = await pageEnv(); });
  after(async () => { await env.close(); });

  const open = (storage) => env.open({ timezoneId: 'America/Los_Angeles', clock: CLOCK, storage, init: recordingBridge });

  test('first start with empty storage: templates stored, date set to local today, empty lists, no reminder', async () => {
    const page = await open({});
    const s = await state(page);
    assert.equal(s.date, '2026-06-10');
    assert.equal(s.min, '2026-06-10');
    assert.equal(s.max, '2999-12-31');
    assert.deepEqual([s.payees, s.banks], [[], []]);
    const profiles = JSON.parse(s.profiles);
    assert.ok('Default' in profiles && Object.keys(profiles).length >= 2, 'built-in templates written');
    await page.clock.runFor(HOUR + 1000);
    assert.equal((await state(page)).calls, 0, 'nothing is due, so no bridge command at all');
    assert.deepEqual(page.consoleMessages.filter((m) => m.type === 'error'), []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a stored template set that is not JSON ends the sequence at its first step', async () => {
    const page = await open({
      tellora_calib_profiles: '{"Default": {',
      tellora_payees: JSON.stringify(['Alpha']),
      tellora_banks: JSON.stringify(['Beta Bank']),
      tellora_history: JSON.stringify([dueToday]),
    });
    const s = await state(page);
    assert.deepEqual([s.date, s.min, s.max], ['', '', '']);
    assert.deepEqual([s.payees, s.banks], [[], []]);
    assert.equal(s.calls, 0);
    assert.equal(loadingErrors(page).length, 1);
    await page.clock.runFor(HOUR + 1000);
    assert.equal((await state(page)).calls, 0, 'no hourly timer was started');
    assert.deepEqual(page.pageErrors, [], 'the failure is caught, not thrown out of the handler');
  });

  // Whatever a restored history holds, the start-up runs to its end.
  const histories = {
    'entries of other shapes': JSON.stringify([
      null, 42, 'x', [], { chequeDate: null, amount: { a: 1 } }, { chequeDate: '2026-06-10', payee: null, amount: [] }, dueToday,
    ]),
    'text that is not JSON': '[{"chequeDate": "2026-06-10"',
    'a JSON value that is not an array': JSON.stringify({ history: [dueToday] }),
  };
  for (const [name, history] of Object.entries(histories)) {
    test(`a history holding ${name} does not stop the start-up`, async () => {
      const page = await open({ tellora_payees: JSON.stringify(['Alpha']), tellora_banks: JSON.stringify(['Beta Bank']), tellora_history: history });
      const s = await state(page);
      assert.equal(s.date, '2026-06-10');
      assert.deepEqual([s.payees, s.banks], [['Alpha'], ['Beta Bank']]);
      assert.deepEqual(loadingErrors(page), []);
      assert.deepEqual(page.pageErrors, []);
      const first = s.notified;
      await page.clock.runFor(HOUR + 1000);
      assert.equal((await state(page)).notified, first * 2, 'the hourly timer runs');
      if (name === 'entries of other shapes') assert.equal(first, 2);
    });
  }
});
