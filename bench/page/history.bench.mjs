// Prints, for histories of 10,000 and 25,000 records, what a print costs for its
// history (the duplicate check and the record, `recordCheque`) against its floor:
// the engine reading the same stored text, parsing it, scanning it for the
// bank's cheque number, and writing the whole array back with one more record
// (getItem + JSON.parse + scan + JSON.stringify + setItem). The two are taken in
// turns, each on the same stored text. Target: at most 1.1 times the floor. Also
// prints reading the template set and applying the active template.
//   node bench/page/history.bench.mjs [runs]
//   QUILLMARK_DEVTOOLS=http://127.0.0.1:9222 node bench/page/history.bench.mjs
// (the second form measures inside a running program: see engine.mjs)
import { benchEngine, median } from './engine.mjs';
import { makeHistory } from './histories.mjs';

const SIZES = [10_000, 25_000];
const RUNS = Number(process.argv[2]) || 21;

const figures = (xs) => `median ${median(xs).toFixed(2)} ms (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})`;

const engine = await benchEngine();
try {
  console.log(`engine: ${engine.name}; ${RUNS} runs each`);
  for (const records of SIZES) {
    const seeded = JSON.stringify(makeHistory(records));
    const page = await engine.open({ storage: { tellora_lang: 'en' } });
    const r = await page.evaluate(({ text, runs }) => {
      const KEY = 'tellora_history';
      const fields = (i) => ({ date: '2026-04-01', payee: 'Lanka Hardware Suppliers', amount: '125,000.00', bankName: 'Sampath Bank', chequeNo: 'B' + i });
      const floor = [];
      const print = [];
      const timeFloor = (i) => {
        localStorage.setItem(KEY, text);
        const f = fields(i);
        const t0 = performance.now();
        const history = JSON.parse(localStorage.getItem(KEY));
        const bank = f.bankName.toLowerCase();
        if (history.some((rec) => rec.chequeNo === f.chequeNo && rec.bankName.toLowerCase() === bank)) throw new Error('duplicate');
        history.push({ printDate: '4/1/2026 10:00 AM', chequeDate: f.date, payee: f.payee, amount: f.amount, bankName: f.bankName, chequeNo: f.chequeNo, timestamp: Date.now() });
        localStorage.setItem(KEY, JSON.stringify(history));
        floor.push(performance.now() - t0);
      };
      const timePrint = (i) => {
        localStorage.setItem(KEY, text);
        const t0 = performance.now();
        if (!recordCheque(fields(i))) throw new Error('not recorded');
        print.push(performance.now() - t0);
      };
      for (let i = 0; i < runs; i++) {
        if (i % 2 === 0) { timeFloor(i); timePrint(i); } else { timePrint(i); timeFloor(i); }
      }
      const templates = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        applyCalibrationToCSS(getActiveProfile());
        templates.push(performance.now() - t0);
      }
      return { floor, print, templates };
    }, { text: seeded, runs: RUNS });
    console.log(`\nhistory of ${records} records (${(seeded.length / 1e6).toFixed(2)} million characters)`);
    console.log(`  floor, getItem + JSON.parse + scan + JSON.stringify + setItem: ${figures(r.floor)}`);
    console.log(`  duplicate check + record (recordCheque): ${figures(r.print)}; ${(median(r.print) / median(r.floor)).toFixed(2)} x floor (target <= 1.1)`);
    if (records === SIZES[0]) console.log(`  getProfiles + applyCalibrationToCSS: ${figures(r.templates)}`);
  }
} finally {
  await engine.close();
}
