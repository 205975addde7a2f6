// Prints how long the page takes, with 10,000 cheques in the history, for the
// duplicate check plus the record of one more cheque (target: under 20 ms), and
// for reading the template set and applying the active template.
// Run: node bench/page/history.bench.mjs
import { pageEnv } from '../../tests/page/harness.mjs';

const RECORDS = 10000;
const RUNS = 30;

const env = await pageEnv();
try {
  const page = await env.open({ storage: { tellora_lang: 'en' } });
  const result = await page.evaluate(({ records, runs }) => {
    const history = [];
    for (let i = 0; i < records; i++) {
      history.push({
        printDate: '3/5/2026 02:07 PM', chequeDate: '2026-03-28', payee: 'Payee Number ' + i,
        amount: '1,50,000.00', bankName: i % 2 ? 'Sampath Bank' : 'Hnb', chequeNo: String(100000 + i),
        timestamp: 1772699850000 + i,
      });
    }
    const seeded = JSON.stringify(history);
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const fields = (i) => ({ date: '2026-04-01', payee: 'John Smith', amount: '1500', bankName: 'Hnb', chequeNo: 'N' + i });
    const time = (f) => { const t0 = performance.now(); if (!f()) throw new Error('not recorded'); return performance.now() - t0; };
    // The first print after the history was written by someone else (start of a
    // session, after a restore): the whole history is parsed and written anew.
    const first = [];
    for (let i = 0; i < runs; i++) {
      localStorage.setItem('tellora_history', seeded);
      first.push(time(() => recordCheque(fields('first' + i))));
    }
    // Further prints in the same session append to what this page wrote.
    localStorage.setItem('tellora_history', seeded);
    recordCheque(fields('warm-up'));
    const next = [];
    for (let i = 0; i < runs; i++) next.push(time(() => recordCheque(fields(i))));
    // For comparison: the browser's own cost of storing a history of that size.
    const store = [];
    for (let i = 0; i < runs; i++) {
      const text = seeded.slice(0, -1) + ',{"n":' + i + '}]';
      store.push(time(() => { localStorage.setItem('tellora_history', text); return true; }));
    }
    const templates = [];
    for (let i = 0; i < runs; i++) templates.push(time(() => { applyCalibrationToCSS(getActiveProfile()); return true; }));
    return {
      bytes: seeded.length,
      first: [median(first), Math.max(...first)],
      next: [median(next), Math.max(...next)],
      store: [median(store), Math.max(...store)],
      templates: [median(templates), Math.max(...templates)],
    };
  }, { records: RECORDS, runs: RUNS });
  const ms = ([median, max]) => `median ${median.toFixed(2)} ms, max ${max.toFixed(2)} ms`;
  console.log(`history of ${RECORDS} records (${(result.bytes / 1e6).toFixed(2)} MB of JSON), ${RUNS} runs each; target < 20 ms`);
  console.log(`duplicate check + record, first print of a session: ${ms(result.first)}`);
  console.log(`duplicate check + record, further prints:           ${ms(result.next)}`);
  console.log(`  of that, localStorage.setItem of the history alone:  ${ms(result.store)}`);
  console.log(`getProfiles + applyCalibrationToCSS:                ${ms(result.templates)}`);
} finally {
  await env.close();
}
