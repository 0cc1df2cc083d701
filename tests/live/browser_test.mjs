// The live viewer in headless Chromium on the built-in scene: traces and waterfall move and
// sit where the scene's signals are, an FFT size and a trace mode change reach the engine,
// a refused change shows the engine's text, and a screenshot goes to the output folder.
//   node tests/live/browser_test.mjs [output-folder]
//   node tests/live/browser_test.mjs --measure [seconds]   paint rate and latency, 4096 points, zero span on
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const measuring = process.argv[2] === "--measure";
const OUTPUT = resolve(measuring ? "out" : process.argv[2] ?? join(REPO, "out"));
const WAIT_MS = 20000;

function chromiumPath() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("no chromium on PATH (scripts/setup installs Debian's)");
  }
}

// The scene's signals, from the package that generates them: [frequency Hz, level dBFS].
function sceneSignals() {
  const code = "from lumetra_dsp.live.sources import live_scene; import json; s = live_scene(2.4e6); " +
    "print(json.dumps([[s.center_hz + t.offset_hz, t.level_dbfs] for t in s.tones]))";
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", code], { env: { ...process.env, PYTHONPATH: join(REPO, "python") } }));
}

// The scene's broadcast station: offset, PI, PS and radio text.
function sceneBroadcast() {
  const code = "from lumetra_dsp.live.sources import live_scene; import json; b = live_scene(2.4e6).broadcast; " +
    "print(json.dumps({'offset_hz': b.offset_hz, 'pi': b.pi, 'ps': b.ps, 'rt': b.radio_text}))";
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", code], { env: { ...process.env, PYTHONPATH: join(REPO, "python") } }));
}

function startViewer(extra) {
  const child = spawn(join(REPO, "tools/live"), ["--port", "0", ...extra], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolveUrl, reject) => {
    let out = "";
    child.stdout.on("data", (data) => {
      out += data;
      const match = out.match(/open (http:\/\/\S+)/);
      if (match) resolveUrl({ child, url: match[1] });
    });
    child.on("exit", (code) => reject(new Error(`tools/live ended (${code}) before it served:\n${out}`)));
  });
}

async function launch() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-features=MediaRouter,OptimizationHints",
                "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=127.0.0.1;localhost",
                "--autoplay-policy=no-user-gesture-required"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

const until = async (page, what, predicate, arg) => {
  try {
    await page.waitForFunction(predicate, arg, { timeout: WAIT_MS, polling: 50 });
  } catch (error) {
    throw new Error(`${what}: not seen within ${WAIT_MS} ms (${await page.evaluate(() => JSON.stringify(window.live?.replies?.slice(-2)))})`);
  }
};

// The trace's level near a frequency (largest point within two points of it), from the page's state.
const levelNear = (page, trace, hz) => page.evaluate(([t, f]) => {
  const frame = window.live.lastTrace, values = frame.traces.get(t);
  const i = Math.floor((f - frame.startHz) / frame.stepHz);
  return Math.max(...values.slice(Math.max(0, i - 2), i + 3));
}, [trace, hz]);

const waterfallPixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById("waterfall");
  return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, 8).data.filter((_, i) => i % 4 === 0));
});

async function check(page) {
  await until(page, "trace and waterfall frames", () => window.live.frames.trace > 10 && window.live.frames.rows > 10);
  const tag0 = await page.evaluate(() => window.live.lastTrace.tag);
  const firstPicture = await waterfallPixels(page);
  const firstRows = await page.evaluate(() => window.live.frames.rows);
  await page.waitForTimeout(500);
  assert.notDeepEqual(await waterfallPixels(page), firstPicture, "the waterfall scrolls");
  assert.ok((await page.evaluate(() => window.live.frames.rows)) > firstRows + 5, "rows keep coming");

  // Every steady tone stands on the live trace at its level (peak detector, within 4 dB) and
  // far above the trace away from the signals.
  const noise = await levelNear(page, 0, 100.05e6);
  for (const [hz, dbfs] of sceneSignals()) {
    const level = await levelNear(page, 0, hz);
    assert.ok(Math.abs(level - dbfs) < 4, `tone at ${hz / 1e6} MHz reads ${level} dBFS, not about ${dbfs}`);
    assert.ok(level > noise + 15, `tone at ${hz / 1e6} MHz stands out of the noise (${noise} dBFS)`);
  }

  // FFT size 8192 through the form: the bins published and the trace tag follow.
  await page.selectOption("select[name=fft_size]", "8192");
  await until(page, "FFT size 8192 in force", (tag) => window.live.stats?.fft_size === 8192 && window.live.lastTrace.tag > tag, tag0);
  // Trace 2 to min hold: its published descriptor says so.
  await page.selectOption("select[name=mode1]", "min_hold");
  await until(page, "trace 2 in min hold", () => window.live.lastTrace.descriptors[1].mode === 3);
  // A refused change (an offset without a zoom) shows the engine's message and leaves the settings.
  await page.fill("input[name=zoom_offset_khz]", "100");
  await page.dispatchEvent("input[name=zoom_offset_khz]", "change");
  await until(page, "refusal shown", () => document.getElementById("message").className === "error");
  const refusal = await page.textContent("#message");
  assert.match(refusal, /^configure: zoom_offset_hz needs a zoom/, `the engine's own message is shown, got ${refusal}`);
  assert.equal(await page.inputValue("input[name=zoom_offset_khz]"), "0");
  await page.selectOption("select[name=mode1]", "max_hold");
  await checkZeroSpan(page);
  await checkListening(page);
}

// Channel 0 on the scene's broadcast FM station, listened to in FM broadcast mode: the page plays
// the audio without gaps once its buffer is primed, and shows stereo and the station's RDS.
async function checkListening(page) {
  const station = sceneBroadcast();
  await page.click("#listen-play");
  for (const [name, value] of [["ch_offset_khz", station.offset_hz / 1e3], ["ch_bandwidth_khz", 280], ["filter_khz", 240]]) {
    const replies = await page.evaluate(([name, value]) => {  // typed and committed at once, as Enter does
      const input = document.querySelector(`#listen-form input[name=${name}]`);
      input.value = String(value);
      input.dispatchEvent(new Event("change", { bubbles: true }));
      return window.live.replies.length;
    }, [name, value]);
    await until(page, `${name} applied`, (n) => window.live.replies.length > n && window.live.replies.at(-1).ok, replies);
  }
  await page.check("#listen-form input[name=ch_on]");
  await page.selectOption("#listen-form select[name=mode]", "fm_broadcast");
  // The host confirms the channel asynchronously: wait for its reply before comparing.
  await until(page, "channel 0 on", () => window.live.settings.channel?.on === true);
  assert.deepEqual(await page.evaluate(() => window.live.settings.channel),
                   { on: true, offset_hz: station.offset_hz, bandwidth_hz: 280e3, rate_log2: 2 });
  await until(page, "stereo and RDS shown", (pi) => window.live.audio.broadcast?.stereo &&
    document.getElementById("broadcast-rds").textContent.startsWith(`PI ${pi}`), station.pi.toString(16).toUpperCase());
  assert.match(await page.textContent("#broadcast-stereo"), /^stereo · blend [01]\.\d\d · pilot -\d+\.\d dB$/);
  // The scene's loop carries the whole RDS cycle: PS and radio text arrive in full.
  await until(page, "the whole PS and radio text", ([ps, rt]) => window.live.audio.broadcast?.ps === ps &&
    window.live.audio.broadcast?.rt === rt, [station.ps, station.rt]);
  assert.ok((await page.textContent("#broadcast-rds")).includes(`PS “${station.ps}”`), "the page shows the PS");
  assert.equal(await page.textContent("#broadcast-rt"), `RT “${station.rt}”`);
  await until(page, "audio playing", () => window.live.audio.played > 48000);
  const before = await page.evaluate(() => ({ ...window.live.audio }));
  await page.waitForTimeout(1500);
  const after = await page.evaluate(() => ({ ...window.live.audio }));
  // A scheduling stall longer than the ~200 ms buffer on a busy machine may cost one underrun;
  // a steady shortfall shows as more, and in the rate below.
  assert.ok(after.underruns - before.underruns <= 1, `no gaps at the steady state: ${JSON.stringify(after)}`);
  assert.ok(after.played - before.played > 0.9 * 48000 * 1.4, `audio plays at 48 kHz: ${JSON.stringify([before, after])}`);
  assert.ok(after.bufferedMs > 20 && after.bufferedMs < 1000, `the buffer holds ${after.bufferedMs} ms`);
}

// Zero span on the scene's burst (0.3 s on every 1 s at +500 kHz, -15 dBFS): the panel shows it
// on and off; a video trigger below its level marks an event about once a second.
async function checkZeroSpan(page) {
  await page.fill("#zero-span-form input[name=offset_khz]", "500");
  await page.dispatchEvent("#zero-span-form input[name=offset_khz]", "change");
  await page.check("#zero-span-form input[name=on]");
  await until(page, "two seconds of zero span", () => window.live.zeroSpan.window(2.2).length > 0 &&
    window.live.zeroSpan.window(2.2).at(-1)[0] - window.live.zeroSpan.window(2.2)[0][0] > 2.1);
  assert.match(await page.textContent("#zero-span-caption"), /^zero span 500 kHz · RBW 10 kHz/);
  const values = await page.evaluate(() => window.live.zeroSpan.window(2).map(([, v]) => v));
  const on = values.filter((v) => v > -20).length / values.length;
  assert.ok(on > 0.2 && on < 0.4, `the burst is on ${(100 * on).toFixed(0)} % of the time, not about 30 %`);
  assert.ok(Math.max(...values) > -18 && Math.min(...values) < -40, `the burst comes and goes (${Math.max(...values)} .. ${Math.min(...values)} dBFS)`);
  // The level first (trigger off), then the kind: the trigger is armed once. The first event
  // may come at arming, inside a burst; those after it come with each burst.
  await page.fill("#trigger-form input[name=level_dbfs]", "-30");
  await page.dispatchEvent("#trigger-form input[name=level_dbfs]", "change");
  await page.selectOption("#trigger-form select[name=kind]", "video");
  await until(page, "trigger events", () => window.live.zeroSpan.events >= 4);
  const times = (await page.evaluate(() => [...document.querySelectorAll("#trigger-events li")].map((li) => li.textContent))).slice(0, -1);
  const starts = times.map((text) => Number(text.match(/ t ([0-9.]+) s/)[1]));
  for (let i = 1; i < starts.length; i++) {
    assert.ok(Math.abs(starts[i - 1] - starts[i] - 1) < 0.05, `events about a second apart, newest first: ${times.join(" | ")}`);
  }
  assert.match(times[0], /peak -[0-9.]+ dBFS/);
  // A refused trigger setting shows the engine's text.
  await page.fill("#trigger-form input[name=hysteresis_db]", "99");
  await page.dispatchEvent("#trigger-form input[name=hysteresis_db]", "change");
  await until(page, "trigger refusal shown", () => /hysteresis_db/.test(document.getElementById("message").textContent));
  assert.equal(await page.inputValue("#trigger-form input[name=hysteresis_db]"), "3");
}

// A field being typed in keeps its text when another page's change brings new settings; once
// committed it takes what the engine kept.
async function checkTyping(browser, page, url) {
  const field = "#zero-span-form input[name=offset_khz]";
  const kept = await page.inputValue(field);
  await page.fill(field, "123");  // typed, not yet committed
  const other = await browser.newPage();
  try {
    await other.goto(url);
    await until(other, "the second page's settings", () => window.live.settings != null);
    for (const mode of ["average", "write"]) {
      await other.selectOption("select[name=mode0]", mode);
      await until(page, `trace 1 in ${mode} on the first page`, (m) => window.live.settings.traces[0].mode === m, mode);
      assert.equal(await page.inputValue(field), "123", "the field being typed in is left alone");
    }
  } finally {
    await other.close();
  }
  await page.fill(field, kept);
  await page.dispatchEvent(field, "change");
  await until(page, "the zero-span offset committed", (n) => window.live.replies.at(-1)?.ok, kept);
}

// Measures with the zero-span panel at its densest (10 µs points) and a trigger, as well.
async function measure(page, seconds) {
  await until(page, "frames", () => window.live.frames.trace > 10);
  await page.selectOption("#zero-span-form select[name=point_ms]", "0.01");
  await page.check("#zero-span-form input[name=on]");
  await page.selectOption("#trigger-form select[name=kind]", "video");
  await until(page, "zero span", () => window.live.zeroSpan.window(2).length > 100000);
  const sample = () => page.evaluate(() => ({ paints: window.live.paints, frames: window.live.frames.trace, at: performance.now() }));
  const a = await sample();
  await page.waitForTimeout(seconds * 1000);
  const b = await sample();
  const s = (b.at - a.at) / 1000;
  const latency = await page.evaluate(() => window.live.latencyMs);
  const stats = await page.evaluate(() => window.live.stats);
  console.log(JSON.stringify({ seconds: s, paints_per_s: (b.paints - a.paints) / s, trace_frames_per_s: (b.frames - a.frames) / s,
                               publications_per_s: stats.publications_per_s, page_latency_median_ms: latency,
                               server_forward_median_ms: stats.forward_ms, paint_ms: await page.evaluate(() => window.live.paintMs), send_delay_median_ms: await page.evaluate(() => [...window.live.sendDelays].sort((a, b) => a - b)[window.live.sendDelays.length >> 1]), display_points: stats.display_points, input_sps: stats.input_sps, dropped_transfers: stats.dropped_transfers, gap_publications: stats.gap_publications }));
}

const { child, url } = await startViewer(measuring ? ["--points", "4096", ...process.argv.slice(4)] : []);
const errors = [];
let browser = null;
try {
  browser = await launch();
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  if (measuring) {
    await measure(page, Number(process.argv[3] ?? 10));
  } else {
    await check(page);
    mkdirSync(OUTPUT, { recursive: true });
    await page.screenshot({ path: join(OUTPUT, "live.png") });
    console.log(`screenshot: ${join(OUTPUT, "live.png")}`);
    await checkTyping(browser, page, url);
  }
  assert.deepEqual(errors, [], "the page logs no errors");
} finally {
  await browser?.close();
  child.kill("SIGINT");
}
