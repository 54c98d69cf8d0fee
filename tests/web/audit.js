// The standard mobile audit of the browser build: Lighthouse, pinned by
// tests/web/audit/package-lock.json and installed there by this command (npm ci),
// apart from the tests' own packages, run with Debian's Chromium and its default
// mobile settings (simulated Slow 4G, a 4x slower CPU) against the site served as
// static hosts serve it (compressed, over HTTP/2). Prints the four category
// scores, the Total Blocking Time and the long tasks of each run, and the median.
//   node tests/web/audit.js [SITE] [--runs N] [--details]
// SITE defaults to build-web/; --details adds each run's long tasks and the
// main-thread time of each script.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, execFileSync } = require('node:child_process');
const b = require('./browser.js');

const DIR = path.join(__dirname, 'audit');
const CLI = path.join(DIR, 'node_modules', 'lighthouse', 'cli', 'index.js');
const CATEGORIES = [['performance', 'Performance'], ['accessibility', 'Accessibility'],
                    ['best-practices', 'Best Practices'], ['seo', 'SEO']];

// Installs the audit's packages as the lock file names them, unless they are in
// already (npm keeps a copy of the lock it installed in node_modules).
function install() {
  const lock = path.join(DIR, 'package-lock.json');
  const installed = path.join(DIR, 'node_modules', '.package-lock.json');
  if (fs.existsSync(CLI) && fs.existsSync(installed) && fs.statSync(installed).mtimeMs >= fs.statSync(lock).mtimeMs) return;
  console.log('Installing the audit (npm ci in tests/web/audit)…');
  execFileSync('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund'], { cwd: DIR, stdio: ['ignore', 'ignore', 'inherit'] });
}

// One audit of url. Lighthouse runs beside this process, which serves the site
// meanwhile.
async function auditOnce(url) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-audit-'));
  try {
    const out = path.join(dir, 'report.json');
    // Chromium's new headless mode, which paints as a visible tab does; the test
    // server's certificate is its own, and Chromium is told to take it.
    const flags = [...b.CHROMIUM_ARGS.map((f) => (f === '--headless' ? '--headless=new' : f)),
                   '--ignore-certificate-errors'].join(' ');
    await new Promise((resolve, reject) => {
      const child = execFile(process.execPath, [CLI, url, '--quiet', '--output=json', `--output-path=${out}`,
                                                `--chrome-flags=${flags}`],
                             { env: { ...process.env, CHROME_PATH: b.CHROMIUM }, timeout: 300000 },
                             (e, stdout, stderr) => (e ? reject(new Error(`Lighthouse failed: ${stderr || e.message}`)) : resolve()));
      child.stdin.end();
    });
    const report = JSON.parse(fs.readFileSync(out, 'utf8'));
    if (report.runtimeError) throw new Error(`Lighthouse could not audit the page: ${report.runtimeError.message}`);
    return report;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function summary(report) {
  const a = report.audits;
  const tasks = (a['long-tasks'] && a['long-tasks'].details && a['long-tasks'].details.items) || [];
  return {
    scores: CATEGORIES.map(([id]) => (report.categories[id].score === null ? NaN : Math.round(report.categories[id].score * 100))),
    tbt: a['total-blocking-time'].numericValue,
    fcp: a['first-contentful-paint'].numericValue,
    lcp: a['largest-contentful-paint'].numericValue,
    tasks,
    scripts: (a['bootup-time'] && a['bootup-time'].details && a['bootup-time'].details.items) || [],
    failed: CATEGORIES.flatMap(([id]) => report.categories[id].auditRefs
      .filter((r) => r.weight > 0 && a[r.id].score !== null && a[r.id].score < 1)
      .map((r) => `${id}: ${r.id} (${a[r.id].displayValue || a[r.id].score})`)),
    warnings: report.runWarnings || [],
  };
}

async function main() {
  const args = process.argv.slice(2);
  const runs = b.takeRuns(args);
  const detailsAt = args.indexOf('--details');
  const details = detailsAt >= 0;
  if (details) args.splice(detailsAt, 1);
  if (args.length > 1 || args.some((a) => a.startsWith('--'))) {
    throw new Error('Usage: node tests/web/audit.js [SITE] [--runs N] [--details]');
  }
  const site = path.resolve(args[0] || b.SITE);
  if (!fs.existsSync(path.join(site, 'index.html'))) throw new Error(`${site} holds no built site (run ./web --no-serve)`);
  install();
  const server = await b.serve({ root: site, gzip: true, h2: true });
  const ms = (v) => `${Math.round(v)} ms`.padStart(8);
  try {
    console.log(`Mobile audit (Lighthouse, simulated Slow 4G and 4x slower CPU) of ${site}, served compressed over HTTP/2`);
    console.log(`run  ${CATEGORIES.map(([, name]) => name).join('  ')}     TBT  long tasks (longest)      FCP      LCP`);
    const all = [];
    for (let i = 1; i <= runs; i++) {
      const r = summary(await auditOnce(`${server.url}index.html`));
      all.push(r);
      const longest = r.tasks.reduce((m, t) => Math.max(m, t.duration), 0);
      console.log(`${String(i).padStart(3)}  ${r.scores.map((s, k) => String(s).padStart(CATEGORIES[k][1].length)).join('  ')}` +
                  `  ${ms(r.tbt)}  ${String(r.tasks.length).padStart(10)} (${Math.round(longest)} ms)` +
                  `${ms(r.fcp)} ${ms(r.lcp)}`);
      for (const w of r.warnings) console.log(`     warning: ${w}`);
      if (details) {
        for (const t of r.tasks) console.log(`     long task at ${ms(t.startTime)}: ${ms(t.duration)}  ${t.url}`);
        for (const s of r.scripts) {
          console.log(`     main thread ${ms(s.total)} (script ${Math.round(s.scripting)} ms)  ${s.url}`);
        }
        for (const f of r.failed) console.log(`     short of full marks: ${f}`);
      }
    }
    console.log(`med  ${CATEGORIES.map(([, name], k) => String(b.median(all.map((r) => r.scores[k]))).padStart(name.length)).join('  ')}` +
                `  ${ms(b.median(all.map((r) => r.tbt)))}`);
  } finally {
    await server.close();
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
