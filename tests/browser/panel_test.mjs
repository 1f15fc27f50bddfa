// The panel page in a real browser (Debian's chromium, driven by playwright-core) against the real
// application, started headless with a HOME, a log directory and ports of its own.
//
//   node panel_test.mjs ZORVANE_BIN SCREENSHOT_DIR
//
// Prints one "ok"/"FAIL" line per check and the paths of the screenshots; exits 1 on any failure.
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Checks, chromiumPath, sleep } from "./checks.mjs";

const [zorvane, shotDir] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../fixtures/real");
const checks = new Checks();
const pass = (what) => checks.pass(what);
const fail = (what) => checks.fail(what);
const expect = (cond, what, detail = "") => checks.expect(cond, what, detail);

// ---- a world of its own ---------------------------------------------------------------------------
const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvane-browser-"));
const home = path.join(work, "home");
const logs = path.join(work, "logs");
fs.mkdirSync(path.join(home, ".claude"), { recursive: true });
fs.mkdirSync(logs, { mode: 0o700 });
fs.mkdirSync(shotDir, { recursive: true });

const pid = process.pid;  // a live shell for the dead-shell rule
const now = Date.now() / 1000;
function logFrom(fixture, name, ageSeconds) {
  const file = path.join(logs, name);
  fs.copyFileSync(path.join(fixtures, fixture), file);
  fs.utimesSync(file, now - ageSeconds, now - ageSeconds);
  return file;
}
function logOf(name, lines, ageSeconds) {
  const file = path.join(logs, name);
  fs.writeFileSync(file, lines.join("\n") + "\n");
  fs.utimesSync(file, now - ageSeconds, now - ageSeconds);
  return file;
}
const start = (tool) => `--- MONITOR_START: ${tool} | 2026-12-15 10:00:00 ---`;
// The waiting session's way in: what a recorder's input channel would get, typed by an answer.
const run = path.join(work, "run");
fs.mkdirSync(run, { mode: 0o700 });
const inputSocket = path.join(run, "in.sock");
const typed = [];
const channel = net.createServer((c) => c.on("data", (d) => typed.push(d.toString())));
await new Promise((resolve) => channel.listen(inputSocket, resolve));
const sessions = {
  waiting: logOf(`claude_1765792800_${pid}_w1.log`, [start("claude"), "--- MONITOR_META term_program: iTerm.app ---",
    `--- MONITOR_META input_socket: ${inputSocket} ---`,
    "● Update(src/calc.py)", "Do you want to make this edit to src/calculator_with_a_rather_long_name.py?", "❯ 1. Yes", "  2. Yes, allow all edits during this session", "  3. No"], 5),
  running: logOf(`codex_1765792800_${pid}_r1.log`, [start("codex"), "--- MONITOR_META term_program: WezTerm ---",
    "• Working (12s • esc to interrupt)"], 1),
  idle: logFrom("claude_answer_done.log", `claude_1765792800_${pid}_i1.log`, 30),
};
// Finished sessions' logs are deleted at start (the stale-log clean-up): these two end after it.
function writeDoneLater() {
  sessions.build = logOf(`mvn_1765792800_${pid}_b1.log`, [start("mvn"), "[INFO] Compiling 12 source files",
    "[ERROR] BUILD FAILURE", "--- MONITOR_END: 1 | 2026-12-15 10:02:03 ---"], 40);
  return logOf(`gradle_1765792800_${pid}_d1.log`, [start("gradle"), "BUILD SUCCESSFUL in 12s",
    "--- MONITOR_END: 0 | 2026-12-15 10:02:03 ---"], 50);
}

// ---- the application -------------------------------------------------------------------------------
function startApp() {
  const env = {
    PATH: "/usr/bin:/bin", HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), SHELL: "/bin/bash",
    QUELBY_DIR: logs, ZORVANE_BOOT_LOG: path.join(work, "boot.log"), ZORVANE_WRAPPER_COPY: path.join(work, "copy.sh"),
    LANG: "C.UTF-8",
  };
  const child = spawn(zorvane, ["panel"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { process.stderr.write(d); });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    child, exited,
    url: async () => {
      for (let i = 0; i < 200; i++) {
        const m = out.match(/\[Zorvane\] panel: (\S+)/);
        if (m) return m[1];
        await sleep(50);
      }
      throw new Error("no panel line: " + out);
    },
  };
}

const outsideRequests = [];
async function openPage(browser, url, colorScheme, locale = "en-US") {
  const context = await browser.newContext({ viewport: { width: 640, height: 460 }, colorScheme, locale, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on("request", (request) => {
    const host = new URL(request.url()).hostname;
    if (host !== "127.0.0.1") outsideRequests.push(request.url());
  });
  await page.goto(url);
  return { context, page };
}
async function shot(page, name) {
  const file = path.join(shotDir, name);
  await page.screenshot({ path: file, fullPage: true });
  console.log(`screenshot: ${file}`);
}
const cardKeys = (page) => page.$$eval("#cards .card", (els) => els.map((e) => e.dataset.key));
const badge = (page, key) => page.$eval(`.card[data-key="${key}"] .badge`, (e) => e.textContent);

const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ["--no-sandbox"] });
let app = startApp();
try {
  const url = await app.url();
  const doneLog = writeDoneLater();

  // ---- cards ---------------------------------------------------------------------------------------
  checks.current = "cards";
  const { context, page } = await openPage(browser, url, "light");
  await page.waitForSelector("#cards .card");
  await page.waitForFunction(() => document.querySelectorAll("#cards .card").length === 5);
  const keys = await cardKeys(page);
  expect(JSON.stringify(keys) === JSON.stringify([sessions.running, sessions.waiting, sessions.idle, sessions.build, doneLog]),
    "five cards, newest first", JSON.stringify(keys));
  const waitingMsg = await page.$eval(`.card[data-key="${sessions.waiting}"] .msg`, (e) => e.textContent);
  // The card's message is cut at 40 characters; the page shows the question whole, wrapped.
  expect(waitingMsg === "Do you want to make this edit to src/calculator_with_a_rather_long_name.py?",
         "the waiting card's message is the whole question", waitingMsg);
  const wrapped = await page.$eval(`.card[data-key="${sessions.waiting}"] .msg`, (e) => e.scrollWidth <= e.clientWidth + 1 && e.getBoundingClientRect().height > 20);
  expect(wrapped, "the whole question wraps instead of overflowing");
  const waitingDetail = await page.$eval(`.card[data-key="${sessions.waiting}"] .sub`, (e) => e.textContent);
  expect(waitingDetail === "Edit: src/calc.py", "under it, what the dialog asks about", waitingDetail);
  const otherDetails = await page.$$eval(`.card:not(.s-waiting) .sub`, (es) => es.map((e) => e.textContent).join(""));
  expect(otherDetails === "", "no such line on the other cards", otherDetails);
  const waitingClass = await page.$eval(`.card[data-key="${sessions.waiting}"]`, (e) => e.className);
  expect(waitingClass.includes("s-waiting"), "the waiting card is marked as waiting", waitingClass);
  const terminal = await page.$eval(`.card[data-key="${sessions.waiting}"] .term`, (e) => e.textContent);
  expect(terminal === "iTerm2", "the terminal label", terminal);
  expect(await badge(page, sessions.waiting) === "待确认", "zh-CN badge at first");
  const refreshHidden = await page.$eval(`.card[data-key="${doneLog}"] .refresh`, (e) => e.hidden);
  expect(refreshHidden, "no refresh control on a finished session");
  const overflow = await page.$$eval(".card .msg, .card .sub", (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== "ellipsis").length);
  expect(overflow === 0, "no text runs out of its card");

  // ---- language --------------------------------------------------------------------------------------
  checks.current = "language";
  await shot(page, "panel-zh-CN-light.png");
  await page.selectOption("#lang", "en-US");
  await page.waitForFunction((key) => document.querySelector(`.card[data-key="${key}"] .badge`).textContent === "Needs Action", sessions.waiting);
  pass("badges in en-US after switching");
  const settingsText = await page.$eval("#settings-btn", (e) => e.textContent);
  expect(settingsText === "Settings", "the page's own texts follow", settingsText);
  await shot(page, "panel-en-US-light.png");

  // ---- answer from the card ---------------------------------------------------------------------------
  checks.current = "answer";
  const choiceTexts = await page.$$eval(`.card[data-key="${sessions.waiting}"] .choice`, (bs) => bs.map((b) => b.textContent));
  expect(JSON.stringify(choiceTexts) === JSON.stringify(["1. Yes", "2. Yes, allow all edits during this session", "3. No"]),
    "the waiting card offers its dialog's options", JSON.stringify(choiceTexts));
  const otherChoices = await page.$$eval(`.card:not(.s-waiting) .choice`, (bs) => bs.length);
  expect(otherChoices === 0, "no other card offers any", String(otherChoices));
  await page.focus(`.card[data-key="${sessions.waiting}"] .choice[data-key="3"]`);
  await page.keyboard.press("Enter");
  for (let i = 0; i < 50 && typed.join("") === ""; ++i) await sleep(100);
  expect(typed.join("") === "3", "the keyboard chose \"3. No\" and its key was typed into the session", JSON.stringify(typed));

  // ---- refresh, focus, delete -------------------------------------------------------------------------------
  checks.current = "actions";
  const calls = [];
  page.on("request", (r) => { if (r.url().includes("/api/")) calls.push(r.url().split("/api/")[1]); });
  await page.click(`.card[data-key="${sessions.waiting}"] .refresh`);
  await page.waitForFunction(() => true);
  await sleep(300);
  expect(calls.includes("refresh_task"), "refresh calls refresh_task");
  await page.click(`.card[data-key="${sessions.running}"] .msg`);
  await page.waitForSelector(`.card[data-key="${sessions.running}"] .note:not(:empty)`);
  const note = await page.$eval(`.card[data-key="${sessions.running}"] .note`, (e) => e.textContent);
  expect(calls.includes("focus_task") && note === "Could not bring its terminal to the front", "a click focuses and shows the failure", note);
  await page.focus(`.card[data-key="${sessions.idle}"]`);
  const before = calls.filter((c) => c === "focus_task").length;
  await page.keyboard.press("Enter");
  await sleep(300);
  expect(calls.filter((c) => c === "focus_task").length === before + 1, "Enter on a card focuses it");
  await page.click(`.card[data-key="${sessions.build}"] .remove`);
  const gone = await page.$(`.card[data-key="${sessions.build}"]`);
  expect(gone === null, "the deleted card disappears at once");
  await sleep(300);
  expect(calls.includes("delete_task") && !fs.existsSync(sessions.build), "delete_task removed the file");
  await sleep(1500);
  expect(await page.$(`.card[data-key="${sessions.build}"]`) === null, "and it stays away");

  // ---- settings ------------------------------------------------------------------------------------------
  checks.current = "settings";
  await page.click("#settings-btn");
  const cli = await page.$eval("#cap-cli", (e) => e.textContent);
  expect(cli === "Not supported", "Claude CLI capability shown", cli);
  await page.click("#recheck");
  await sleep(300);
  expect(calls.includes("refresh_claude_capabilities"), "check again re-probes");
  await shot(page, "panel-en-US-settings.png");
  await page.click("#settings-btn");

  // ---- dark, eight cards -----------------------------------------------------------------------------------
  checks.current = "eight";
  for (let i = 0; i < 6; i++) {
    logOf(`gemini_1765792800_${pid}_g${i}.log`, [start("gemini"), `✦ Generating part ${i} of a rather long answer that does not fit on one line of the card at all, so it must be cut`], 60 + i);
  }
  const dark = await openPage(browser, url, "dark");
  await dark.page.waitForFunction(() => document.querySelectorAll("#cards .card").length === 8);
  pass("eight cards at most");
  await shot(dark.page, "panel-en-US-dark-8.png");
  await dark.page.selectOption("#lang", "zh-CN");
  await dark.page.waitForFunction((key) => document.querySelector(`.card[data-key="${key}"] .badge`).textContent === "待确认", sessions.waiting);
  await shot(dark.page, "panel-zh-CN-dark-8.png");
  await dark.context.close();

  // ---- empty -------------------------------------------------------------------------------------------------
  checks.current = "empty";
  for (const name of fs.readdirSync(logs)) if (name.endsWith(".log")) fs.unlinkSync(path.join(logs, name));
  await page.waitForSelector("#empty:not([hidden])");
  const emptyText = await page.$eval("#empty", (e) => e.innerText);
  expect(emptyText.includes("source …/resources/shell/zorvane.sh") && !emptyText.includes("/tmp/") && emptyText.includes("claude"),
    "the empty state says how to start", emptyText);
  const commands = await page.$$eval("#wrapped-commands code", (codes) => codes.map((c) => c.textContent));
  expect(JSON.stringify(commands) === JSON.stringify(["claude", "codex", "gemini", "opencode", "qwen", "copilot", "mvn", "gradle", "gradlew"]),
    "the empty state lists the commands new shells record, as the application gives them", JSON.stringify(commands));
  await shot(page, "panel-zh-CN-empty.png");

  // ---- unreachable -----------------------------------------------------------------------------------------
  checks.current = "quit";
  await page.click("#settings-btn");
  await page.click("#quit");
  const code = await Promise.race([app.exited, sleep(5000).then(() => "running")]);
  expect(code === 0, "quit_app ends the application with status 0", String(code));
  await page.waitForSelector("#unreachable:not([hidden])");
  const cardsHidden = await page.$eval("#cards", (e) => e.hidden);
  expect(cardsHidden, "the unreachable state instead of stale cards");
  await shot(page, "panel-unreachable.png");
  await context.close();

  checks.current = "network";
  expect(outsideRequests.length === 0, "no request left 127.0.0.1", outsideRequests.join(" "));
} catch (e) {
  fail(`stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  if (app.child.exitCode === null) app.child.kill("SIGTERM");
  await Promise.race([app.exited, sleep(3000)]);
  channel.close();
  fs.rmSync(work, { recursive: true, force: true });
}
checks.finish();
