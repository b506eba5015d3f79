// A browser for the web board's tests: Debian's Chromium, headless, driven by playwright-core.
//
//     node web_caller.js CHROMIUM PROFILE_DIR
//
// Reads one JSON command a line on stdin and answers each with one JSON line on stdout:
//     {"op": "open", "url": U}                   -> {"page": N}
//     {"op": "eval", "page": N, "expr": JS}      -> {"value": the expression's value}
//     {"op": "type", "page": N, "text": T}       keys typed into the page, one by one
//     {"op": "press", "page": N, "key": K}       one key by its Playwright name ("Enter")
//     {"op": "click", "page": N, "selector": S}
//     {"op": "screenshot", "page": N, "path": P}
//     {"op": "download", "page": N, "path": P, "timeout": MS}
//                                                -> {"name": the browser's file name}
//     {"op": "close", "page": N}                 the tab closes, as a caller closes it
//     {"op": "quit"}
// A failure answers {"error": text}.
'use strict';

const path = require('path');
const readline = require('readline');

const { chromium } = require(path.join(__dirname, '..', '..', 'tools', 'web', 'node_modules',
  'playwright-core'));

async function main() {
  const [executablePath, profile] = process.argv.slice(2);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1024, height: 720 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const pages = [];
  const downloads = [];   // per page: downloads not yet taken, and who waits for the next

  async function run(cmd) {
    const page = pages[cmd.page];
    switch (cmd.op) {
      case 'open': {
        const p = await context.newPage();
        const n = pages.push(p) - 1;
        const box = { ready: [], waiting: [] };
        downloads[n] = box;
        p.on('download', (d) => {
          const w = box.waiting.shift();
          if (w) w(d); else box.ready.push(d);
        });
        await p.goto(cmd.url);
        return { page: n };
      }
      case 'eval':
        return { value: await page.evaluate(cmd.expr) };
      case 'type':
        await page.keyboard.type(cmd.text, { delay: 30 });
        return {};
      case 'press':
        await page.keyboard.press(cmd.key);
        return {};
      case 'click':
        await page.click(cmd.selector);
        return {};
      case 'screenshot':
        await page.screenshot({ path: cmd.path });
        return {};
      case 'download': {
        const box = downloads[cmd.page];
        const d = box.ready.length ? box.ready.shift() : await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error('no download within ' + cmd.timeout +
            ' ms')), cmd.timeout);
          box.waiting.push((x) => { clearTimeout(timer); resolve(x); });
        });
        await d.saveAs(cmd.path);
        return { name: d.suggestedFilename() };
      }
      case 'close':
        await page.close({ runBeforeUnload: false });
        return {};
      case 'quit':
        await context.close();
        return {};
      default:
        throw new Error('unknown op ' + cmd.op);
    }
  }

  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let answer;
    let cmd = {};
    try {
      cmd = JSON.parse(line);
      answer = await run(cmd);
    } catch (e) {
      answer = { error: String(e && e.stack || e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
    if (cmd.op === 'quit') break;
  }
  await context.close().catch(() => {});
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e && e.stack || e) }) + '\n');
  process.exit(1);
});
