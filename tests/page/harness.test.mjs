// The harness itself, in the engine it runs in: what it promises every page test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from './harness.mjs';

test('a request that leaves the page\'s origin is stopped and fails the test file', async () => {
  const env = await pageEnv();
  let closed = false;
  try {
    const page = await env.open();
    const outcomes = await page.evaluate(async () => {
      const image = new Image();
      const loaded = new Promise((resolve) => { image.onload = () => resolve('loaded'); image.onerror = () => resolve('failed'); });
      image.src = 'http://example.com/logo.png';
      const fetched = await fetch('https://example.com/data.json').then(() => 'answered', () => 'failed');
      return [await loaded, fetched];
    });
    assert.deepEqual(outcomes, ['failed', 'failed']);
    assert.deepEqual(env.outsideRequests().sort(), ['http://example.com/logo.png', 'https://example.com/data.json']);
    closed = true;
    await assert.rejects(env.close(), /requests left .*example\.com/);
  } finally {
    if (!closed) await env.close().catch(() => {});
  }
});

test('every page starts with the storage its test asks for, seeded once, and without the shell\'s bridge', async () => {
  const env = await pageEnv();
  try {
    let page = await env.open({ storage: { tellora_lang: 'en', other: 'x' } });
    assert.equal(await page.evaluate(() => localStorage.getItem('other')), 'x');
    await page.evaluate(() => {
      localStorage.removeItem('other');
      localStorage.setItem('left', 'behind');
      sessionStorage.setItem('left', 'behind');
    });
    await page.reload();
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('other'), localStorage.getItem('left')]), [null, 'behind'],
      'a reload seeds nothing again');

    page = await env.open();
    assert.deepEqual(await page.evaluate(() => [
      localStorage.getItem('tellora_lang'), localStorage.getItem('left'), sessionStorage.getItem('left'), typeof window.__BRIDGE__,
    ]), [null, null, null, 'undefined'], 'nothing of the page before is left');
  } finally {
    await env.close();
  }
});
