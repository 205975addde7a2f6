// Printing inside the program: the shell prints the page itself, and the
// page sees its print events as a browser gives them.
//
//   window.print()  raises `beforeprint` at once, as a browser does, and asks
//     the shell to print. The shell then takes the page as it is, shows the
//     system's print dialog and prints; `afterprint` follows once that dialog
//     has closed, printed, cancelled or failed. A call while a print runs
//     does nothing.
//   The engine raises print events of its own whenever it lays the page out
//     for print (on the request, and again while the shell takes the page);
//     none of them reaches the page's listeners, so the page sees exactly one
//     `beforeprint` and one `afterprint` per print, and the form is still
//     filled while the dialog is open.
//   __QUILLMARK_PRINT__.begin() and .end(outcome) are the shell's calls:
//     begin() before it takes the page (raising `beforeprint` unless
//     window.print() already did), end() once the dialog has closed (raising
//     `afterprint`). An outcome {error} also goes to the console as an error.
//     abort() ends a print the shell refused before it began (what the page
//     stored could not be made durable; the page has been told): no
//     `afterprint`, so the page keeps its form as it was. mark() gives what
//     the storage script said of the page's changes at window.print() (null
//     without that script): the print waits until those are durable.
//
// The request travels as the engine's own print request, which the shell
// answers only for the window that prints and only while its page is at the
// application origin. The shell puts this script into that window's page only.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMARK_PRINT__')) return;
  const enginePrint = window.print;
  // 'idle'; 'asked': beforeprint raised, the shell has not begun yet;
  // 'printing': the shell has begun and will end the print.
  let state = 'idle';
  // What the storage script said of the page's changes when window.print()
  // was called: the print waits for those (the shell reads it through mark()).
  let storageMark = null;

  const raise = (type) => window.dispatchEvent(new Event(type));

  // This listener is the first one of the window: it is added before the
  // document's own script runs, and capturing listeners run first.
  for (const type of ['beforeprint', 'afterprint']) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted) event.stopImmediatePropagation();
    }, true);
  }

  function print() {
    if (state !== 'idle') return;
    state = 'asked';
    const storage = window.__QUILLMARK_STORAGE__;
    storageMark = storage ? storage.mark() : null;
    raise('beforeprint');
    enginePrint.call(window);
  }

  function begin() {
    if (state === 'idle') raise('beforeprint');
    state = 'printing';
  }

  function abort() {
    state = 'idle';
    storageMark = null;
  }

  function mark() {
    return storageMark;
  }

  function end(outcome) {
    if (state === 'idle') return;
    state = 'idle';
    storageMark = null;
    if (outcome && typeof outcome.error === 'string') console.error(`print: ${outcome.error}`);
    raise('afterprint');
  }

  Object.defineProperty(window, 'print', { value: print, writable: true, configurable: true, enumerable: true });
  Object.defineProperty(window, '__QUILLMARK_PRINT__', { value: Object.freeze({ begin, end, abort, mark }), enumerable: false });
})();
