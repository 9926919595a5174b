// The page interactive, cold, on loopback, in Debian's headless Chromium: a fresh browser context
// (no cache, no connection) each round, from the navigation's start until the sign-in form has
// the focus (the page's script ran and asked the service who is signed in), and, signed in, until
// the report's choice is filled and focused. The floor: the same navigation to the smallest
// document the service serves (/health), in a fresh context too. Rounds interleave the three.
// Usage: node page_bench.mjs ORIGIN OPERATOR PASSWORD [ROUNDS]
import { launchChromium } from '../../tests/web/browser/common.mjs';

const [origin, operator, password, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 21);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await launchChromium();
try {
  const signIn = await browser.newContext({ ignoreHTTPSErrors: true });
  const answer = await signIn.request.post(origin + '/api/session',
    { data: { operador: operator, senha: password }, headers: { Origin: origin } });
  if (answer.status() !== 200) throw new Error('sign-in refused: ' + answer.status());
  const cookies = await signIn.cookies();
  await signIn.close();

  const timed = async (cookiesToSet, path, ready) => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, locale: 'pt-BR' });
    if (cookiesToSet) await context.addCookies(cookiesToSet);
    const page = await context.newPage();
    const start = process.hrtime.bigint();
    await page.goto(origin + path, { waitUntil: 'commit' });
    await ready(page);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    await context.close();
    return ms;
  };
  const floor = [];
  const signInForm = [];
  const choice = [];
  for (let i = 0; i < rounds + 2; ++i) {
    const f = await timed(null, '/health', (page) => page.waitForLoadState('load'));
    const s = await timed(null, '/', (page) => page.locator('#operador:focus').waitFor());
    const c = await timed(cookies, '/', async (page) => {
      await page.locator('#definicao:focus').waitFor();
      await page.locator('#definicao option').first().waitFor({ state: 'attached' });
    });
    if (i >= 2) { floor.push(f); signInForm.push(s); choice.push(c); }
  }
  console.log(`rounds ${rounds}`);
  console.log(`floor: /health in a fresh context        median ${median(floor).toFixed(1)} ms`);
  console.log(`page interactive, sign-in form (cold)   median ${median(signInForm).toFixed(1)} ms ` +
    `(ratio to the floor ${(median(signInForm) / median(floor)).toFixed(2)}; goal: at most 300 ms)`);
  console.log(`page interactive, signed in, choice     median ${median(choice).toFixed(1)} ms ` +
    `(ratio to the floor ${(median(choice) / median(floor)).toFixed(2)})`);
} finally {
  await browser.close();
}
