// Reads the pages run.sh made in Debian's Chromium, driven by puppeteer-core, as their readers
// do: axe-core on the demo and the hostile names, with and without JavaScript, light and dark;
// no sideways scrolling and nothing out of its card at 320 to 1920 px; names that cannot move
// the text beside them or paint over the rows above; one label for every empty name; the run's
// time in the reader's zone, the stale note, and a page left open that takes the next run's page;
// print; lists a screen reader follows and a copy reads; digits grouped one way in other locales;
// a total that is not a number; sizes a name cannot forge; the trend of a year's history at 320
// and 1280 px, light and dark. Usage: check_page.cjs WORK.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { createRequire } = require("node:module");

const requireDep = createRequire(path.join(process.env.DEPS, "package.json"));
const puppeteer = requireDep("puppeteer-core");
const szAxe = fs.readFileSync(requireDep.resolve("axe-core/axe.min.js"), "utf8");

const work = process.argv[2];
const tMadeMs = Number(process.env.MADE_AT) * 1000;
const kMinuteMs = 60 * 1000;
const kWidths = [320, 375, 768, 1280, 1920];
const kIso = new Date(tMadeMs).toISOString().replace(/\.000Z$/, "Z");

let nFailures = 0;
function Fail(szWhat, details = []) {
  nFailures++;
  console.log(`FAIL: ${szWhat}`);
  for (const szLine of details.slice(0, 8)) console.log(`    ${szLine}`);
}
function Expect(bOk, szWhat, details) {
  if (!bOk) Fail(szWhat, details);
}

// The pages over http on the loopback, with no Last-Modified (as a CGI or some proxies send
// them). /wall/stats.html is whichever run of the page left open is the newest so far.
let nWallRun = 0;
const server = http.createServer((request, response) => {
  const szPath = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
  const szFile = szPath === "/wall/stats.html" ? `wall-${nWallRun}/stats.html` : szPath.slice(1);
  const szFull = path.join(work, szFile);
  if (!szFull.startsWith(work + path.sep) || !fs.existsSync(szFull)) {
    response.writeHead(404).end();
    return;
  }
  // A reader without JavaScript: the page's script never runs, while the test's own still can
  // (a browser with JavaScript off would run neither, axe-core included).
  const headers = { "Content-Type": "text/html", "Cache-Control": "no-cache" };
  if (request.url.endsWith("?no-script")) headers["Content-Security-Policy"] = "script-src 'none'";
  response.writeHead(200, headers);
  response.end(fs.readFileSync(szFull));
});
let szOrigin = "";

// A clock the test moves: Date and the intervals, from tStart on. Runs in the page.
function InstallClock(tStart) {
  const RealDate = Date;
  const RealSetTimeout = setTimeout;
  // The clock runs on from tStart as real time does (axe-core waits on it), moved on by AdvanceClock.
  const nOffsetMs = tStart - RealDate.now();
  let nMovedMs = 0;
  const Now = () => RealDate.now() + nOffsetMs + nMovedMs;
  class ClockDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(Now());
      else super(...args);
    }
    static now() {
      return Now();
    }
  }
  window.Date = ClockDate;
  const timers = new Map();
  let nNext = 1;
  const Add = (fn, nMs, bRepeat, args) => {
    const nId = nNext++;
    const nEvery = Math.max(1, Number(nMs) || 0);
    timers.set(nId, { fn: () => fn(...args), tAt: Now() + (Number(nMs) || 0), nEvery: bRepeat ? nEvery : 0 });
    return nId;
  };
  // Intervals only: a timeout stays real, for axe-core's own.
  window.setInterval = (fn, nMs, ...args) => Add(fn, nMs, true, args);
  window.clearInterval = (nId) => timers.delete(nId);
  window.AdvanceClock = async (nMs) => {
    const tEnd = Now() + nMs;
    for (;;) {
      let next = null;
      for (const [nId, timer] of timers) if (timer.tAt <= tEnd && (!next || timer.tAt < next.timer.tAt)) next = { nId, timer };
      if (!next) break;
      nMovedMs += Math.max(0, next.timer.tAt - Now());
      if (next.timer.nEvery) next.timer.tAt += next.timer.nEvery;
      else timers.delete(next.nId);
      next.timer.fn();
      await new Promise((resolve) => RealSetTimeout(resolve, 0));
    }
    nMovedMs += Math.max(0, tEnd - Now());
  };
}

let browser;
// Opens a page as one kind of reader sees it.
async function Open(szPage, o = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: o.nWidth || 1280, height: 900 });
  await page.emulateTimezone(o.szZone || "UTC");
  const cdp = await page.createCDPSession();
  // Media type and features in one call: each call sets both.
  await cdp.send("Emulation.setEmulatedMedia", {
    media: o.szMedia || "screen",
    features: [
      { name: "prefers-color-scheme", value: o.szScheme || "light" },
      { name: "forced-colors", value: o.bForced ? "active" : "none" },
    ],
  });
  await cdp.send("Emulation.setLocaleOverride", { locale: o.szLocale || "en-US" });
  if (o.bScript !== false) await page.evaluateOnNewDocument(InstallClock, o.tNow === undefined ? tMadeMs + 2 * kMinuteMs : o.tNow);
  await page.goto(`${szOrigin}/${szPage}${o.bScript === false ? "?no-script" : ""}`, { waitUntil: "load" });
  return page;
}
function Describe(o) {
  return [o.nWidth ? `${o.nWidth} px` : "", o.bScript === false ? "no JavaScript" : "", o.szScheme || "", o.szMedia || "",
    o.bForced ? "forced colours" : "", o.szLocale || ""]
    .filter(Boolean).join(", ");
}

// axe-core, every rule. Without JavaScript an empty name's label is the style's generated text,
// which Chromium names the link with but axe-core does not read: there the link's name is taken
// from Chromium's own accessibility tree instead of axe-core's link-name rule.
async function CheckAxe(szPage, o) {
  const page = await Open(szPage, o);
  await page.evaluate(szAxe);
  const bScript = o.bScript !== false;
  const violations = await page.evaluate(async (bLinkName) =>
    (await window.axe.run(document, { resultTypes: ["violations"], rules: { "link-name": { enabled: bLinkName } } })).violations.map((v) =>
      `${v.id}: ${v.nodes.length} (${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join("; ")})`), bScript);
  if (!bScript) {
    const nameless = [];
    (function Walk(node) {
      if (node.role === "link" && !(node.name || "").trim()) nameless.push("a link without a name");
      for (const child of node.children || []) Walk(child);
    })(await page.accessibility.snapshot({ interestingOnly: false }));
    violations.push(...nameless);
  }
  Expect(violations.length === 0, `axe on ${szPage} (${Describe(o)}): ${violations.length} violations`, violations);
  await page.close();
}

// No sideways scrolling, and no text outside the card that holds it.
async function CheckReflow(szPage, o) {
  const page = await Open(szPage, o);
  const found = await page.evaluate(() => {
    const out = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) out.push(`the page is ${root.scrollWidth} px wide in ${root.clientWidth}`);
    for (const card of document.querySelectorAll(".figure, section")) {
      const box = card.getBoundingClientRect();
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const nOut = Math.max(0, ...[...range.getClientRects()].map((r) => Math.max(r.right - box.right, box.left - r.left)));
        if (nOut > 1) out.push(`"${node.textContent.trim().slice(0, 30)}" is ${Math.round(nOut)} px outside its card`);
      }
    }
    return out;
  });
  Expect(found.length === 0, `${szPage} does not fit at ${Describe(o)}`, found);
  await page.close();
}

// Text after a name keeps its order whatever the name holds (a right-to-left override): the
// first character of each size and share stands left of its last. And a name's marks paint
// nothing over the rows above: the card above the name looks the same with the name hidden.
async function CheckIsolation(szPage, o) {
  const page = await Open(szPage, o);
  const reversed = await page.evaluate(() => {
    const out = [];
    const Ordered = (node, iFirst, iLast) => {
      const At = (i) => {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        return range.getBoundingClientRect();
      };
      const first = At(iFirst);
      const last = At(iLast);
      return Math.abs(first.top - last.top) > first.height / 2 || first.left < last.left;
    };
    for (const link of document.querySelectorAll(".ranking a")) {
      const texts = [];
      const item = link.closest("li");
      if (item) for (const e of item.querySelectorAll(".size, .share")) texts.push(e.firstChild);
      else if (link.nextSibling) texts.push(link.nextSibling);
      for (const node of texts) {
        const szText = node.textContent;
        const iFirst = szText.indexOf("(") >= 0 ? szText.indexOf("(") : szText.search(/\S/);
        const iLast = szText.trimEnd().length - 1;
        if (iLast > iFirst && !Ordered(node, iFirst, iLast)) out.push(`after "${link.textContent}": "${szText.trim()}" reads reversed`);
      }
    }
    return out;
  });
  Expect(reversed.length === 0, `a name moves the text beside it on ${szPage} (${Describe(o)})`, reversed);

  const box = await page.evaluate(() => {
    const link = [...document.querySelectorAll(".ranking a")].find((a) => /\p{M}{10}/u.test(a.textContent));
    if (!link) return null;
    link.id = "marks";
    const card = link.closest("section").getBoundingClientRect();
    const line = (link.closest("li") || link).getBoundingClientRect();
    return { x: card.left, y: card.top, width: card.width, height: Math.max(1, line.top - card.top - 1) };
  });
  if (box) {
    const shown = await page.screenshot({ clip: box });
    await page.evaluate(() => (document.getElementById("marks").style.visibility = "hidden"));
    const hidden = await page.screenshot({ clip: box });
    Expect(Buffer.compare(shown, hidden) === 0, `a name's combining marks paint over the rows above it on ${szPage} (${Describe(o)})`);
  } else {
    Fail(`no name of combining marks on ${szPage}`);
  }
  await page.close();
}

// Every nameless machine has a visible label, the same one.
async function CheckEmptyNames(o) {
  const page = await Open("hostile/stats.html", o);
  const labels = await page.evaluate(() =>
    [...document.querySelectorAll(".ranking a")].filter((a) => a.getAttribute("href") === "file:\\\\nameless-1.corp.example").map((a) =>
      (a.innerText.trim() || getComputedStyle(a, "::before").content.replace(/^"(.*)"$/, "$1")).trim()));
  Expect(labels.length > 1 && labels.every((s) => s !== "" && s !== "none" && s === labels[0]),
    `nameless machines have no label, or not one label (${Describe(o)}): ${JSON.stringify(labels)}`);
  await page.close();
}

async function ReadTime(page) {
  return page.evaluate(() => ({
    szUpdated: (document.getElementById("updated") || {}).innerText || "",
    szStale: (() => {
      const stale = document.getElementById("stale");
      return stale && !stale.hidden ? stale.innerText : "";
    })(),
    szMade: (document.getElementById("made") || { getAttribute: () => "" }).getAttribute("datetime"),
  }));
}

// The run's time, in the reader's zone, and whether the page says it is stale, for readers
// whose clocks stand at various times after the run; without JavaScript the UTC time as written.
async function CheckTime() {
  const cases = [
    { nAfterMs: -4 * kMinuteMs, bStale: false },
    { nAfterMs: 2 * kMinuteMs, bStale: false },
    { nAfterMs: 63 * kMinuteMs, bStale: false },
    { nAfterMs: 70 * kMinuteMs, bStale: true },
    { nAfterMs: 3 * 60 * kMinuteMs, bStale: true },
  ];
  for (const c of cases) {
    const page = await Open("demo/stats.html", { tNow: tMadeMs + c.nAfterMs, szZone: "Asia/Tokyo" });
    const seen = await ReadTime(page);
    // 11:58 UTC is 8:58 PM in Tokyo.
    Expect(/^Updated December 25, 2026 at 8:58\sPM$/.test(seen.szUpdated),
      `the page made at ${kIso}, read in Tokyo, says "${seen.szUpdated}"`);
    Expect(Boolean(seen.szStale) === c.bStale,
      `a page ${c.nAfterMs / kMinuteMs} minutes old ${c.bStale ? "has no stale note" : "says it is stale"}: "${seen.szStale}"`);
    await page.close();
  }
  const page = await Open("demo/stats.html", { bScript: false });
  const szHeader = await page.evaluate(() => document.querySelector("header").innerText);
  Expect(szHeader.includes(`Updated ${kIso}`), `without JavaScript the header does not say "Updated ${kIso}"`, [szHeader]);
  await page.close();
}

// A page left open over a run every 15 minutes shows each run's page in place (no reload, so
// no flash) and never says it is stale; over a server whose page stays old, it says so.
async function CheckLeftOpen() {
  nWallRun = 0;
  const page = await Open("wall/stats.html", { tNow: tMadeMs + kMinuteMs });
  await page.evaluate(() => (window.bNotReloaded = true));
  let nNavigations = 0;
  page.on("framenavigated", () => nNavigations++);
  for (let nRun = 1; nRun <= 6; nRun++) {
    nWallRun = nRun;
    await page.evaluate((nMs) => window.AdvanceClock(nMs), 15 * kMinuteMs);
    await page.waitForNetworkIdle({ idleTime: 150 });
  }
  const seen = await ReadTime(page);
  const szLast = new Date(tMadeMs + 90 * 60 * 1000).toISOString().replace(/\.000Z$/, "Z");
  Expect(seen.szMade === szLast, `a page left open 91 minutes shows the run of ${seen.szMade}, not the newest, ${szLast}`);
  Expect(seen.szStale === "", `a page left open while runs succeed says it is stale: "${seen.szStale}"`);
  Expect(nNavigations === 0 && (await page.evaluate(() => window.bNotReloaded === true)),
    "a page left open reloads itself (a flash) rather than taking the new page in place");
  nWallRun = 0;
  await page.evaluate((nMs) => window.AdvanceClock(nMs), 75 * kMinuteMs);
  await page.waitForNetworkIdle({ idleTime: 150 });
  const stale = await ReadTime(page);
  Expect(stale.szStale !== "", "a page left open over a server whose page stopped at one run never says it is stale");
  await page.close();

  // From disk, which a script cannot read, the page is reloaded once a run is due, and not before.
  const local = await browser.newPage();
  await local.evaluateOnNewDocument(InstallClock, tMadeMs + 10 * kMinuteMs);
  await local.goto(`file://${work}/wall-0/stats.html`, { waitUntil: "load" });
  let nReloads = 0;
  local.on("framenavigated", () => nReloads++);
  await local.evaluate((nMs) => window.AdvanceClock(nMs), 4 * kMinuteMs);
  const nEarly = nReloads;
  await Promise.all([local.waitForNavigation({ timeout: 10000 }).catch(() => null),
    local.evaluate((nMs) => window.AdvanceClock(nMs), 4 * kMinuteMs).catch(() => null)]);
  Expect(nEarly === 0 && nReloads > 0, `a page opened from disk reloaded ${nEarly} times before a run was due, ${nReloads} in all`);
  await local.close();
}

// Dark: a dark page, with every text at 4.5:1 or more against what is behind it (axe does not
// judge text on a gradient or a bar; this does). Print: dark text on the printer's white, cards
// whole on a page, bars drawn without backgrounds, as they are in forced colours too.
function Contrasts() {
  const Rgb = (szColour) => (szColour.match(/[\d.]+/g) || []).slice(0, 4).map(Number);
  const Luminance = ([r, g, b]) => {
    const Linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * Linear(r) + 0.7152 * Linear(g) + 0.0722 * Linear(b);
  };
  const Contrast = (a, b) => {
    const [hi, lo] = [Luminance(a), Luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // On paper, the printer's white where backgrounds are left out, and the page's where they are not.
  const bPrint = matchMedia("print").matches;
  const Behind = (element) => {
    const found = bPrint ? [[255, 255, 255]] : [];
    const item = element.closest("li");
    const bar = item && item.querySelector(".bar");
    const Drawn = (colour) => colour.length < 4 || colour[3] > 0;
    if (bar && Drawn(Rgb(getComputedStyle(bar).backgroundColor))) found.push(Rgb(getComputedStyle(bar).backgroundColor));
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const stops = style.backgroundImage.match(/rgba?\([^)]*\)/g);
      if (stops) return found.concat(stops.map(Rgb));
      const colour = Rgb(style.backgroundColor);
      if (Drawn(colour)) return found.concat([colour]);
    }
    return found.concat([[255, 255, 255]]);
  };
  const low = [];
  for (const e of document.body.querySelectorAll("*")) {
    const bText = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
    if (!bText || e.getClientRects().length === 0) continue;
    const fMin = Math.min(...Behind(e).map((bg) => Contrast(Rgb(getComputedStyle(e).color), bg)));
    if (fMin < 4.5) low.push(`${e.tagName.toLowerCase()}${e.id ? "#" + e.id : ""}.${e.className} "${e.textContent.trim().slice(0, 20)}" ${fMin.toFixed(2)}:1`);
  }
  return { low, fPaper: Luminance(Rgb(getComputedStyle(document.body).backgroundColor)) };
}
async function CheckSchemes() {
  for (const szPage of ["demo/stats.html", "hostile/stats.html"]) {
    for (const o of [{ szScheme: "light" }, { szScheme: "dark" }, { szMedia: "print" }, { szMedia: "print", szScheme: "dark" }, { bForced: true }]) {
      const page = await Open(szPage, o);
      if (!o.bForced) {
        const seen = await page.evaluate(Contrasts);
        Expect(seen.low.length === 0, `text below 4.5:1 on ${szPage} (${Describe(o)})`, seen.low);
        if (o.szScheme === "dark" && !o.szMedia) Expect(seen.fPaper < 0.05, `no dark scheme on ${szPage}: the page's luminance is ${seen.fPaper.toFixed(2)}`);
      }
      if (o.szMedia === "print" || o.bForced) {
        const print = await page.evaluate(() => ({
          split: [...document.querySelectorAll(".figure, section")].filter((e) => getComputedStyle(e).breakInside !== "avoid").map((e) => e.className || e.tagName),
          bars: [...document.querySelectorAll(".ranking .bar")].map((bar) => {
            const style = getComputedStyle(bar);
            return parseFloat(style.borderBottomWidth) >= 2 && style.borderBottomStyle !== "none" && !/rgba\(.*, 0\)/.test(style.borderBottomColor);
          }),
        }));
        Expect(print.split.length === 0, `cards that may split across printed pages on ${szPage}`, print.split);
        Expect(print.bars.length > 0 && print.bars.every(Boolean),
          `bars are backgrounds only on ${szPage} (${Describe(o)}): ${print.bars.filter((b) => !b).length} of ${print.bars.length}`);
      }
      await page.close();
    }
  }
}

// The trend of a year's history: drawn (a line of each series, dated ends, its words in <title>,
// <desc> and the caption), as wide as its card at 320 and 1280 px, its lines in the scheme's
// colours at 3:1 or more on the card, in light and dark.
async function CheckTrend() {
  const seen = {};
  for (const nWidth of [320, 1280]) {
    for (const szScheme of ["light", "dark"]) {
      const o = { nWidth, szScheme };
      const page = await Open("year/stats.html", o);
      const trend = await page.evaluate(() => {
        const svg = document.querySelector("section.history svg.trend-chart");
        if (!svg) return null;
        const Rgb = (szColour) => (szColour.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
        const Luminance = ([r, g, b]) => {
          const Linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
          return 0.2126 * Linear(r) + 0.7152 * Linear(g) + 0.0722 * Linear(b);
        };
        const Contrast = (a, b) => {
          const [hi, lo] = [Luminance(a), Luminance(b)].sort((x, y) => y - x);
          return (hi + 0.05) / (lo + 0.05);
        };
        const card = Rgb(getComputedStyle(svg.closest("section")).backgroundColor);
        const box = svg.getBoundingClientRect();
        const cardBox = svg.closest("section").getBoundingClientRect();
        const Line = (szClass) => {
          const line = svg.querySelector(`path.${szClass}`);
          return line && { nPoints: (line.getAttribute("d").match(/[ML]/g) || []).length,
            szStroke: getComputedStyle(line).stroke, fContrast: Contrast(Rgb(getComputedStyle(line).stroke), card) };
        };
        return {
          nWidth: box.width, nHeight: box.height, bInCard: box.left >= cardBox.left && box.right <= cardBox.right,
          nScroll: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          szTitle: (svg.querySelector("title") || {}).textContent || "",
          szDesc: (svg.querySelector("desc") || {}).textContent || "",
          szCaption: (document.querySelector("section.history figcaption") || {}).textContent || "",
          dates: [...svg.querySelectorAll("text")].map((t) => t.textContent).filter((t) => /^\d{4}-\d{2}-\d{2}$/.test(t)),
          scripts: svg.querySelectorAll("script, foreignObject, image, use").length,
          gigabytes: Line("trend-gigabytes"), machines: Line("trend-machines"),
        };
      });
      const szWhat = `the trend at ${Describe(o)}`;
      if (!trend) {
        Fail(`${szWhat}: no trend under the headline figures`);
        await page.close();
        continue;
      }
      Expect(trend.nWidth > 0.8 * Math.min(nWidth, 896) - 64 && trend.nHeight > 0 && trend.bInCard && trend.nScroll <= 0,
        `${szWhat}: ${Math.round(trend.nWidth)} by ${Math.round(trend.nHeight)} px, in its card ${trend.bInCard}, ${trend.nScroll} px of sideways scrolling`);
      Expect(/2025-12-25 to 2026-12-25/.test(trend.szTitle) && /latest, 44 machines shared 28428\.38 GB/.test(trend.szDesc) &&
        trend.szCaption === trend.szDesc, `${szWhat}: its words`, [trend.szTitle, trend.szDesc, trend.szCaption]);
      Expect(trend.dates.join(" ") === "2025-12-25 2026-12-25", `${szWhat}: dated ends ${trend.dates.join(" ")}`);
      Expect(trend.scripts === 0, `${szWhat}: ${trend.scripts} scripts or outside resources`);
      for (const szLine of ["gigabytes", "machines"]) {
        const line = trend[szLine];
        Expect(line && line.nPoints >= 10 && line.fContrast >= 3, `${szWhat}: the ${szLine} line`,
          [line ? `${line.nPoints} points, ${line.szStroke}, ${line.fContrast.toFixed(2)}:1 on the card` : "none"]);
        if (line) (seen[`${szLine} ${szScheme}`] ||= new Set()).add(line.szStroke);
      }
      await page.close();
    }
  }
  for (const szLine of ["gigabytes", "machines"]) {
    const light = [...(seen[`${szLine} light`] || [])].join();
    Expect(light !== [...(seen[`${szLine} dark`] || [])].join(), `the trend's ${szLine} line has the same colour light and dark: ${light}`);
  }
}

// Each ranking an ordered list, each item reading rank, name, size, share, path with spaces in
// a copy; the overall heading named by its text.
async function CheckLists() {
  const page = await Open("demo/stats.html");
  const seen = await page.evaluate(() => {
    const out = [];
    for (const ranking of document.querySelectorAll(".ranking")) {
      if (ranking.tagName !== "OL") out.push(`a ranking is a ${ranking.tagName}, not an ordered list`);
      const items = ranking.querySelectorAll(":scope > li");
      if (items.length !== ranking.querySelectorAll("a").length) out.push(`${ranking.querySelectorAll("a").length} links in ${items.length} items`);
      const bOverall = Boolean(ranking.closest(".overall"));
      for (const item of items) {
        const selection = getSelection();
        selection.selectAllChildren(item);
        const szCopy = selection.toString().replace(/\s+/g, " ").trim();
        const reRead = bOverall ? /^\d+\. \S.* \([\d,.]+ GB\) [\d.]+% of all \\\\\S+$/ : /^\d+\. \S.* \([\d,.]+ GB\) \\\\\S+$/;
        if (!reRead.test(szCopy)) out.push(`an item copies as "${szCopy}"`);
      }
    }
    getSelection().removeAllRanges();
    return out;
  });
  Expect(seen.length === 0, "the rankings are not lists that read rank, name, size, share, path", seen);
  const tree = await page.accessibility.snapshot({ interestingOnly: false });
  const headings = [];
  const lists = [];
  (function Walk(node) {
    if (node.role === "heading") headings.push(node.name);
    if (node.role === "list") lists.push((node.children || []).filter((c) => c.role === "listitem").length);
    for (const child of node.children || []) Walk(child);
  })(tree);
  // Its text as shown and as written are one, and name it.
  const texts = await page.evaluate(() => [...new Set(["innerText", "textContent"].map((szWay) => document.querySelector(".overall h2")[szWay].replace(/\s+/g, " ").trim()))]);
  Expect(texts.length === 1 && headings.includes(texts[0]), `the overall heading's name is not its text ${JSON.stringify(texts)}`, headings);
  Expect(lists.length === 7 && lists.every((n) => n > 0), `a screen reader finds ${lists.length} lists of items, not 7`, lists.map(String));
  await page.close();
}

// Digits grouped one way, in Latin digits, for every number on the page, in locales that write
// them otherwise.
async function CheckNumbers() {
  for (const szLocale of ["de-DE", "ar-EG", "fr-FR", "en-US"]) {
    const page = await Open("demo/stats.html", { szLocale });
    // The figures, then each ranked machine's size, the last "(N GB)" of its line, and its share.
    const seen = await page.evaluate(() => ({
      szBody: document.body.innerText,
      numbers: [...document.querySelectorAll(".figure .value")].map((e) => e.textContent.replace(/GB/, "").trim()).concat(
        ...[...document.querySelectorAll(".ranking a")].map((a) => {
          const szLine = (a.closest("li, .entry") || a.parentElement).innerText;
          const sizes = [...szLine.matchAll(/\(([^()]*) GB\)/g)].map((m) => m[1].trim());
          const shares = [...szLine.matchAll(/([^\s()]+)\s?[\u0025\u066a]/g)].map((m) => m[1].replace(/[\u061c\u200e\u200f]/g, ""));
          return sizes.slice(-1).concat(shares);
        })),
    }));
    const nonLatin = seen.szBody.match(/[\u0660-\u0669\u06f0-\u06f9]/g) || [];
    Expect(nonLatin.length === 0, `${szLocale}: ${nonLatin.length} digits that are not Latin`);
    const [szFiles, szGb] = seen.numbers.slice(1, 3);
    const szGroup = (/^\d{1,3}(\D+)\d{3}/.exec(szFiles) || [])[1];
    const szDecimal = (/(\D+)\d{2}$/.exec(szGb) || [])[1];
    const Escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const reNumber = szGroup && szDecimal ? new RegExp(`^\\d{1,3}(${Escape(szGroup)}\\d{3})*(${Escape(szDecimal)}\\d+)?$`) : /^$/;
    const odd = seen.numbers.filter((s) => !reNumber.test(s));
    Expect(odd.length === 0 && seen.numbers.length > 3, `${szLocale}: numbers not grouped as "${szFiles}" and "${szGb}" are`, odd);
    await page.close();
  }
}

// A total that is not a number is not known, with a reason; the bars still show, by rank where
// a size is not a number. A name holding " (N GB)" sets neither its share nor its bar.
async function CheckNotANumber() {
  const page = await Open("not-a-number/stats.html");
  const seen = await page.evaluate(() => ({
    szTotal: document.querySelector(".figure:nth-child(3)").innerText,
    szBody: document.body.innerText,
    bars: [...document.querySelectorAll(".ranking")].map((r) => [...r.querySelectorAll(".bar")].map((b) => b.getBoundingClientRect().width)),
  }));
  Expect(/not known/.test(seen.szTotal) && seen.szTotal.split("\n").length >= 3, `a total that is not a number reads "${seen.szTotal}"`);
  Expect(!/\bnan\b|NaN|inf\b|Infinity/i.test(seen.szBody.replace(/not known/g, "")) || !/NaN|Infinity/.test(seen.szBody),
    "the page shows NaN or Infinity");
  const shown = seen.bars.filter((widths) => widths.length > 0);
  Expect(shown.length >= 2 && shown.every((w) => w.every((x, i) => x > 0 && (i === 0 || x <= w[i - 1]))),
    "bars do not show by rank where sizes are not numbers", shown.map((w) => w.map(Math.round).join(" ")));
  await page.close();

  const hostile = await Open("hostile/stats.html");
  const szPage = fs.readFileSync(path.join(work, "hostile/stats.html"), "utf8");
  const fTotal = Number(/data-total-gb="([\d.]+)"/.exec(szPage)[1]);
  const lines = [...szPage.matchAll(/\d+\. <A HREF="[^"]*">(.*)<\/A> \(([\d.]+) GB\)<BR>$/gm)].slice(0, 10);
  const fFirst = Number(lines[0][2]);
  const entries = await hostile.evaluate(() =>
    [...document.querySelectorAll(".overall .ranking li, .overall .ranking .entry")].map((li) => ({
      szName: li.querySelector("a").textContent,
      szShare: (li.querySelector(".share") || {}).textContent || "",
      fBar: li.querySelector(".bar").getBoundingClientRect().width / li.getBoundingClientRect().width,
    })));
  for (const [i, line] of lines.entries()) {
    if (!/\(\d+(\.\d+)? GB\)/.test(line[1])) continue;
    const fSize = Number(line[2]);
    const szShare = `${(Math.round((fSize / fTotal) * 1000) / 10).toFixed(1)}\u0025 of all`;
    Expect(entries[i] && entries[i].szShare === szShare && Math.abs(entries[i].fBar - fSize / fFirst) < 0.01,
      `"${line[1]}" forges its size: share "${entries[i] && entries[i].szShare}" (${szShare}), bar ${entries[i] && entries[i].fBar.toFixed(2)} (${(fSize / fFirst).toFixed(2)})`);
  }
  await hostile.close();
}

// The demo's overall top ten as a reader sees it: the link text (markup shown as text, the
// Windows code page's é), where it goes, and the \\host path beside it.
async function CheckDemoNames() {
  const page = await Open("demo/stats.html");
  const seen = await page.evaluate(() =>
    [...document.querySelectorAll(".overall .ranking a")].map((a) =>
      `${a.textContent} | ${a.href} | elements inside: ${a.children.length} | path: ${a.closest("li, .entry")?.querySelector(".unc")?.textContent}`));
  const expected = fs.readFileSync(path.join(__dirname, "expected-overall.txt"), "utf8").trimEnd().split("\n");
  Expect(JSON.stringify(seen) === JSON.stringify(expected), "the demo's overall top ten reads otherwise", seen);
  await page.close();
}

async function TakeScreenshots(szDir) {
  fs.mkdirSync(szDir, { recursive: true });
  const Shot = async (szPage, szFile, o, nHeight) => {
    const page = await Open(szPage, o);
    if (nHeight) await page.setViewport({ width: o.nWidth, height: nHeight, deviceScaleFactor: o.nScale || 1 });
    await page.screenshot({ path: path.join(szDir, szFile), fullPage: !nHeight });
    await page.close();
  };
  // The README's: the sample network after a year of runs, its trend drawn.
  await Shot("year/stats.html", "stats-page.png", { nWidth: 1280 }, 1500);
  await Shot("year/stats.html", "stats-page-phone.png", { nWidth: 390, nScale: 2 }, 1400);
  for (const szPage of ["demo", "hostile", "year"]) {
    for (const nWidth of [320, 1280]) {
      await Shot(`${szPage}/stats.html`, `${szPage}-${nWidth}.png`, { nWidth });
      await Shot(`${szPage}/stats.html`, `${szPage}-${nWidth}-dark.png`, { nWidth, szScheme: "dark" });
      await Shot(`${szPage}/stats.html`, `${szPage}-${nWidth}-no-script.png`, { nWidth, bScript: false });
    }
    const page = await Open(`${szPage}/stats.html`, { szMedia: "print" });
    await page.pdf({ path: path.join(szDir, `${szPage}-print.pdf`), format: "A4" });
    await page.close();
  }
}

async function Main() {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  szOrigin = `http://127.0.0.1:${server.address().port}`;
  // Chromium's sandbox will not start as root; the page's readers are not root.
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM, headless: true, protocolTimeout: 60000, args: [...args, "--lang=en-US"] });
  try {
    if (process.env.SCREENSHOTS) {
      await TakeScreenshots(process.env.SCREENSHOTS);
      return;
    }
    for (const szPage of ["demo/stats.html", "hostile/stats.html", "year/stats.html"]) {
      for (const bScript of [true, false]) {
        for (const szScheme of ["light", "dark"]) await CheckAxe(szPage, { bScript, szScheme });
        await CheckAxe(szPage, { bScript, nWidth: 320 });
        for (const nWidth of kWidths) await CheckReflow(szPage, { bScript, nWidth });
      }
    }
    for (const bScript of [true, false]) {
      for (const nWidth of [320, 1280]) await CheckIsolation("hostile/stats.html", { bScript, nWidth });
      await CheckEmptyNames({ bScript });
    }
    await CheckDemoNames();
    await CheckTime();
    await CheckLeftOpen();
    await CheckSchemes();
    await CheckTrend();
    await CheckLists();
    await CheckNumbers();
    await CheckNotANumber();
  } finally {
    await browser.close();
    server.close();
  }
}
Main().then(
  () => {
    if (nFailures > 0) process.exit(1);
    if (!process.env.SCREENSHOTS) console.log("passed: the pages read as expected in Chromium");
  },
  (error) => {
    console.log(`FAIL: ${error.stack || error}`);
    process.exit(1);
  });
