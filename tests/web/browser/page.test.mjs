// The page of pla90100-web in Debian's headless Chromium: sign-in refused and accepted by
// keyboard, the refusal announced with the focus on the field to correct, the report's choice
// by keyboard in the screen's tab order, a refusal of the screen, downloads read back, the link
// that reopens the choice, an API token made and revoked, sign-out; axe-core on every state;
// screenshots at a desktop's and a phone's size. The service runs already (tests/web starts it
// over a site with the demo rows and an application server).
// Usage: node page.test.mjs ORIGIN OPERATOR PASSWORD SCREENSHOT_FOLDER
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { assertTabOrder, launchChromium, noViolations } from './common.mjs';

const [origin, operator, password, shots] = process.argv.slice(2);
assert.ok(origin && operator && password && shots,
  'usage: node page.test.mjs ORIGIN OPERATOR PASSWORD SCREENSHOT_FOLDER');
mkdirSync(shots, { recursive: true });
let browser;

// Waits for `locator` to show `text`; a timeout says what the page announced meanwhile.
async function showsText(page, locator, text) {
  try {
    await locator.filter({ hasText: text }).waitFor();
  } catch (error) {
    const notice = await page.locator('#aviso').textContent();
    throw new Error(`"${text}" did not show; the page says "${notice}": ${error.message}`);
  }
}

// Focus moves through the choice in the screen's order.
async function tabOrder(page) {
  const order = ['definicao', 'chbPadrao', 'chbLocal', 'chbPorServico', 'grupo',
    'rbtFilialLista', 'rbtListaServ', 'prato-ini', 'prato-fin', 'formato', 'salvar'];
  await assertTabOrder(page, order);
}

async function download(page, format) {
  await page.locator('#formato').selectOption(format);
  const [file] = await Promise.all([
    page.waitForEvent('download').catch(async (error) => {
      throw new Error(`no ${format} download; the page says "${await page.locator('#aviso').textContent()}": ${error}`);
    }),
    page.locator('#salvar').click()]);
  assert.equal(file.suggestedFilename(), `pratos-equivalentes.${format}`);
  return file.path();
}

// Opens a lookup by keyboard from the focused control, waits for its rows.
async function openLookup(page, key, title) {
  await page.keyboard.press(key);
  const dialog = page.locator('#pesquisa');
  await dialog.locator('#pesquisa-titulo', { hasText: title }).waitFor();
  await dialog.locator('.opcao').first().waitFor();
  return dialog;
}

async function reportChoice(page, context) {
  await page.locator('#definicao option').first().waitFor({ state: 'attached' });
  await tabOrder(page);
  // The screen's defaults: every origin ticked, "Lista" for branches and services.
  for (const id of ['chbPadrao', 'chbLocal', 'chbPorServico', 'rbtFilialLista', 'rbtListaServ']) {
    assert.equal(await page.locator('#' + id).isChecked(), true, id);
  }
  await noViolations(page, 'the report choice');

  // A group the application server does not know: the screen's message, the focus on the code.
  await page.locator('#grupo').focus();
  await page.keyboard.type('777');
  await page.keyboard.press('Tab');
  await page.locator('#aviso', { hasText: 'Agrupamento de filiais não cadastrado.' }).waitFor();
  await page.locator('#grupo:focus[aria-invalid="true"]').waitFor();
  await noViolations(page, 'the refused group');
  await shoot(page, 'escolha-recusada');

  // The group from its lookup, filtered accent-blind: "regiao sul" finds "Região Sul".
  await page.locator('#grupo').fill('');
  let dialog = await openLookup(page, 'F2', 'Agrupamento de Filial');
  await noViolations(page, 'the group lookup');
  await page.keyboard.type('regiao sul');
  assert.equal(await dialog.locator('.opcao').count(), 1);
  await page.keyboard.press('Enter');
  await page.locator('#nome-grupo', { hasText: 'Região Sul' }).waitFor();
  assert.equal(await page.locator('#grupo').inputValue(), '0000000001');
  assert.equal(await page.locator('#aviso').textContent(), '');

  // With "Lista" and no branch, a run is refused on "Lista" before any service is asked.
  await page.locator('#salvar').click();
  await page.locator('#aviso', { hasText: 'Filial deve ser informada.' }).waitFor();
  await page.locator('#rbtFilialLista:focus').waitFor();

  // Branches: Alt+Down opens the group's list; Space marks the first, mark all marks every row.
  dialog = await openLookup(page, 'Alt+ArrowDown', 'Filial');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Space');
  assert.equal(await dialog.locator('.opcao[aria-selected="true"]').count(), 1);
  await dialog.locator('#pesquisa-todos').click();
  const branches = await dialog.locator('.opcao').count();
  assert.equal(await dialog.locator('.opcao[aria-selected="true"]').count(), branches);
  await shoot(page, 'filiais');
  await dialog.locator('#pesquisa-ok').click();
  await page.locator('#filiais-escolhidas', { hasText: '0001, 0002' }).waitFor();

  // Services of those branches, marked all; Escape on a second opening keeps them.
  await page.locator('#rbtListaServ').focus();
  dialog = await openLookup(page, 'F2', 'Serviço');
  await dialog.locator('#pesquisa-todos').click();
  await dialog.locator('#pesquisa-ok').click();
  await page.locator('#servicos-escolhidos').filter({ hasText: 'Serviços escolhidos' }).waitFor();
  const services = await page.locator('#servicos-escolhidos').textContent();
  await page.locator('#rbtListaServ').focus();
  await openLookup(page, 'F2', 'Serviço');
  await page.keyboard.press('Escape');
  await page.locator('#rbtListaServ:focus').waitFor();
  assert.equal(await page.locator('#servicos-escolhidos').textContent(), services);

  // Dishes: one typed and left, one picked from its lookup.
  await page.locator('#prato-ini').focus();
  await page.keyboard.type('0101001');
  await page.keyboard.press('Tab');
  await showsText(page, page.locator('#nome-prato-ini'), 'Sopa de Legumes');
  await page.locator('#prato-fin').focus();
  await openLookup(page, 'F2', 'Prato');
  await page.keyboard.type('0201001');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prato-fin').value === '0201001');
  await page.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();

  // Every origin unticked by keyboard: the run's first check, blamed on "Padrão".
  await page.locator('#chbPadrao').focus();
  for (let i = 0; i < 3; ++i) {
    await page.keyboard.press('Space');
    await page.keyboard.press('Tab');
  }
  await page.locator('#salvar').click();
  await page.locator('#aviso', { hasText: 'Opção de origem deve ser informada.' }).waitFor();
  await page.locator('#chbPadrao:focus').waitFor();
  await page.locator('#chbPadrao').focus();
  for (let i = 0; i < 3; ++i) {
    await page.keyboard.press('Space');
    await page.keyboard.press('Tab');
  }

  const csv = readFileSync(await download(page, 'csv'), 'utf8');
  assert.match(csv, /0101001/);
  const pdf = execFileSync('pdftotext', [await download(page, 'pdf'), '-'], { encoding: 'utf8' });
  assert.match(pdf, /Pratos Equivalentes/i);
  const xlsx = execFileSync('unzip', ['-p', await download(page, 'xlsx'), 'xl/worksheets/sheet1.xml'],
    { encoding: 'utf8' });
  assert.match(xlsx, /0101001/);
  await page.locator('#andamento', { hasText: 'Relatório salvo' }).waitFor();
  await noViolations(page, 'the saved report');
  await shoot(page, 'escolha');

  await preview(page, context);

  // The link reopens the same choice in a new page, checked again by the rules.
  const link = await page.locator('#link-escolha').getAttribute('href');
  assert.match(link, /filiais=0001%2C0002/);
  const chosenBranches = await page.locator('#filiais-escolhidas').textContent();
  const other = await context.newPage();
  await other.goto(origin + link);
  await other.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();
  assert.equal(await other.locator('#grupo').inputValue(), '0000000001');
  assert.equal(await other.locator('#nome-grupo').textContent(), 'Região Sul');
  assert.equal(await other.locator('#filiais-escolhidas').textContent(), chosenBranches);
  assert.equal(await other.locator('#servicos-escolhidos').textContent(), services);
  assert.equal(await other.locator('#formato').inputValue(), 'xlsx');
  // A branch the group no longer holds is refused with the screen's message.
  await other.goto(origin + link.replace('filiais=0001%2C', 'filiais=9999%2C'));
  await other.locator('#aviso', { hasText: 'Filial não cadastrada.' }).waitFor();
  await other.locator('#rbtFilialLista:focus').waitFor();
  await other.close();
}

// The preview: the report's own pages painted by the service, the first page first, its text
// beside it; paging by keyboard; a run under way cancelled by Esc; a download waiting behind a
// preview (one run at a time on this site) with its place shown.
async function preview(page, context) {
  await page.locator('#visualizar').click();
  await page.locator('#previa[data-pagina="1"]').waitFor();
  const first = page.locator('#previa-imagem');
  assert.match(await first.getAttribute('src'), /\/paginas\/1\.png/);
  assert.ok(await first.evaluate((img) => img.complete && img.naturalWidth > 0), 'page 1 painted');
  assert.match(await first.getAttribute('alt'), /Página 1 do relatório/);
  assert.match(await page.locator('#previa-texto').textContent(), /0101001/);
  await page.locator('#previa-contador', { hasText: /^Página 1 de/ }).waitFor();
  await page.locator('#andamento', { hasText: 'Visualização pronta' }).waitFor();
  await noViolations(page, 'the preview');
  await shoot(page, 'previa');
  await page.locator('#previa-fechar').click();
  await page.locator('#previa').waitFor({ state: 'hidden' });

  // A longer range: the preview finds a page beyond the one shown and waits, holding its list.
  await page.locator('#prato-fin').fill('0804010');
  await page.locator('#prato-fin').press('Tab');
  await page.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();
  await page.locator('#visualizar').click();
  await page.locator('#previa[data-pagina="1"]').waitFor();
  await page.locator('#previa-contador', { hasText: 'Página 1 de pelo menos' }).waitFor();
  await page.locator('#previa-pagina').focus();
  await page.keyboard.press('PageDown');
  await page.locator('#previa[data-pagina="2"]').waitFor();
  assert.match(await first.getAttribute('src'), /\/paginas\/2\.png/);
  await page.locator('#andamento', { hasText: 'Lendo os registros' }).waitFor();
  assert.equal(await page.locator('#cancelar-relatorio').isVisible(), true);
  await shoot(page, 'previa-andamento');

  // Meanwhile a download in another page of the same session waits for the one place.
  const other = await context.newPage();
  await other.goto(origin + (await page.locator('#link-escolha').getAttribute('href')));
  await other.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();
  await other.locator('#formato').selectOption('csv');
  const saved = other.waitForEvent('download');
  await other.locator('#salvar').click();
  await other.locator('#andamento', { hasText: 'Na fila: posição 1.' }).waitFor();
  await noViolations(other, 'a download in the queue');
  await shoot(other, 'fila');

  // Esc cancels the preview under way; its place goes to the download.
  await page.keyboard.press('Escape');
  await page.locator('#andamento', { hasText: 'Relatório cancelado.' }).waitFor();
  await page.locator('#previa').waitFor({ state: 'hidden' });
  await page.locator('#salvar:focus').waitFor();
  const file = await saved;
  assert.match(readFileSync(await file.path(), 'utf8'), /0804010|0801/);
  await other.locator('#andamento', { hasText: 'Relatório salvo' }).waitFor();

  // Cancelling a download by its button while it waits behind another preview.
  await page.locator('#visualizar').click();
  await page.locator('#previa[data-pagina="1"]').waitFor();
  await other.locator('#salvar').click();
  await other.locator('#andamento', { hasText: 'Na fila: posição 1.' }).waitFor();
  await other.locator('#cancelar-relatorio').click();
  await other.locator('#andamento', { hasText: 'Relatório cancelado.' }).waitFor();
  await other.close();
  await page.locator('#previa-fechar').click();
  await page.locator('#prato-fin').fill('0201001');
  await page.locator('#prato-fin').press('Tab');
  await page.locator('#nome-prato-fin').filter({ hasText: /\S/ }).waitFor();
}

async function shoot(page, name) {
  for (const [label, size] of [['1280x800', { width: 1280, height: 800 }],
    ['390x844', { width: 390, height: 844 }]]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: join(shots, `${name}-${label}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

try {
  browser = await launchChromium();
  const context = await browser.newContext({
    ignoreHTTPSErrors: true, locale: 'pt-BR', viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  const foreign = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(origin)) foreign.push(request.url());
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));

  await page.goto(`${origin}/`);
  await page.locator('#operador:focus').waitFor();
  await noViolations(page, 'the sign-in form');

  // By keyboard: a wrong password is refused, announced and the focus put back on it.
  await page.keyboard.type(operator);
  await page.keyboard.press('Tab');
  await page.keyboard.type('uma-senha-errada');
  await page.keyboard.press('Enter');
  const notice = page.locator('#aviso');
  await notice.filter({ hasText: 'Operador ou senha incorretos.' }).waitFor();
  assert.equal(await notice.getAttribute('aria-live'), 'assertive');
  await page.locator('#senha:focus[aria-invalid="true"]').waitFor();
  await noViolations(page, 'the refused sign-in');
  await shoot(page, 'entrada-recusada');

  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await page.locator('#operador-atual', { hasText: operator }).waitFor();
  const cookies = await context.cookies();
  const session = cookies.find((c) => c.name === '__Host-pla90100');
  assert.ok(session, 'the session cookie');
  assert.equal(session.httpOnly, true);
  assert.equal(session.secure, true);
  assert.equal(session.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'the page cannot read the cookie');

  await reportChoice(page, context);

  await page.locator('#nome-token').fill('agendador semanal');
  await page.locator('#nome-token').press('Enter');
  await page.locator('#token-texto', { hasText: 'pla90100_' }).waitFor();
  const token = (await page.locator('#token-texto').textContent()).trim();
  assert.match(token, /^pla90100_/);
  await page.locator('#tabela-tokens tbody tr', { hasText: 'agendador semanal' }).waitFor();
  await noViolations(page, 'the token list');
  await shoot(page, 'tokens');

  // The token works outside the browser until it is revoked from the page.
  const byToken = (await context.request.get(`${origin}/api/session`, {
    headers: { Authorization: `Bearer ${token}` }, ignoreHTTPSErrors: true,
  }));
  assert.equal(byToken.status(), 200);
  await page.getByRole('button', { name: 'Revogar o token agendador semanal' }).click();
  await page.locator('#tabela-tokens tbody tr', { hasText: 'Revogado' }).waitFor();
  const revoked = await context.request.fetch(`${origin}/api/session`, {
    headers: { Authorization: `Bearer ${token}` }, ignoreHTTPSErrors: true,
  });
  assert.equal(revoked.status(), 401);

  await page.getByRole('button', { name: 'Sair' }).click();
  await page.locator('#operador:focus').waitFor();
  const after = await context.request.get(`${origin}/api/session`, { ignoreHTTPSErrors: true });
  assert.equal(after.status(), 401);

  assert.deepEqual(foreign, [], 'everything comes from the service');
  assert.deepEqual(errors, [], 'no script errors');
  console.log('page test passed');
} finally {
  if (browser) await browser.close();
}
