// Browser test of the simulated cloud's web console: Debian's chromium,
// headless, driven by playwright-core. run_console_test.py starts the cloud
// and the example camera and runs this with the console's URL and the
// screenshot path:
//   node console.test.mjs URL SCREENSHOT.png
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

const [url, screenshot] = process.argv.slice(2);
if (!url || !screenshot) {
  console.error("usage: node console.test.mjs URL SCREENSHOT.png");
  process.exit(2);
}
const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const TITLE = "<b>x</b><script>window.osdInjected = 1</script>";
const started = Date.now();

function step(what) {
  console.log("browser: %s s: %s", ((Date.now() - started) / 1000).toFixed(1), what);
}

function check(ok, what) {
  if (!ok) throw new Error("check failed: " + what);
}

const browser = await chromium.launch({ executablePath, headless: true });
let page;
try {
  page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  const state = () => page.evaluate(async () => (await fetch("/api/state")).json());
  const number = async (id) => Number(await page.textContent("#" + id));
  // Polls from here, not in the page: the page's content security policy
  // (no eval) stays in force for the whole test.
  async function waitFor(what, predicate, timeout) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await predicate()) return;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  // Waits until the number shown in element id is at least (op ">=") or
  // below (op "<") limit.
  const waitNumber = (id, op, limit, timeout) => waitFor(`#${id} ${op} ${limit}`, async () => {
    const v = await number(id);
    return op === ">=" ? v >= limit : v < limit;
  }, timeout);
  const stillShown = () => page.evaluate(() => {
    const img = document.getElementById("still");
    return !img.hidden && img.complete && img.naturalWidth > 0;
  });

  // Presses a command button once; the console must send exactly one command
  // and show the camera's answer. Returns the answer entry.
  async function command(name, press) {
    const before = await state();
    await press();
    const entry = page.locator(`#answers li[data-command="${name}"]:is([data-state="answered"], [data-state="done"])`).first();
    await entry.waitFor({ timeout: 15000 });
    const after = await state();
    check(after.commands_sent === before.commands_sent + 1,
      `${name}: one command from the console, not ${after.commands_sent - before.commands_sent}`);
    check(after.camera.app_commands_out === before.camera.app_commands_out + 1,
      `${name}: one command on the link, not ${after.camera.app_commands_out - before.camera.app_commands_out}`);
    return entry;
  }

  await page.goto(url);
  await page.waitForSelector("#camera-state.on", { timeout: 30000 });
  step("the camera shows online");

  await waitFor("the live picture", stillShown, 30000);
  await waitNumber("fps", ">=", 10, 20000);
  step("the live picture appears at " + (await number("fps")) + " fps");

  await command("live-off", () => page.click('button[data-command="live-off"]'));
  await waitNumber("fps", "<", 1, 20000);
  step("live off: the frame rate fell to " + (await number("fps")));
  await command("live-on", () => page.click('button[data-command="live-on"]'));
  await waitNumber("fps", ">=", 10, 20000);
  step("live on: the frame rate is back at " + (await number("fps")));

  await page.fill("#osd-title", TITLE);
  const set = await command("osd-title", () => page.click('#osd-form button'));
  check((await set.textContent()).includes("title: " + TITLE), "the title shows literally");
  const read = await command("osd", () => page.click('button[data-command="osd"]'));
  const answer = await read.locator(".camera-answer").textContent();
  check(answer.includes(TITLE), "the camera's OSD answer shows the title literally: " + answer);
  check(await page.locator("#answers b, #answers script").count() === 0, "no markup from the camera");
  check(await page.evaluate(() => window.osdInjected === undefined), "no script from the camera ran");
  step("OSD title set and read back as text: " + answer.slice(0, 120));

  await command("upgrade", () => page.click('button[data-command="upgrade"]'));
  const installed = page.locator('#answers li[data-command="upgrade"] .report', { hasText: "installed" });
  await installed.first().waitFor({ timeout: 30000 });
  step("firmware upgrade: " + (await installed.first().textContent()));

  await command("recording-plan-on", () => page.click('button[data-command="recording-plan-on"]'));
  await page.waitForSelector('#recording-state[data-recording="1"]', { timeout: 20000 });
  step("recording plan on: " + (await page.textContent("#recording-state")));
  await command("recording-plan-off", () => page.click('button[data-command="recording-plan-off"]'));
  await page.waitForSelector("#sections li", { timeout: 20000 });
  step("recording plan off: " + (await page.textContent("#sections li")));

  // The example camera plays its clip over a playback link of its own and closes it.
  await command("playback", () => page.click('button[data-command="playback"]'));
  const played = page.locator('#playback-rows tr[data-state="closed"]').first();
  await played.waitFor({ timeout: 20000 });
  const frames = Number(await played.locator(".frames").textContent());
  check(frames > 0, "frames counted on the playback link: " + frames);
  check((await state()).camera.link !== null, "the camera stays online on its main link");
  const cells = await played.locator("td").allTextContents();
  step("playback: link " + cells[0] + " " + cells[1] + ", " + frames + " frames, " + cells[3] +
    " NAL units, " + cells[4] + " to " + cells[5]);

  const reconnects = await number("reconnects");
  await page.click('button[data-fault="close-link"]');
  await waitNumber("reconnects", ">=", reconnects + 1, 30000);
  await page.waitForSelector("#camera-state.on", { timeout: 30000 });
  step("closed the gateway link: reconnects " + reconnects + " -> " + (await number("reconnects")));

  await waitNumber("fps", ">=", 10, 20000);
  await waitFor("the live picture", stillShown, 10000);
  check(pageErrors.length === 0, "no errors on the page: " + pageErrors.join("; "));
  await page.screenshot({ path: screenshot, fullPage: true });
  step("screenshot " + screenshot);
} catch (e) {
  if (page) await page.screenshot({ path: screenshot.replace(/\.png$/, "-failed.png"), fullPage: true }).catch(() => {});
  console.error("browser: " + (e && e.stack ? e.stack : e));
  process.exitCode = 1;
} finally {
  await browser.close();
}
console.log("browser: done in %s s", ((Date.now() - started) / 1000).toFixed(1));
