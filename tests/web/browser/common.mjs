// What every browser test here shares: Debian's headless Chromium as they start it, the tab order,
// axe-core's check of a page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

// Read on the first check: a benchmark that only launches Chromium needs no axe-core.
let axeSource;

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // The sandbox needs an unprivileged user; as root Chromium runs only without it.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// Tab moves the focus through `order` (element ids), starting from its first.
export async function assertTabOrder(page, order) {
  await page.locator('#' + order[0]).focus();
  const seen = [await page.evaluate(() => document.activeElement.id)];
  for (let i = 1; i < order.length; ++i) {
    await page.keyboard.press('Tab');
    seen.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(seen, order, 'tab order');
}

// axe-core finds no violation on the page in `state` (named in the failure with the elements).
export async function noViolations(page, state) {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => globalThis.axe.run(document));
  const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`);
  assert.deepEqual(found, [], `axe-core on ${state}`);
}
