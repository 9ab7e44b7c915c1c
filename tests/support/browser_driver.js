// A headless Chromium driven line by line: each line on standard input is a
// JSON command, each answer one JSON line on standard output. Started and
// stopped (by pid) by browser.py.
const readline = require('readline');
const { chromium } = require('playwright-core');

async function main() {
  const options = JSON.parse(process.argv[2] || '{}');
  const launch = {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  };
  // With a profile folder (options.profile, new and empty) the browser runs
  // as a user's does, in one context of that profile ("default"): unlike the
  // private contexts of a plain launch, it opens connections ahead of its
  // requests.
  const profile = options.profile
    ? await chromium.launchPersistentContext(options.profile,
        Object.assign({}, launch, options.credentials ? { httpCredentials: options.credentials } : {}))
    : null;
  const browser = profile ? null : await chromium.launch(launch);
  const contexts = {};
  const pages = {};
  const answers = {};
  const context = async (name, credentials) => {
    if (!contexts[name]) {
      if (profile) {
        if (name !== 'default') throw new Error('a browser with a profile has only the default context');
        contexts[name] = profile;
        pages[name] = profile.pages()[0] || await profile.newPage();
      } else {
        contexts[name] = await browser.newContext(credentials ? { httpCredentials: credentials } : {});
        pages[name] = await contexts[name].newPage();
      }
      pages[name].setDefaultTimeout(options.timeout || 60000);
      // Every answer the page's frames got, for a test that asks what the
      // server sent into a frame the browser then refused to show.
      answers[name] = [];
      pages[name].on('response', (r) => {
        const frame = r.frame();
        answers[name].push({ url: r.url(), status: r.status(),
                             main: !frame || frame === pages[name].mainFrame() });
      });
    }
    return pages[name];
  };
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    const c = JSON.parse(line);
    let answer = { ok: true };
    try {
      const page = await context(c.context || 'default', c.credentials);
      switch (c.op) {
        case 'goto': {
          const r = await page.goto(c.url, { waitUntil: 'load' });
          answer.status = r ? r.status() : 0;
          break;
        }
        case 'fill': await page.fill(c.selector, c.value); break;
        case 'check': await page.check(c.selector); break;
        case 'uncheck': await page.uncheck(c.selector); break;
        case 'select': await page.selectOption(c.selector, c.value); break;
        case 'submit': {
          // Clicks and waits for the page the form's answer loads.
          const [r] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(c.selector)]);
          answer.status = r ? r.status() : 0;
          break;
        }
        case 'content': answer.text = await page.content(); answer.url = page.url(); break;
        case 'value': answer.text = await page.inputValue(c.selector); break;
        case 'screenshot': await page.screenshot({ path: c.path, fullPage: true }); break;
        case 'evaluate': answer.value = await page.evaluate(c.script); break;
        case 'frames': {
          // Each frame below the top page: its address and how many elements
          // of the selector it shows (null when it cannot be read).
          answer.frames = [];
          for (const f of page.frames()) {
            if (f === page.mainFrame()) continue;
            let count = null;
            try { count = await f.locator(c.selector).count(); } catch (e) { count = null; }
            answer.frames.push({ url: f.url(), count });
          }
          break;
        }
        case 'mouse_click': await page.mouse.click(c.x, c.y); break;
        case 'answers': answer.answers = answers[c.context || 'default']; break;
        case 'latency': {
          // Each request of the page goes out this long after it was made, as
          // on a slow link or a busy machine; the connections the browser
          // opens ahead of them (at the start of a navigation) are not held.
          const cdp = await page.context().newCDPSession(page);
          await cdp.send('Network.enable');
          await cdp.send('Network.emulateNetworkConditions',
                         { offline: false, latency: c.ms, downloadThroughput: -1, uploadThroughput: -1 });
          break;
        }
        default: throw new Error('unknown op ' + c.op);
      }
    } catch (e) {
      answer = { ok: false, error: String(e && e.message || e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
  await (profile || browser).close();
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
