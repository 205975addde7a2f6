// The bridge core: window.__BRIDGE_IPC__, the page's end of the shell's bridge.
//
// The shell fills in CONFIG when it prepares the page (invoke key, operating
// system, protocol scheme, the labels of this page's window and web view).
// Transport: the QWebChannel of the page (qwebchannel.js and
// qt.webChannelTransport, both put in place by the shell before this script),
// whose object `bridge` offers post(text) and the signal message(text).
//
//   invoke(cmd, args = {}, options) -> Promise: fulfilled with the command's
//     JSON result, rejected with the error text. Every call waits for its own
//     answer; calls made before the transport is ready are queued and sent,
//     in the order made, once it is.
//   transformCallback(fn, once) -> id under which the shell calls fn back.
//   unregisterCallback(id)
//   metadata.currentWindow.label, metadata.currentWebview.label
//   platform.os, platform.scheme
//
// The invoke key stays inside this script. An answer that does not belong to
// this page (it was asked for before a reload) is dropped with a warning on
// the console.
//
// The page has one channel; the shell's other scripts reach their own objects
// on it through __QUILLMARK_CHANNEL__.whenReady(fn), which calls fn with the
// channel's objects once it is connected (the storage script: `storage`).
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__BRIDGE_IPC__')) return;
  const CONFIG = __QUILLMARK_BRIDGE_CONFIG__;

  // Call ids carry a token of this page, so answers meant for an earlier page
  // (before a reload) are told apart from this page's.
  const pageToken = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let nextCall = 1;
  const pending = new Map();   // call id -> { resolve, reject, cmd }
  const callbacks = new Map(); // callback id -> { fn, once }
  let nextCallback = 1;
  let endpoint = null;
  const queue = [];
  let objects = null;
  const waiting = [];

  function send(text) {
    if (endpoint) endpoint.post(text);
    else queue.push(text);
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      console.warn('bridge: an answer that is not JSON was dropped');
      return;
    }
    if (message && typeof message.callback === 'number') {
      const entry = callbacks.get(message.callback);
      if (!entry) return;  // the listener was removed meanwhile
      if (entry.once) callbacks.delete(message.callback);
      entry.fn(message.payload);
      return;
    }
    const call = message && typeof message.id === 'string' ? pending.get(message.id) : undefined;
    if (!call) {
      console.warn(`bridge: dropped an answer that belongs to no call of this page (${message && message.id})`);
      return;
    }
    pending.delete(message.id);
    if (message.ok === true) call.resolve(message.value);
    else call.reject(typeof message.error === 'string' ? message.error : `${call.cmd} failed`);
  }

  function connect() {
    const transport = window.qt && window.qt.webChannelTransport;
    if (typeof window.QWebChannel !== 'function' || !transport) {
      console.error('bridge: the shell\'s transport is missing; bridge calls stay unanswered');
      return;
    }
    new window.QWebChannel(transport, (channel) => {
      const bridge = channel.objects.bridge;
      bridge.message.connect(receive);
      endpoint = bridge;
      for (const text of queue.splice(0)) endpoint.post(text);
      objects = channel.objects;
      for (const fn of waiting.splice(0)) fn(objects);
    });
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      const id = `${pageToken}:${nextCall++}`;
      pending.set(id, { resolve, reject, cmd });
      const request = { id, key: CONFIG.invokeKey, cmd, args: args ?? {} };
      if (options && options.headers) request.headers = options.headers;
      send(JSON.stringify(request));
    });
  }

  function transformCallback(fn, once = false) {
    if (typeof fn !== 'function') throw new TypeError('transformCallback needs a function');
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  const ipc = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: CONFIG.windowLabel }),
      currentWebview: Object.freeze({ label: CONFIG.webviewLabel, windowLabel: CONFIG.windowLabel }),
    }),
    platform: Object.freeze({ os: CONFIG.os, scheme: CONFIG.scheme }),
  });
  Object.defineProperty(window, '__BRIDGE_IPC__', { value: ipc, enumerable: false });
  Object.defineProperty(window, '__QUILLMARK_CHANNEL__', {
    value: Object.freeze({
      whenReady(fn) {
        if (objects) fn(objects);
        else waiting.push(fn);
      },
    }),
    enumerable: false,
  });
  connect();
})();
