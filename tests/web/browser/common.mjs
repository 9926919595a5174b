// What every browser test here shares: Debian's headless Chromium as they start it, the tab order.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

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
