// The panel page with sessions of other machines, in a real browser against the real application.
// An `ssh` of the test's own stands first on PATH: for "devbox" it prints a task list of one
// waiting session and stays, as `zorvane tasks --json --follow` over ssh would; for "buildbox" it
// fails as ssh does when the port is closed. The remote card shows its host and answers in the
// page's language; the unreachable host is one quiet line with ssh's reason; a remote card's
// buttons call the Api with its own task key.
//
//   node remote_hosts_test.mjs ZORVANE_BIN SCREENSHOT_DIR
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Checks, chromiumPath, sleep } from "./checks.mjs";

const [zorvane, shotDir] = process.argv.slice(2);
const checks = new Checks();
const fail = (what) => checks.fail(what);
const expect = (cond, what, detail = "") => checks.expect(cond, what, detail);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvane-browser-remote-"));
const home = path.join(work, "home");
const logs = path.join(work, "logs");
const bin = path.join(work, "bin");
fs.mkdirSync(path.join(home, ".zorvane"), { recursive: true });
fs.mkdirSync(logs, { mode: 0o700 });
fs.mkdirSync(bin);
fs.mkdirSync(shotDir, { recursive: true });
fs.writeFileSync(path.join(home, ".zorvane", "config.json"), JSON.stringify({ remote_hosts: ["devbox", "buildbox"] }));

const remoteLog = "/home/me/logs/claude_1765792800_4242_r1.log";
const remoteKey = "devbox:" + remoteLog;
const remoteTask = {
  task_key: remoteLog, tool: "claude", status: "WAITING", message: "Do you want to run cargo test?",
  subtitle: "Do you want to run cargo test? · kitty", display_badge: "待确认", terminal_label: "kitty", exit_code: -1,
  duration: "", log_file: remoteLog, signal_ts: 0, can_refresh: true, detail: "Bash: cargo test",
  question: "Do you want to run cargo test?", choices: [{ key: "1", label: "Yes" }, { key: "2", label: "No" }],
};
// The remote commands the panel ran, one line each (the last argument: the quoted words).
const ran = path.join(work, "ran");
fs.writeFileSync(path.join(bin, "ssh"), `#!/bin/sh
for last; do :; done
case "$*" in
  *" -- devbox 'zorvane' 'tasks' '--json' '--follow'") printf '%s\\n' '${JSON.stringify([remoteTask])}'; exec sleep 600 ;;
  *" -- devbox "*) printf '%s\\n' "$last" >>'${ran}'; exit 0 ;;
  *) echo "ssh: connect to host buildbox port 22: Connection refused" >&2; exit 255 ;;
esac
`, { mode: 0o755 });
const local = path.join(logs, `codex_1765792800_${process.pid}_l1.log`);
fs.writeFileSync(local, "--- MONITOR_START: codex | 2026-12-15 10:00:00 ---\n• Working (12s • esc to interrupt)\n");

const env = {
  PATH: `${bin}:/usr/bin:/bin`, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), SHELL: "/bin/bash",
  QUELBY_DIR: logs, ZORVANE_BOOT_LOG: path.join(work, "boot.log"), ZORVANE_WRAPPER_COPY: path.join(work, "copy.sh"),
  LANG: "C.UTF-8",
};
const app = spawn(zorvane, ["panel"], { env, stdio: ["ignore", "pipe", "pipe"] });
let out = "";
app.stdout.on("data", (d) => { out += d; });
app.stderr.on("data", (d) => { process.stderr.write(d); });
const exited = new Promise((resolve) => app.on("exit", resolve));
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ["--no-sandbox"] });
try {
  let url = "";
  for (let i = 0; i < 200 && !url; i++) {
    const m = out.match(/\[Zorvane\] panel: (\S+)/);
    if (m) url = m[1];
    else await sleep(50);
  }
  if (!url) throw new Error("no panel line: " + out);
  const context = await browser.newContext({ viewport: { width: 460, height: 420 }, locale: "en-US", deviceScaleFactor: 1 });
  const page = await context.newPage();
  await page.goto(url);

  checks.current = "cards";
  await page.waitForFunction(() => document.querySelectorAll("#cards .card").length === 2, null, { timeout: 15000 });
  const keys = await page.$$eval("#cards .card", (els) => els.map((e) => e.dataset.key));
  expect(JSON.stringify(keys) === JSON.stringify([local, remoteKey]), "the local card, then the remote one", JSON.stringify(keys));
  const host = (key) => page.$eval(`.card[data-key="${key}"] .host`, (e) => e.textContent);
  expect(await host(remoteKey) === "devbox", "the remote card names its host");
  expect(await host(local) === "", "a local card names none");
  await page.selectOption("#lang", "en-US");
  await page.waitForFunction((k) => document.querySelector(`.card[data-key="${k}"] .badge`).textContent !== "待确认", remoteKey);
  const badge = await page.$eval(`.card[data-key="${remoteKey}"] .badge`, (e) => e.textContent);
  expect(badge === "Needs Action", "the remote card's badge in the page's language", badge);

  checks.current = "hosts";
  await page.waitForFunction(() => document.querySelectorAll("#hosts .host-line").length === 1, null, { timeout: 15000 });
  const line = await page.$eval("#hosts .host-line", (e) => e.textContent);
  expect(line.startsWith("buildbox: cannot be reached (ssh: connect to host buildbox port 22: Connection refused)"),
    "the unreachable host's quiet line", line);
  const overflow = await page.$eval("#hosts .host-line", (e) => e.scrollWidth > e.clientWidth + 1);
  expect(!overflow, "the line wraps inside the panel");
  fs.mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, "panel-remote-hosts.png"), fullPage: true });
  console.log(`screenshot: ${path.join(shotDir, "panel-remote-hosts.png")}`);

  checks.current = "actions";
  await page.click(`.card[data-key="${remoteKey}"] .choice[data-key="2"]`);
  await page.click(`.card[data-key="${remoteKey}"]`, { position: { x: 200, y: 12 } });
  for (let i = 0; i < 100 && (!fs.existsSync(ran) || fs.readFileSync(ran, "utf8").split("\n").length < 3); i++) await sleep(50);
  const commands = fs.existsSync(ran) ? fs.readFileSync(ran, "utf8").trim().split("\n") : [];
  expect(commands.includes(`'zorvane' 'answer' '${remoteLog}' '2'`), "a choice answers on the host", commands.join(" | "));
  expect(commands.includes(`'zorvane' 'focus' '${remoteLog}'`), "a click focuses on the host", commands.join(" | "));
  await context.close();
} catch (e) {
  fail(`stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  if (app.exitCode === null) app.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  fs.rmSync(work, { recursive: true, force: true });
}
checks.finish();
