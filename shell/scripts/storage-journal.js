// The page's local storage, kept by the program: every change the page makes
// to its local storage (setItem, removeItem, clear) goes to the program, in
// order, which writes it to its storage journal and makes it durable; the
// engine's own storage is brought back to the journal at start.
//
// The shell fills in CONFIG: the application origin, and for the first
// document of a start the journal's state ({status, complete, quiet, keys:
// [[key, present, length, hash a, hash b, certain]]}) with a token of that
// start, under which the program gives a journal's value itself
// (CONFIG.valuePath); later documents get none (their storage is as the
// journal has it).
//
// At document creation, before the page's own script:
//   1. Recovery (first document only): each key of the engine's storage and of
//      the journal is brought to the journal's value where the journal is
//      certain of it (a whole journal is certain of every key, absent ones
//      too), else kept as the engine has it, or given the journal's last value
//      where the engine has none. The engine's value is compared by its
//      fingerprint; the journal's value is asked of the program only where it
//      is taken. What was brought back is told to the user
//      once the page has loaded, in the page's language; the program is told
//      what was brought back and what the journal must take from the engine.
//   2. Storage.prototype's setItem, removeItem and clear of this page's local
//      storage are wrapped: a change is sent to the program as the engine is
//      given it (a long value that keeps the start of the one before goes as
//      a splice: the units kept and the text after them), and taken back when
//      the engine refuses it. Writing by property (localStorage.x = ...) is
//      not seen; the page writes only by setItem.
//   3. The program's answers: `failed` (changes that could not be made durable
//      are taken back: the listed keys get the values the program holds, and
//      the user is told why), `refused` (a print was refused for that reason),
//      `resend` (the program and the page disagree on keys: the page sends
//      their whole values, then `resent`).
//
// __QUILLMARK_STORAGE__.mark() tells the shell, when a print is asked for,
// how far the changes sent have come: {doc, sent, epoch, connected}.
(() => {
  'use strict';
  const CONFIG = __QUILLMARK_STORAGE_CONFIG__;
  if (!CONFIG || location.origin !== CONFIG.origin) return;
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMARK_STORAGE__')) return;
  // The page's one channel belongs to the bridge core; without it (a page the
  // shell's scripts leave alone) nothing here runs.
  const channel = window.__QUILLMARK_CHANNEL__;
  if (!channel) return;
  let storage;
  try {
    storage = window.localStorage;
  } catch {
    return;
  }
  if (!storage) return;

  // The engine's own methods, taken before any other script runs.
  const proto = Storage.prototype;
  const engine = {
    setItem: proto.setItem, removeItem: proto.removeItem, clear: proto.clear, getItem: proto.getItem,
    key: proto.key, length: Object.getOwnPropertyDescriptor(proto, 'length').get,
  };
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const read = (key) => apply(engine.getItem, storage, [key]);
  const write = (key, value) => (value === null
    ? apply(engine.removeItem, storage, [key]) : apply(engine.setItem, storage, [key, value]));

  const doc = Array.from(crypto.getRandomValues(new Uint32Array(3)), (n) => n.toString(36)).join('');
  let epoch = 0;
  let sent = 0;
  let endpoint = null;
  const queue = [];
  // What the program last heard of each key (absent: the engine's value then).
  const shadow = new Map();

  // A text that holds a lone surrogate travels as its code units: JSON would
  // not carry it.
  function hasLoneSurrogate(text) {
    if (!/[\ud800-\udfff]/.test(text)) return false;
    return /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);
  }
  function enc(text) {
    if (!hasLoneSurrogate(text)) return text;
    const units = new Array(text.length);
    for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
    return { u16: units };
  }

  function post(message) {
    const text = stringify(message);
    if (endpoint) endpoint.post(text);
    else queue.push(text);
  }

  // ---- messages to the user, in the page's language -----------------------------
  function language() {
    try {
      // The page's current language; before its script has run, the stored one.
      // eslint-disable-next-line no-undef
      if (typeof currentLang === 'string') return currentLang;
    } catch { /* not declared yet */ }
    try { return read('tellora_lang') || 'si'; } catch { return 'si'; }
  }
  function tell(si, en) {
    const text = language() === 'si' ? si : en;
    if (typeof window.showTelloraAlert === 'function') {
      try {
        window.showTelloraAlert(text);
        return;
      } catch (error) {
        console.error('storage: the message could not be shown:', error);
      }
    }
    console.error(`storage: ${text}`);
  }
  const REASON = {
    'disk-full': ['තැටිය පිරී ඇත', 'the disk is full'],
    'read-only': ['වැඩසටහනේ දත්ත ෆෝල්ඩරයට ලිවිය නොහැක', 'the program\'s data folder cannot be written'],
    'io-error': ['තැටියේ දෝෂයක් ඇත', 'the disk reported an error'],
  };
  const ADVICE_CHANGE = {
    'disk-full': ['තැටියේ ඉඩ නිදහස් කර නැවත උත්සාහ කරන්න.', 'free some disk space, then make the change again.'],
    'read-only': ['එයට ලිවීමට ඉඩ දී නැවත උත්සාහ කරන්න.', 'make it writable again, then make the change again.'],
    'io-error': ['තැටිය පරීක්ෂා කර නැවත උත්සාහ කරන්න.', 'check the disk, then make the change again.'],
  };
  const ADVICE_PRINT = {
    'disk-full': ['තැටියේ ඉඩ නිදහස් කර නැවත මුද්‍රණය කරන්න.', 'Free some disk space, then print again.'],
    'read-only': ['දත්ත ෆෝල්ඩරයට ලිවීමට ඉඩ දී නැවත මුද්‍රණය කරන්න.', 'Make the data folder writable, then print again.'],
    'io-error': ['තැටිය පරීක්ෂා කර නැවත මුද්‍රණය කරන්න.', 'Check the disk, then print again.'],
  };
  const pick = (table, reason) => table[reason] || table['io-error'];

  function tellFailed(reason) {
    const [whySi, whyEn] = pick(REASON, reason);
    const [doSi, doEn] = pick(ADVICE_CHANGE, reason);
    tell(`වෙනස්කමක් සුරැකිය නොහැකි විය: ${whySi}. එය ආපසු හරවන ලදී; ${doSi}`,
      `A change could not be saved: ${whyEn}. It was taken back; ${doEn}`);
  }
  function tellRefused(reason) {
    const [whySi, whyEn] = pick(REASON, reason);
    const [doSi, doEn] = pick(ADVICE_PRINT, reason);
    tell(`කිසිවක් මුද්‍රණය නොකළේය: චෙක්පතේ වාර්තාව සුරැකිය නොහැකි විය (${whySi}). එය ආපසු හරවන ලද බැවින් ` +
      `මෙය නිවැරදි කළ පසු එම චෙක්පතම මුද්‍රණය කළ හැක; පෝරමයේ අගයන් එලෙසම ඇත. ${doSi}`,
    `Nothing was printed: the cheque's record could not be saved (${whyEn}). It was taken back, so the same ` +
      `cheque can be printed once this is put right; the form keeps its values. ${doEn}`);
  }

  // ---- 1. recovery -------------------------------------------------------------------------
  // A text's fingerprint by its UTF-16 code units, as the program computes it
  // over the journal's values (page_text.hpp, `fingerprint`).
  function finalise(h) {
    h ^= h >>> 16;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    h = Math.imul(h, 0xc2b2ae35);
    h ^= h >>> 16;
    return h >>> 0;
  }
  function sameFingerprint(text, entry) {
    let a = 0x811c9dc5;
    let b = 0x9747b28c;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      a = Math.imul(a ^ unit, 0x01000193);
      b = Math.imul(b ^ unit, 0x5bd1e995);
    }
    return finalise(a) === entry.a && finalise(b) === entry.b;
  }
  // The journal's value of the key at `index` of CONFIG.journal.keys, from the
  // program, at once: the page's own script must find it in place.
  function fetchJournalValue(index) {
    const request = new XMLHttpRequest();
    request.open('GET', `${CONFIG.origin}/${CONFIG.valuePath}/${CONFIG.token}/${index}`, false);
    request.send();
    const value = parse(request.responseText);
    if (typeof value !== 'string') throw new Error('the program gave no value');
    return value;
  }

  const journal = CONFIG.journal;
  let first = false;
  const recovered = [];
  const adopt = [];
  let lost = false;
  let partial = false;
  if (journal && CONFIG.token) {
    // Once per start: a reload of this document finds its storage kept since.
    let seen = null;
    try {
      seen = sessionStorage.getItem('quillmark.storage.start');
      sessionStorage.setItem('quillmark.storage.start', CONFIG.token);
    } catch { /* no session storage: the shell's later script carries no state */ }
    first = seen !== CONFIG.token;
  }
  if (first) {
    const inEngine = new Map();
    const count = apply(engine.length, storage, []);
    for (let i = 0; i < count; i++) {
      const key = apply(engine.key, storage, [i]);
      if (key !== null) inEngine.set(key, read(key));
    }
    // The journal's keys as [key, present, length, hash a, hash b, certain]:
    // a value itself is fetched only where the engine's differs.
    const entries = new Map(journal.keys.map(([key, present, length, a, b, certain], index) => [key, {
      present, length, a, b, certain, index,
    }]));
    const same = (entry, text) => (entry && entry.present
      ? text !== null && text.length === entry.length && sameFingerprint(text, entry)
      : text === null);
    const keys = new Set([...inEngine.keys(), ...entries.keys()]);
    for (const key of keys) {
      const entry = entries.has(key) ? entries.get(key) : null;
      const engineValue = inEngine.has(key) ? inEngine.get(key) : null;
      const certain = entry ? entry.certain : journal.complete;
      const engineAgrees = same(entry, engineValue);
      let target = engineValue;
      let unread = false;
      if (!engineAgrees && (certain || engineValue === null)) {
        // The journal's value wins (or is all there is).
        try {
          target = entry && entry.present ? fetchJournalValue(entry.index) : null;
        } catch (error) {
          // The journal keeps it for the next start; the engine's stays for now.
          console.error(`storage: the journal's ${key} could not be read:`, error);
          unread = true;
        }
      }
      if (target !== engineValue) {
        try {
          write(key, target);
          recovered.push({ key, before: engineValue, after: target });
          if (engineValue === null && target !== null && entry && entry.certain) lost = true;
          if (!certain) partial = true;
        } catch (error) {
          console.error(`storage: ${key} could not be brought back:`, error);
          target = engineValue;
          unread = true;
        }
      }
      // The journal takes what it could not say itself: the engine's value.
      if (!engineAgrees && !unread && target === engineValue) adopt.push([enc(key), target === null ? null : enc(target)]);
      shadow.set(key, target);
    }
  }
  post({
    t: 'hello', doc, first, adopt, lost, recovered: recovered.map((r) => enc(r.key)),
  });

  // A start that sets aside a store which lost keys at the start before fills
  // the fresh one without telling the user again.
  if (recovered.length > 0 && !journal.quiet) {
    const length = (text) => {
      try {
        const value = text === null ? [] : parse(text);
        return Array.isArray(value) ? value.length : 0;
      } catch { return 0; }
    };
    const WHAT = {
      tellora_history: (n) => (n > 0 ? [`චෙක්පත් වාර්තා ${n}`, `${n} cheque record${n === 1 ? '' : 's'}`]
        : ['චෙක්පත් ඉතිහාසය', 'the cheque history']),
      tellora_payees: (n) => (n > 0 ? [`ගෙවිය යුතු අයගේ සුරැකි නම් ${n}`, `${n} saved payee name${n === 1 ? '' : 's'}`]
        : ['ගෙවිය යුතු අයගේ සුරැකි නම්', 'the saved payee names']),
      tellora_banks: () => ['බැංකු නම්', 'the bank names'],
      tellora_calib_profiles: () => ['මුද්‍රණ ආකෘති', 'the print templates'],
      tellora_active_profile: () => ['තෝරාගත් ආකෘතිය', 'the chosen template'],
      tellora_lang: () => ['අතුරුමුහුණතේ භාෂාව', 'the interface language'],
    };
    const items = recovered.map(({ key, before, after }) => {
      const describe = WHAT[key];
      if (!describe) return [`සුරැකි දත්ත (${key})`, `saved data (${key})`];
      return describe(Math.max(0, length(after) - length(before)));
    });
    const si = `Tellora අවසන් වරට නතර වූ විට සම්පූර්ණයෙන් සුරැකී නොතිබූ දත්ත නැවත ලබා ගන්නා ලදී ` +
      `(හදිසි නැවතීමක්, විදුලිය විසන්ධි වීමක් හෝ හානි වූ ගබඩා ගොනු): ${items.map((i) => i[0]).join(', ')}.` +
      (partial ? ' වැඩසටහනේ සටහන් ගොනුවද හානි වී ඇති බැවින් නවතම වෙනස්කම් කිහිපයක් අඩු විය හැක; කරුණාකර ඒවා පරීක්ෂා කරන්න.' : '');
    const en = 'Tellora brought back data that had not been saved completely when it last ended ' +
      `(a sudden end, a power cut or damaged storage files): ${items.map((i) => i[1]).join(', ')}.` +
      (partial ? ' The program\'s journal was damaged too, so the most recent changes may be missing: please check them.' : '');
    // Told once the page's own start-up has run, over anything it showed.
    window.addEventListener('load', () => setTimeout(() => tell(si, en), 0), { once: true });
  }

  // ---- 2. every change -------------------------------------------------------------------
  // How many code units `a` and `b` share from their start; compared a block
  // at a time, so a long value costs the engine's own comparison.
  function sharedStart(a, b) {
    const n = Math.min(a.length, b.length);
    let at = 0;
    for (const size of [65536, 4096, 256, 16, 1]) {
      while (at + size <= n && a.startsWith(b.slice(at, at + size), at)) at += size;
    }
    // Never between the two halves of a pair.
    if (at > 0 && at < b.length) {
      const c = b.charCodeAt(at - 1);
      if (c >= 0xd800 && c <= 0xdbff) at -= 1;
    }
    return at;
  }

  function known(key) {
    return shadow.has(key) ? shadow.get(key) : read(key);
  }

  // The message that tells the program of `key` going from `before` to
  // `value` (a long value that keeps at least half of the one before goes as
  // a splice: the units kept and the text after them).
  function change(key, before, value) {
    sent += 1;
    const head = { doc, n: sent, e: epoch, k: enc(key) };
    if (value === null) return { t: 'remove', ...head };
    if (before !== null && before.length >= 64 && value.length >= 64) {
      const keep = sharedStart(before, value);
      if (keep * 2 >= value.length) return { t: 'splice', ...head, base: before.length, keep, v: enc(value.slice(keep)) };
    }
    return { t: 'set', ...head, v: enc(value) };
  }

  // Calls the engine refuses (too few arguments, a symbol, which String()
  // would take) go to it as they are, to fail as they do without the wrapper.
  const symbol = (x) => typeof x === 'symbol';
  // The program hears of a change before the engine takes it: the change is
  // made durable while the engine is still at work with a long value (its own
  // message to its storage goes first otherwise, and everything after it
  // waits). A change the engine refuses (its quota) is taken back at once.
  function setItem(key, value) {
    if (this !== storage || arguments.length < 2 || symbol(key) || symbol(value)) {
      return apply(engine.setItem, this, arguments);
    }
    const k = String(key);
    const v = String(value);
    const before = known(k);
    if (before === v) return apply(engine.setItem, this, [k, v]);
    post(change(k, before, v));
    try {
      apply(engine.setItem, this, [k, v]);
    } catch (error) {
      post(change(k, v, before));
      throw error;
    }
    shadow.set(k, v);
    return undefined;
  }

  function removeItem(key) {
    if (this !== storage || arguments.length < 1 || symbol(key)) return apply(engine.removeItem, this, arguments);
    const k = String(key);
    const before = known(k);
    if (before !== null) post(change(k, before, null));
    apply(engine.removeItem, this, [k]);
    shadow.set(k, null);
    return undefined;
  }

  function clear() {
    if (this !== storage) return apply(engine.clear, this, arguments);
    sent += 1;
    post({ t: 'clear', doc, n: sent, e: epoch });
    apply(engine.clear, this, []);
    shadow.clear();
    return undefined;
  }

  for (const [name, fn] of [['setItem', setItem], ['removeItem', removeItem], ['clear', clear]]) {
    Object.defineProperty(proto, name, { value: fn, writable: true, configurable: true, enumerable: true });
  }

  // ---- 3. the program's answers -----------------------------------------------------------
  function receive(text) {
    let message;
    try {
      message = parse(text);
    } catch {
      console.warn('storage: a message that is not JSON was dropped');
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.t === 'failed') {
      // The values go back in any case (the storage is shared with a document
      // before a reload); the epoch only for this document.
      const own = message.doc === doc;
      if (own && message.epoch <= epoch) return;
      if (own) epoch = message.epoch;
      if (message.all) {
        apply(engine.clear, storage, []);
        shadow.clear();
      }
      for (const [key, value] of Object.entries(message.revert || {})) {
        try {
          write(key, value);
        } catch (error) {
          console.error(`storage: ${key} could not be taken back:`, error);
        }
        shadow.set(key, value);
      }
      console.error(`storage: a change could not be saved and was taken back: ${message.detail}`);
      if (message.notify) tellFailed(message.reason);
    } else if (message.t === 'refused' && message.doc === doc) {
      console.error(`storage: a print was refused: ${message.detail}`);
      tellRefused(message.reason);
    } else if (message.t === 'resend' && message.doc === doc) {
      const keys = new Set(Array.isArray(message.keys) ? message.keys : []);
      if (message.all) {
        const count = apply(engine.length, storage, []);
        for (let i = 0; i < count; i++) keys.add(apply(engine.key, storage, [i]));
      }
      for (const key of keys) {
        if (typeof key !== 'string') continue;
        const value = read(key);
        shadow.set(key, value);
        sent += 1;
        const head = { doc, n: sent, e: epoch, k: enc(key), r: true };
        post(value === null ? { t: 'remove', ...head } : { t: 'set', ...head, v: enc(value) });
      }
      post({ t: 'resent', doc, all: !!message.all, keys: Array.from(keys, enc) });
    }
  }

  channel.whenReady((objects) => {
    const storageEndpoint = objects.storage;
    if (!storageEndpoint) {
      console.error('storage: the shell\'s storage channel is missing; changes are not kept');
      return;
    }
    storageEndpoint.message.connect(receive);
    endpoint = storageEndpoint;
    for (const text of queue.splice(0)) endpoint.post(text);
  });

  Object.defineProperty(window, '__QUILLMARK_STORAGE__', {
    value: Object.freeze({
      mark: () => ({ doc, sent, epoch, connected: endpoint !== null }),
    }),
    enumerable: false,
  });
})();
