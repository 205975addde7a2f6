// Prints how much the page's local storage holds in the engine: the quota of the
// origin in characters (all keys together, names included), what the other keys
// take, how many History records of typical size fit (English payees, three in
// ten typed in Sinhala, all in Sinhala) before the engine refuses to store the
// history, what that is in years at 20 and 100 cheques a working day, and that
// a print at that point is refused with the stored history unchanged.
//   node bench/page/capacity.bench.mjs
//   QUILLMARK_DEVTOOLS=http://127.0.0.1:9222 node bench/page/capacity.bench.mjs
// (the second form measures inside a running program: see engine.mjs; it wipes
// that program's stored data)
import { benchEngine } from './engine.mjs';
import { makeHistory, WORKING_DAYS_A_YEAR } from './histories.mjs';

const MOST = 40_000; // more records than any engine here holds
const PAYEES = 500; // saved payee names assumed beside the history
const MIXES = [['English payees', 0], ['3 in 10 payees in Sinhala', 0.3], ['Sinhala payees', 1]];

const engine = await benchEngine();
try {
  console.log(`engine: ${engine.name}`);
  const page = await engine.open({ storage: { tellora_lang: 'en' } });

  // What start-up stores, and the largest value the history key takes beside it.
  const quota = await page.evaluate(() => {
    const used = () => {
      let chars = 0;
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        chars += key.length + localStorage.getItem(key).length;
      }
      return chars;
    };
    const largest = (unit) => {
      let lo = 0;
      let hi = 8 << 20;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        try { localStorage.setItem('tellora_history', unit.repeat(mid)); lo = mid; } catch { hi = mid - 1; }
      }
      localStorage.setItem('tellora_history', unit.repeat(lo));
      const total = used();
      localStorage.removeItem('tellora_history');
      return { value: lo, total };
    };
    const keys = {};
    for (let i = 0; i < localStorage.length; i++) keys[localStorage.key(i)] = localStorage.getItem(localStorage.key(i)).length;
    return { keys, before: used(), latin: largest('x'), sinhala: largest('\u0dc3') };
  });
  console.log(`stored by start-up: ${Object.entries(quota.keys).map(([k, n]) => `${k} ${n}`).join(', ')} characters (${quota.before} with the key names)`);
  console.log(`largest history beside them: ${quota.latin.value} characters of Latin text, ${quota.sinhala.value} of Sinhala text`);
  console.log(`quota of the origin: ${quota.latin.total} characters (Latin), ${quota.sinhala.total} (Sinhala), key names included`);

  let perRecord = 0;
  for (const [label, sinhalaShare] of MIXES) {
    const history = makeHistory(MOST, { sinhalaShare });
    const payees = JSON.stringify([...new Set(Array.from({ length: PAYEES }, (_, i) => `Payee Name Number ${i}`))].sort());
    const r = await page.evaluate(({ text, payees }) => {
      const all = JSON.parse(text);
      localStorage.setItem('tellora_payees', payees);
      const fits = (n) => {
        try { localStorage.setItem('tellora_history', JSON.stringify(all.slice(0, n))); return true; } catch { return false; }
      };
      let lo = 0;
      let hi = all.length;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        if (fits(mid)) lo = mid; else hi = mid - 1;
      }
      // Full to the last record that fits: the next print must be refused and
      // leave the stored history as it was.
      fits(lo);
      const before = localStorage.getItem('tellora_history');
      const recorded = recordCheque({ date: '2026-04-01', payee: all[0].payee, amount: '125,000.00', bankName: 'Sampath Bank', chequeNo: 'capacity-probe' });
      const unchanged = localStorage.getItem('tellora_history') === before;
      const chars = before.length;
      localStorage.removeItem('tellora_history');
      localStorage.removeItem('tellora_payees');
      closeCustomAlert();
      return { records: lo, chars, recorded, unchanged };
    }, { text: JSON.stringify(history), payees });
    if (r.records === MOST) throw new Error(`more than ${MOST} records fit: raise MOST`);
    perRecord = r.chars / r.records;
    const years = (perDay) => (r.records / (perDay * WORKING_DAYS_A_YEAR)).toFixed(1);
    console.log(`${label}: ${r.records} records fit (${(r.chars / 1e6).toFixed(2)} million characters, ${perRecord.toFixed(0)} a record) beside the templates and ${PAYEES} payees;`
      + ` ${years(20)} years at 20 cheques a working day, ${years(100)} at 100 (${WORKING_DAYS_A_YEAR} working days a year);`
      + ` the next print ${r.recorded ? 'WAS RECORDED' : 'is refused'}, stored history ${r.unchanged ? 'unchanged' : 'CHANGED'}`);
  }
  const perTemplate = quota.keys.tellora_calib_profiles / 27;
  console.log(`the other keys share the quota: every 10,000 characters they grow by (about ${Math.round(10_000 / 23)} payee names of 20 letters,`
    + ` or ${Math.round(10_000 / perTemplate)} templates of ${perTemplate.toFixed(0)}) leave room for about ${Math.round(10_000 / perRecord)} records fewer`);
} finally {
  await engine.close();
}
