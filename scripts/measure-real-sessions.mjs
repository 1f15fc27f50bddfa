#!/usr/bin/env node
// How the analyzer reads the recorded real sessions at the moment each was copied: every
// tests/fixtures/real/*.log analysed once with a fresh modification time (as a user opening the
// panel right then would see it), against the state and question that the fixtures' README gives.
//
//   node scripts/measure-real-sessions.mjs BUILD/zorvane [--list]
//
// Prints a table per client and state, then each misread with what was read; --list prints every
// fixture. A WAITING read counts as right only with the question as its message (the first 30
// characters of the README's question, or all of a shorter one), and, where the README names what
// the dialog asks about ("detail: calc.py"), with that in its detail.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [zorvane, ...flags] = process.argv.slice(2);
if (!zorvane) {
  console.error("usage: measure-real-sessions.mjs ZORVANE_BIN [--list]");
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const fixtures = path.join(root, "tests/fixtures/real");

// The fixture tables of the README: | `name` | steps | STATE … | what is on screen |
const expected = [];
for (const line of fs.readFileSync(path.join(fixtures, "README.md"), "utf8").split("\n")) {
  const m = line.trim().match(/^\| `([a-z0-9_]+)` \| (.*?) \| (WAITING|IDLE|RUNNING|DONE)[^|]*\| (.*) \|$/);
  if (!m) continue;
  let question = ((m[4].match(/"([^"]*)"/) || [])[1] || "").replace(/\s*…$/, "");
  // "same, …": the question of the screen this one redraws.
  if (/^same\b/.test(m[4])) question = (expected.find((e) => m[1].startsWith(e.name + "_")) || { question }).question;
  // Builds are read after the quiet time their prompts need: their own test analyses them at the
  // age they had when copied.
  if (!/^(claude|codex|gemini|opencode|qwen|copilot)\d*_/.test(m[1])) continue;
  // "detail: calc.py": the file or command the dialog asks about, which the read must name (a
  // description such as "detail: the model list" is not checked).
  let detail = ((m[4].match(/\bdetail: ([^—|]+?)\s*(?:—|$)/) || [])[1] || "").trim();
  if (/\s/.test(detail)) detail = "";
  expected.push({ name: m[1], state: m[3], question, detail });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvane-measure-"));
const home = path.join(work, "home");
const logs = path.join(work, "logs");
fs.mkdirSync(home);
fs.mkdirSync(logs, { mode: 0o700 });
const env = { PATH: "/usr/bin:/bin", HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), QUELBY_DIR: logs,
              ZORVANE_BOOT_LOG: path.join(work, "boot.log"), LANG: "C.UTF-8" };

const rows = [];
for (const e of expected) {
  const file = path.join(logs, `${e.name}.log`);
  fs.copyFileSync(path.join(fixtures, `${e.name}.log`), file);
  const now = new Date();
  fs.utimesSync(file, now, now);
  const out = execFileSync(zorvane, ["analyze", "--json", file], { env, encoding: "utf8" });
  const got = JSON.parse(out.trim().split("\n")[0]);
  fs.unlinkSync(file);
  const q = e.question.slice(0, 30);
  const messageRight = e.state !== "WAITING" || (q.length > 1 && String(got.message).startsWith(q));
  const detailRight = !e.detail || String(got.detail || "").includes(e.detail);
  rows.push({ ...e, status: got.status, message: String(got.message), got_detail: String(got.detail || ""),
              right: got.status === e.state && messageRight && detailRight, stateRight: got.status === e.state });
}
fs.rmSync(work, { recursive: true, force: true });

// One row per client and recording set: "claude" for the first recordings, "claude348" for those
// of Claude Code 2.1.348, and so on.
const clients = [...new Set(rows.map((r) => r.name.slice(0, r.name.indexOf("_"))))];
const states = ["WAITING", "RUNNING", "IDLE", "DONE"];
// Right state and message / right state.
const cell = (list) => `${list.filter((r) => r.right).length}/${list.filter((r) => r.stateRight).length}/${list.length}`;
console.log("Each cell: state and message right / state right / fixtures.\n");
console.log(`| client | ${states.join(" | ")} | all |`);
console.log(`| --- | ${states.map(() => "---").join(" | ")} | --- |`);
for (const c of clients) {
  const mine = rows.filter((r) => r.name.startsWith(c + "_"));
  console.log(`| ${c} | ${states.map((s) => cell(mine.filter((r) => r.state === s))).join(" | ")} | ${cell(mine)} |`);
}
console.log(`| all | ${states.map((s) => cell(rows.filter((r) => r.state === s))).join(" | ")} | ${cell(rows)} |`);
console.log("");
for (const r of rows) {
  if (flags.includes("--list") || !r.right)
    console.log(`${r.right ? "ok  " : "MISS"} ${r.name}: expected ${r.state}${r.state === "WAITING" ? ` "${r.question}"` : ""}` +
                `${r.detail ? ` (${r.detail})` : ""}, read ${r.status} "${r.message}"${r.got_detail ? ` (${r.got_detail})` : ""}`);
}
