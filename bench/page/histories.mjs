// Histories as an office's printing leaves them, for the page benchmarks: a
// number of cheques a working day (Monday to Friday, 09:00 to 17:00) going back
// from `now`, payees typed in English or Sinhala, bank names as the template
// list gives them, cheques mostly dated the day they are printed and some
// post-dated by up to two months. The same arguments give the same history.

// Working days a year assumed wherever capacity is told in years: five-day weeks
// less about ten public holidays.
export const WORKING_DAYS_A_YEAR = 250;

const ENGLISH_PAYEES = [
  'Lanka Hardware Suppliers', 'Ceylon Electricity Board', 'Saman Kumara Perera', 'Cash',
  'Nimal Silva', 'Dialog Axiata Plc', 'Kandy Stationers (Pvt) Ltd', 'Colombo Office Supplies',
  'Ruwan Jayasinghe', 'Sri Lanka Telecom', 'Fernando Transport Services', 'Malini Wickramasinghe',
];
// Sinhala payees are kept as typed; rakaransaya and yansaya carry the zero-width joiner.
const SINHALA_PAYEES = [
  'සමන් කුමාර පෙරේරා', 'නිමල් සිල්වා', 'ශ්‍රී ලංකා ටෙලිකොම්', 'රුවන් ජයසිංහ',
  'මාලිනී වික්‍රමසිංහ', 'ලංකා දෘඪාංග සැපයුම්කරුවෝ', 'කොළඹ කාර්යාල උපකරණ', 'ප්‍රනාන්දු ප්‍රවාහන සේවා',
];
const BANKS = ['Commercial Bank', 'Sampath Bank', 'Boc', 'Hnb', 'Peoples Bank', 'Seylan Bank', 'Ndb', '-'];

// A small deterministic generator (so that runs compare).
function lcg(seed) {
  let x = seed >>> 0;
  return () => { x = (Math.imul(x, 1664525) + 1013904223) >>> 0; return x / 2 ** 32; };
}

const pad = (n) => String(n).padStart(2, '0');
const isoDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
// The record's printDate as an English (United States) locale writes it.
function printDateText(d) {
  const h = d.getHours() % 12 || 12;
  return `${d.getMonth() + 1}/${d.getDate()}/${d.getFullYear()} ${pad(h)}:${pad(d.getMinutes())} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

/**
 * `count` History records, oldest first, the last printed on the working day
 * before `now`. sinhalaShare: the part of the payees typed in Sinhala (0 to 1).
 */
export function makeHistory(count, { perDay = 20, sinhalaShare = 0.3, now = Date.now(), seed = 14 } = {}) {
  const random = lcg(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const days = [];
  const day = new Date(now);
  day.setHours(9, 0, 0, 0);
  while (days.length * perDay < count) {
    day.setDate(day.getDate() - 1);
    if (day.getDay() !== 0 && day.getDay() !== 6) days.push(new Date(day));
  }
  days.reverse();
  const chequeNos = new Map();
  const history = [];
  for (let i = 0; i < count; i++) {
    const printed = new Date(days[Math.floor(i / perDay)]);
    printed.setMinutes(Math.floor(((i % perDay) / perDay) * 480));
    const dated = new Date(printed);
    if (random() < 0.3) dated.setDate(dated.getDate() + 1 + Math.floor(random() * 60));
    const bankName = pick(BANKS);
    let chequeNo = '-';
    if (bankName !== '-') {
      const next = (chequeNos.get(bankName) ?? 700000 + Math.floor(random() * 200000)) + 1;
      chequeNos.set(bankName, next);
      chequeNo = String(next);
    }
    const whole = Math.floor(10 ** (3 + random() * 4));
    const amount = random() < 0.5 ? whole.toLocaleString('en-US') : `${whole}.${pad(Math.floor(random() * 100))}`;
    history.push({
      printDate: printDateText(printed),
      chequeDate: isoDate(dated),
      payee: random() < sinhalaShare ? pick(SINHALA_PAYEES) : pick(ENGLISH_PAYEES),
      amount,
      bankName,
      chequeNo,
      timestamp: printed.getTime(),
    });
  }
  return history;
}
