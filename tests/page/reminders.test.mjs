// Due-date reminders: which records raise a desktop notification, through which
// bridge commands, with which texts, in which time zone and how often.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, recordingBridge } from './harness.mjs';

const GRANTED = 'plugin:notification|is_permission_granted';
const REQUEST = 'plugin:notification|request_permission';
const NOTIFY = 'plugin:notification|notify';
const HOUR = 3_600_000;

const bodies = {
  si: {
    today: (payee, amount) => `අද දින ${payee} වෙත (Rs. ${amount}) චෙක්පත නිකුත් කිරීමට ඇත!`,
    days: (diffDays, payee, amount) => `තව දින ${diffDays} කින් ${payee} වෙත (Rs. ${amount}) චෙක්පත නිකුත් කිරීමට ඇත!`,
  },
  en: {
    today: (payee, amount) => `Today: Cheque of Rs. ${amount} for ${payee} is due!`,
    days: (diffDays, payee, amount) => `In ${diffDays} days: Cheque of Rs. ${amount} for ${payee} is due!`,
  },
};

function record(chequeDate, payee, amount, extra = {}) {
  return { printDate: '6/1/2026 09:00 AM', chequeDate, payee, amount, bankName: 'Hnb', chequeNo: '-', timestamp: 1780000000000, ...extra };
}

const calls = (page) => page.evaluate(() => window.__bridgeCalls);
const notified = async (page) => (await calls(page)).filter((c) => c.cmd === NOTIFY).map((c) => c.args.options.body).sort();
const count = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd).length;
const consoleErrors = (page) => page.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);

describe('due-date reminders', () => {
  let env;
  before(async () => { env = await pageEnv(); });
  after(async () => { await env.close(); });

  const open = (opts) => env.open({
    timezoneId: opts.zone,
    clock: opts.clock,
    storage: { tellora_history: JSON.stringify(opts.history), ...(opts.lang ? { tellora_lang: opts.lang } : {}) },
    init: opts.bridge === false ? undefined : recordingBridge,
    initArg: opts.bridge || {},
  });

  // The local date is 2026-06-10 in both zones while the UTC date is a day off,
  // east of UTC the day before, west of it the day after.
  const zones = [
    { zone: 'Asia/Colombo', clock: new Date('2026-06-09T19:30:00Z') },        // 01:00 local
    { zone: 'America/Los_Angeles', clock: new Date('2026-06-11T04:30:00Z') }, // 21:30 local
  ];
  const history = [
    record('2026-06-10', 'Today Co', '1,500.00'),
    record('2026-06-11', 'Plus One', '250'),
    record('2026-06-13', 'Plus Three', '12.345'),
    record('2026-06-14', 'Plus Four', '9'),
    record('2026-06-09', 'Minus One', '7'),
    record('2026-06-10', 'Today Co', '1,500.00'),
  ];

  for (const { zone, clock } of zones) {
    for (const lang of ['si', 'en']) {
      test(`cheques due today to +3 days are notified (${zone}, ${lang})`, async () => {
        const page = await open({ zone, clock, history, lang });
        const b = bodies[lang];
        assert.deepEqual(await notified(page), [
          b.today('Today Co', '1,500.00'),
          b.today('Today Co', '1,500.00'),
          b.days(1, 'Plus One', '250'),
          b.days(3, 'Plus Three', '12.345'),
        ].sort());
        const all = await calls(page);
        assert.equal(all.filter((c) => c.cmd === GRANTED).length, 4, 'one permission query per due record');
        assert.equal(all.filter((c) => c.cmd === REQUEST).length, 0);
        for (const c of all.filter((x) => x.cmd === NOTIFY)) {
          assert.deepEqual(Object.keys(c.args), ['options']);
          assert.equal(c.args.options.title, 'Tellora Reminder!');
        }
        assert.deepEqual(consoleErrors(page), []);
      });
    }
  }

  test('days are counted between calendar dates across a daylight-saving change', async () => {
    // 2026-10-30 12:00 in Los Angeles; clocks go back on 2026-11-01, so the
    // 3 days to 2026-11-02 last 73 hours.
    const page = await open({
      zone: 'America/Los_Angeles', clock: new Date('2026-10-30T19:00:00Z'), lang: 'en',
      history: [record('2026-11-01', 'Two Days', '1'), record('2026-11-02', 'Three Days', '2'), record('2026-11-03', 'Four Days', '3')],
    });
    assert.deepEqual(await notified(page), [
      bodies.en.days(3, 'Three Days', '2'),
      bodies.en.days(2, 'Two Days', '1'),
    ].sort());
  });

  test('the four due days run on across the year\'s end; texts that only sort among them are no dates', async () => {
    const page = await open({
      zone: 'Asia/Colombo', clock: new Date('2026-12-30T04:30:00Z'), lang: 'en', // 10:00 local
      history: [
        record('2026-12-29', 'Yesterday', '1'), record('2026-12-30', 'Today Co', '2'), record('2026-12-31', 'Plus One', '3'),
        record('2027-01-02', 'Plus Three', '4'), record('2027-01-03', 'Plus Four', '5'),
        record('2026-12-31 ', 'Trailing Blank', '6'), record('2027-01-01x', 'Suffixed', '7'), record('2027-01', 'Month Only', '8'),
      ],
    });
    assert.deepEqual(await notified(page), [
      bodies.en.today('Today Co', '2'),
      bodies.en.days(1, 'Plus One', '3'),
      bodies.en.days(3, 'Plus Three', '4'),
    ].sort());
  });

  const permissionCases = [
    { name: 'false, then "granted"', granted: false, request: 'granted', requests: 1, notifies: 1 },
    { name: 'false, then "denied"', granted: false, request: 'denied', requests: 1, notifies: 0 },
    { name: 'no value, then "granted"', granted: null, request: 'granted', requests: 1, notifies: 1 },
    { name: 'true', granted: true, request: 'denied', requests: 0, notifies: 1 },
    { name: '"true" as text, then "default"', granted: 'true', request: 'default', requests: 1, notifies: 0 },
  ];
  for (const p of permissionCases) {
    test(`permission answered ${p.name}`, async () => {
      const page = await open({
        zone: 'Asia/Colombo', clock: new Date('2026-06-10T04:30:00Z'), lang: 'en',
        history: [record('2026-06-12', 'Due Co', '10'), record('2026-06-30', 'Later Co', '10')],
        bridge: { answers: { [GRANTED]: p.granted, [REQUEST]: p.request } },
      });
      const all = await calls(page);
      assert.equal(all.filter((c) => c.cmd === REQUEST).length, p.requests);
      assert.equal(all.filter((c) => c.cmd === NOTIFY).length, p.notifies);
      // the permission query always comes first, the notification last
      assert.equal(all[0].cmd, GRANTED);
      if (p.notifies) assert.equal(all.at(-1).cmd, NOTIFY);
      assert.deepEqual(consoleErrors(page), []);
    });
  }

  test('a failing command is logged and the other records are still notified', async () => {
    const page = await open({
      zone: 'Asia/Colombo', clock: new Date('2026-06-10T04:30:00Z'), lang: 'en',
      history: [record('2026-06-10', 'First Co', '1'), record('2026-06-11', 'Bad Co', '2'), record('2026-06-12', 'Good Co', '3')],
      // the first permission query (First Co's) and Bad Co's notification fail
      bridge: { fail: [{ cmd: GRANTED, nth: 1 }, { cmd: NOTIFY, match: 'Bad Co' }] },
    });
    assert.deepEqual(await notified(page), [bodies.en.days(1, 'Bad Co', '2'), bodies.en.days(2, 'Good Co', '3')].sort());
    const errors = consoleErrors(page);
    assert.equal(errors.length, 2);
    for (const text of errors) assert.match(text, /^Notification error:.*stand-in bridge: plugin:notification\|(is_permission_granted|notify) failed/s);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a command that is never answered holds up only its own record', async () => {
    const page = await open({
      zone: 'Asia/Colombo', clock: new Date('2026-06-10T04:30:00Z'), lang: 'en',
      history: [record('2026-06-10', 'Stuck Co', '1'), record('2026-06-11', 'Next Co', '2')],
      bridge: { hang: [{ cmd: GRANTED, nth: 1 }] },
    });
    assert.deepEqual(await notified(page), [bodies.en.days(1, 'Next Co', '2')]);
    assert.equal(await count(page, GRANTED), 2, 'both queries were sent without waiting for the first');
  });

  test('the check repeats every hour from the first one, in the language of the moment', async () => {
    const page = await open({
      zone: 'America/Los_Angeles', clock: new Date('2026-06-10T17:00:00Z'), lang: 'si', // 10:00 local
      history: [record('2026-06-13', 'Hourly Co', '5,000')],
    });
    assert.deepEqual(await notified(page), [bodies.si.days(3, 'Hourly Co', '5,000')]);
    await page.clock.runFor(HOUR - 60_000);
    assert.equal(await count(page, NOTIFY), 1, 'no second check within the hour');
    await page.evaluate(() => toggleLanguage());
    await page.clock.runFor(120_000);
    assert.equal(await count(page, NOTIFY), 2);
    assert.equal((await calls(page)).at(-1).args.options.body, bodies.en.days(3, 'Hourly Co', '5,000'));
    // a day later the count has moved on by one: "today" is taken afresh at every check
    await page.clock.runFor(24 * HOUR);
    assert.equal(await count(page, NOTIFY), 26);
    assert.equal((await calls(page)).at(-1).args.options.body, bodies.en.days(2, 'Hourly Co', '5,000'));
    // past the cheque's date nothing more is raised
    await page.clock.runFor(3 * 24 * HOUR);
    const afterDue = await count(page, NOTIFY);
    await page.clock.runFor(2 * HOUR);
    assert.equal(await count(page, NOTIFY), afterDue);
    assert.equal((await calls(page)).at(-1).args.options.body, bodies.en.today('Hourly Co', '5,000'));
  });

  test('without the bridge nothing is sent and nothing fails, at start or later', async () => {
    const page = await open({
      zone: 'Asia/Colombo', clock: new Date('2026-06-10T04:30:00Z'), bridge: false,
      history: [record('2026-06-10', 'Today Co', '1')],
    });
    await page.clock.runFor(2 * HOUR);
    assert.equal(await page.evaluate(() => typeof window.__bridgeCalls), 'undefined');
    assert.deepEqual(consoleErrors(page), []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('restored entries of other shapes are skipped or shown as text, never thrown on', async () => {
    const page = await open({
      zone: 'Asia/Colombo', clock: new Date('2026-06-10T04:30:00Z'), lang: 'en',
      history: [
        null, 5, 'text', [], {},
        { chequeDate: 20260610, payee: 'Number Date', amount: '1' },
        { chequeDate: '10/06/2026', payee: 'Other Form', amount: '1' },
        { chequeDate: '2026-06-31', payee: 'No Such Day', amount: '1' },
        { chequeDate: '2026-06-10', payee: 7, amount: 1500 },
        { chequeDate: '2026-06-11', payee: { name: 'x' }, amount: null },
        record('2026-06-10', 'Plain Co', '2'),
      ],
    });
    assert.deepEqual(await notified(page), [
      bodies.en.today('7', '1500'),
      bodies.en.days(1, '-', '-'),
      bodies.en.today('Plain Co', '2'),
    ].sort());
    assert.deepEqual(consoleErrors(page), []);
    assert.deepEqual(page.pageErrors, []);
  });
});
