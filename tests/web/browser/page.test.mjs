// The page of pla90100-web in Debian's headless Chromium: sign-in refused and accepted by
// keyboard, the refusal announced with the focus on the field to correct, an API token made and
// revoked, sign-out; axe-core on every state; screenshots at a desktop's and a phone's size.
// Usage: node page.test.mjs PLA90100_WEB_BINARY SCREENSHOT_FOLDER
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const [binary, shots] = process.argv.slice(2);
assert.ok(binary && shots, 'usage: node page.test.mjs PLA90100_WEB_BINARY SCREENSHOT_FOLDER');
mkdirSync(shots, { recursive: true });

const dir = mkdtempSync(join(tmpdir(), 'pla90100-web-page-'));
const password = 'senha-de-teste-longa';
let service;
let browser;

function run(command, args, input) {
  const result = spawnSync(command, args, { input, encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// Starts the service and resolves with its port once it prints "listening on".
function startService(settings) {
  return new Promise((resolve, reject) => {
    service = spawn(binary, ['--config', settings], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    service.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on https:\/\/[^:]+:(\d+)/.exec(out);
      if (found) resolve(Number(found[1]));
    });
    service.stderr.on('data', (chunk) => { err += chunk; });
    service.on('exit', (code) => reject(new Error(`pla90100-web ended (${code}): ${err}`)));
  });
}

async function noViolations(page, state) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => globalThis.axe.run(document));
  const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`);
  assert.deepEqual(found, [], `axe-core on ${state}`);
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
  writeFileSync(join(dir, 'web.sqlite'), '');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', join(dir, 'web.key'), '-out', join(dir, 'web.pem'), '-days', '2',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1']);
  const settings = join(dir, 'web.ini');
  writeFileSync(settings, ['[Database]', 'Driver=QSQLITE', 'Name=web.sqlite', '[Web]',
    'Listen=127.0.0.1:0', 'TlsCertificate=web.pem', 'TlsKey=web.key', ''].join('\n'));
  run(binary, ['--config', settings, 'operator', 'add', 'planejador'], `${password}\n`);
  const port = await startService(settings);
  const origin = `https://127.0.0.1:${port}`;

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // The sandbox needs an unprivileged user; as root Chromium runs only without it.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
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
  await page.keyboard.type('planejador');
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
  await page.locator('#operador-atual', { hasText: 'planejador' }).waitFor();
  const cookies = await context.cookies();
  const session = cookies.find((c) => c.name === '__Host-pla90100');
  assert.ok(session, 'the session cookie');
  assert.equal(session.httpOnly, true);
  assert.equal(session.secure, true);
  assert.equal(session.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'the page cannot read the cookie');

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
  if (service && service.exitCode === null) {
    const ended = new Promise((resolve) => service.once('exit', resolve));
    service.kill('SIGTERM');
    await ended;
  }
  rmSync(dir, { recursive: true, force: true });
}
