// The page of pla90100-web in single-branch mode, in Debian's headless Chromium: the group and
// branch controls disabled at their defaults and left out of the tab order, the user's branch
// shown, the dish check and lookup over that branch, and a report saved for it; axe-core on the
// page. The service runs already, with ModuFili=true and FiliProc=0001 (tests/web starts it).
// Usage: node single-branch.test.mjs ORIGIN OPERATOR PASSWORD
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { assertTabOrder, launchChromium, noViolations } from './common.mjs';

const [origin, operator, password] = process.argv.slice(2);
assert.ok(origin && operator && password, 'usage: node single-branch.test.mjs ORIGIN OPERATOR PASSWORD');
let browser;

try {
  browser = await launchChromium();
  const context = await browser.newContext({
    ignoreHTTPSErrors: true, locale: 'pt-BR', viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));

  await page.goto(`${origin}/`);
  await page.locator('#operador:focus').waitFor();
  await page.keyboard.type(operator);
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await page.locator('#operador-atual', { hasText: operator }).waitFor();
  await page.locator('#definicao option').first().waitFor({ state: 'attached' });

  for (const id of ['grupo', 'btpGrupFili', 'rbtFilialTodas', 'rbtFilialLista', 'btpFilial']) {
    assert.equal(await page.locator('#' + id).isDisabled(), true, id + ' is disabled');
  }
  assert.equal(await page.locator('#rbtFilialLista').isChecked(), true, '"Lista" stays chosen');
  assert.equal(await page.locator('#filiais-escolhidas').textContent(), 'Filial única: 0001');

  // The disabled controls are passed over: origins, then services, then the dishes.
  const order = ['definicao', 'chbPadrao', 'chbLocal', 'chbPorServico', 'rbtListaServ',
    'prato-ini', 'prato-fin'];
  await assertTabOrder(page, order);

  await noViolations(page, 'the page in single-branch mode');

  // Every service, the dishes of the user's branch: one typed, one from its lookup.
  await page.locator('#rbtTodosServ').check();
  await page.locator('#prato-ini').focus();
  await page.keyboard.type('0101001');
  await page.keyboard.press('Tab');
  await page.locator('#nome-prato-ini').filter({ hasText: 'Sopa de Legumes' }).waitFor();
  await page.keyboard.press('F2');
  await page.locator('#pesquisa .opcao').first().waitFor();
  await page.keyboard.type('0201001');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prato-fin').value === '0201001');
  await page.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();

  // The run: for the user's branch, with no group and no branch chosen.
  await page.locator('#formato').selectOption('csv');
  const [file] = await Promise.all([
    page.waitForEvent('download').catch(async (error) => {
      throw new Error(`no download; the page says "${await page.locator('#aviso').textContent()}": ${error}`);
    }),
    page.locator('#salvar').click()]);
  const rows = readFileSync(await file.path(), 'utf8');
  assert.ok(rows.includes('0101001'), 'the report holds the first dish: ' + rows.slice(0, 300));
  assert.equal(await page.locator('#aviso').textContent(), '');
  assert.deepEqual(errors, [], 'no error in the page');
  console.log('single-branch test passed');
} finally {
  await browser?.close();
}
