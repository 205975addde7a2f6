// The link opener (page script of the "shell" plug-in): a click on a link
// that leaves for the web, mail or telephone and asks for a new window
// (target "_blank") opens the address with the system's default handler
// ("plugin:shell|open") instead of the web view. Other clicks go on as usual.
(() => {
  'use strict';
  const OPENED = /^(https?:\/\/|mailto:|tel:)/i;

  function onClick(event) {
    // The nearest link from the clicked element up; only that one counts.
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    const link = start ? start.closest('a') : null;
    if (!link) return;
    const address = link.href;
    if (!address || !OPENED.test(address) || link.target !== '_blank') return;
    event.preventDefault();
    window.__BRIDGE_IPC__.invoke('plugin:shell|open', { path: address }).catch((error) => {
      console.error(`Opening ${address} failed: ${error}`);
    });
  }

  function install() {
    document.body.addEventListener('click', onClick);
  }
  if (document.readyState === 'interactive' || document.readyState === 'complete') install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
