// The trend page of ordella-view serve. Asks the server for the tags of the
// range and for the points of the chosen tags, reduced to the chart's width;
// draws them with dygraphs, one chart with a scale per tag or a pane per tag.
// Every name from the records is shown as text (textContent), never as HTML:
// the charts get neutral series labels and the readout below names the tags.
'use strict';

const kPalette = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf',
                  '#bcbd22', '#7f7f7f'];

const kOverlapSeconds = 5;
const kLane = 10;  // of the single chart's 0..100, for a boolean or a string

const state = {
  tags: [],         // the chosen tag names, in order
  span: 3600,       // seconds of a range that ends now; 0 for a fixed range
  from: 0, to: 0,   // the range shown (seconds since 1970)
  layout: 'axes',
  live: false,
  known: [],        // the tags of the range, from the server
  series: [],       // per chosen tag: {tag, type, points: [[t, v], ...]}
  columnSeconds: 1,
  charts: [],
  requests: [],     // the URLs asked, newest last (the tests read them)
  errors: [],
};
window.ordella = state;

const $ = (id) => document.getElementById(id);

function now() { return Math.floor(Date.now() / 1000); }

function setStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.className = isError ? 'error' : '';
  if (isError) state.errors.push(text);
}

async function getJson(path, params) {
  const q = new URLSearchParams();
  for (const [k, v] of params) q.append(k, String(v));
  const url = path + '?' + q.toString();
  state.requests.push(url);
  if (state.requests.length > 200) state.requests.shift();
  const res = await fetch(url, {credentials: 'same-origin', cache: 'no-store'});
  const body = await res.json().catch(() => ({error: 'the server answered ' + res.status}));
  if (!res.ok || body.error) throw new Error(body.error || ('the server answered ' + res.status));
  return body;
}

// ---- the URL that reopens this view ----

function readUrl() {
  const q = new URLSearchParams(location.search);
  state.tags = q.getAll('tag');
  if (q.has('from') && q.has('to')) {
    state.span = 0;
    state.from = parseInt(q.get('from'), 10) || 0;
    state.to = parseInt(q.get('to'), 10) || 0;
  } else if (q.has('span')) {
    state.span = Math.max(60, parseInt(q.get('span'), 10) || 3600);
  }
  if (q.get('layout') === 'panes') state.layout = 'panes';
  state.live = q.get('live') === '1';
}

function viewUrl() {
  const q = new URLSearchParams();
  for (const t of state.tags) q.append('tag', t);
  if (state.span) q.set('span', state.span);
  else { q.set('from', state.from); q.set('to', state.to); }
  q.set('layout', state.layout);
  if (state.live) q.set('live', '1');
  return location.pathname + '?' + q.toString();
}

function showUrl() {
  const url = viewUrl();
  // The token stays in the cookie, out of the address bar and the link.
  history.replaceState(null, '', url);
  $('link').href = url;
}

// ---- controls ----

function toLocalInput(t) {
  const d = new Date(t * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + 'T' + p(d.getHours()) + ':' +
      p(d.getMinutes()) + ':' + p(d.getSeconds());
}

function fromLocalInput(text) {
  const t = new Date(text).getTime();
  return isNaN(t) ? null : Math.floor(t / 1000);
}

function syncControls() {
  const sel = $('range');
  const fixed = state.span === 0 || ![...sel.options].some((o) => o.value === String(state.span));
  sel.value = fixed ? 'custom' : String(state.span);
  $('custom').hidden = !fixed;
  $('from').value = toLocalInput(state.from);
  $('to').value = toLocalInput(state.to);
  $('layout').value = state.layout;
  $('live').checked = state.live;
  $('live').disabled = state.span === 0;
}

function renderTagList() {
  const list = $('taglist');
  const needle = $('search').value.trim().toLowerCase();
  list.textContent = '';
  const names = new Map();
  for (const k of state.known) if (!names.has(k.tag)) names.set(k.tag, k);
  for (const t of state.tags) if (!names.has(t)) names.set(t, {tag: t, type: '', event: ''});
  for (const [name, k] of names) {
    if (needle && !name.toLowerCase().includes(needle) && !(k.event || '').toLowerCase().includes(needle)) continue;
    const li = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = state.tags.includes(name);
    box.addEventListener('change', () => {
      if (box.checked) state.tags.push(name);
      else state.tags = state.tags.filter((t) => t !== name);
      load();
    });
    label.appendChild(box);
    label.appendChild(document.createTextNode(' ' + name));
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = k.type;
    label.appendChild(kind);
    label.title = name + (k.event ? ' (' + k.event + ')' : '');
    li.appendChild(label);
    list.appendChild(li);
  }
}

// ---- loading ----

function chartWidth() { return Math.max(200, $('charts').clientWidth || 1000); }

function currentRange() {
  if (state.span) {
    state.to = now();
    state.from = state.to - state.span;
  }
}

let loadSeq = 0;

async function load() {
  currentRange();
  syncControls();
  showUrl();
  const seq = ++loadSeq;
  try {
    const known = await getJson('api/tags', [['from', state.from], ['to', state.to]]);
    if (seq !== loadSeq) return;
    state.known = known;
    renderTagList();
    const params = [['from', state.from], ['to', state.to], ['width', chartWidth()]];
    for (const t of state.tags) params.push(['tag', t]);
    const answer = state.tags.length ? await getJson('api/points', params) : {series: [], column_seconds: 1};
    if (seq !== loadSeq) return;
    state.series = answer.series;
    state.columnSeconds = answer.column_seconds;
    draw();
    const n = state.series.reduce((a, s) => a + s.points.length, 0);
    setStatus(state.tags.length ? n + ' points' : 'choose tags on the left', false);
  } catch (e) {
    if (seq === loadSeq) setStatus(e.message, true);
  }
}

// Appends what came since the last point, while the range ends now.
let liveBusy = false;
async function tick() {
  if (!state.live || !state.span || !state.tags.length || liveBusy) return;
  liveBusy = true;
  try {
    const to = now();
    if (to <= state.to) return;
    // A few seconds asked again: a record may land after its second was asked.
    const since = Math.max(state.from, state.to - kOverlapSeconds);
    const width = Math.max(1, Math.ceil((to - since) / Math.max(1, state.columnSeconds)));
    const params = [['from', since], ['to', to], ['width', width]];
    for (const t of state.tags) params.push(['tag', t]);
    const answer = await getJson('api/points', params);
    state.to = to;
    state.from = to - state.span;
    answer.series.forEach((s, i) => {
      const mine = state.series[i];
      if (!mine || mine.tag !== s.tag) return;
      if (!mine.type) mine.type = s.type;
      mine.points = compact(mine.points.filter((p) => p[0] >= state.from && p[0] < since).concat(s.points),
                            mine.type);
    });
    draw();
  } catch (e) {
    setStatus(e.message, true);
  } finally {
    liveBusy = false;
  }
}

// What live mode appends, a column at a time, cut back to the lowest and
// highest point of each column (strings: the first), as the server cuts.
function compact(points, type) {
  const span = Math.max(1, state.columnSeconds);
  if (span <= 1 || points.length <= 2 * (state.to - state.from) / span + 4) return points;
  const out = [];
  let column = null, lo = null, hi = null;
  const flush = () => {
    if (lo === null) return;
    if (lo === hi) out.push(lo);
    else if (lo[0] <= hi[0]) out.push(lo, hi);
    else out.push(hi, lo);
  };
  for (const p of points) {
    const c = Math.floor((p[0] - state.from) / span);
    if (c !== column) { flush(); column = c; lo = hi = p; continue; }
    if (type === 'string') continue;
    if (p[1] < lo[1]) lo = p;
    if (p[1] > hi[1]) hi = p;
  }
  flush();
  return out;
}

// ---- drawing ----

function color(i) { return kPalette[i % kPalette.length]; }

function isNumber(s) { return s.type !== 'string'; }

// The lowest and highest value of a series, a little apart when equal.
function extent(s) {
  let lo = Infinity, hi = -Infinity;
  for (const p of s.points) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); }
  if (s.type === 'bool') return [0, 1];
  if (!isFinite(lo)) return [0, 1];
  if (lo === hi) return [lo - 1, hi + 1];
  return [lo, hi];
}

// Rows of [Date, v0, v1, ...] for dygraphs, one per time any series has.
function rows(seriesList, valueOf) {
  const byTime = new Map();
  seriesList.forEach((s, i) => {
    for (const p of s.points) {
      let row = byTime.get(p[0]);
      if (!row) { row = new Array(seriesList.length + 1).fill(null); row[0] = p[0]; byTime.set(p[0], row); }
      row[i + 1] = valueOf(s, i, p);
    }
  });
  const out = [...byTime.values()].sort((a, b) => a[0] - b[0]);
  for (const r of out) r[0] = new Date(r[0] * 1000);
  if (!out.length) out.push([new Date(state.from * 1000)].concat(seriesList.map(() => null)));
  return out;
}

function seriesOptions(s, i) {
  const o = {color: color(i)};
  if (s.type === 'bool') o.stepPlot = true;
  if (s.type === 'string') { o.strokeWidth = 0; o.drawPoints = true; o.pointSize = 4; }
  return o;
}

function commonOptions(labels) {
  return {
    labels: labels,
    legend: 'never',
    connectSeparatedPoints: true,
    dateWindow: [state.from * 1000, state.to * 1000],
    highlightCallback: (e, x) => showReadout(x),
    unhighlightCallback: () => showReadout(null),
    zoomCallback: (lo, hi) => zoomTo(lo, hi),
    drawCallback: (g, initial) => { if (!initial) panned(g); },
    interactionModel: Dygraph.defaultInteractionModel,
    axisLabelFontSize: 12,
  };
}

// Ticks at round values of [lo, hi], placed where v(x) puts them:
// (0, 10) => 0, 2, 4, 6, 8, 10.
function roundTicks(lo, hi, place, count) {
  const raw = (hi - lo) / Math.max(2, count);
  const mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * mag).find((st) => st >= raw) || 10 * mag;
  const out = [];
  for (let x = Math.ceil(lo / step) * step; x <= hi + step * 1e-9; x += step) {
    out.push({v: place(x), label: fmt(+x.toFixed(10))});
  }
  return out;
}

// The text marks of a string series, as dygraphs annotations (shown as
// text nodes), their full text in the readout.
function marks(s, i) {
  return s.points.map((p) => {
    const text = String(p[1]);
    const short = text.length > 8 ? text.slice(0, 7) + '\u2026' : text;
    return {series: 's' + i, x: p[0] * 1000, shortText: short, text: text, width: 12 + 12 * short.length,
            height: 16, tickHeight: 2, cssClass: 'mark'};
  });
}

function paneTitle(box, s, i) {
  const title = document.createElement('div');
  title.className = 'panetitle';
  title.style.color = color(i);
  title.textContent = s.tag + (s.type ? '  (' + s.type + ')' : '');
  box.appendChild(title);
}

function draw() {
  for (const g of state.charts) g.destroy();
  state.charts = [];
  const box = $('charts');
  box.textContent = '';
  state.extents = state.series.map(extent);
  if (!state.series.length) { renderReadout(); return; }
  if (state.layout === 'panes') {
    state.series.forEach((s, i) => {
      paneTitle(box, s, i);
      const div = document.createElement('div');
      div.className = 'pane' + (s.type === 'bool' || s.type === 'string' ? ' lane' : '');
      box.appendChild(div);
      const opts = commonOptions(['time', 's' + i]);
      opts.series = {['s' + i]: seriesOptions(s, i)};
      // Every pane keeps an axis as wide, so that their times line up.
      opts.axes = {y: {axisLabelWidth: 60, ticker: (min, max, pixels) => roundTicks(min, max, (x) => x, pixels / 30)}};
      if (s.type === 'bool') {
        opts.valueRange = [-0.25, 1.25];
        opts.axes.y.ticker = () => [{v: 0, label: 'OFF'}, {v: 1, label: 'ON'}];
      } else if (s.type === 'string') {
        opts.valueRange = [-1, 2];
        opts.axes.y.ticker = () => [];
      }
      const g = new Dygraph(div, rows([s], (ss, j, p) => (ss.type === 'string' ? 0 : p[1])), opts);
      if (s.type === 'string') g.ready(() => g.setAnnotations(marks(s, i)));
      state.charts.push(g);
    });
  } else {
    // One chart: numbers each on its own scale (0 to 100 of the chart's
    // height is its lowest to its highest shown value), the first one's
    // scale on the left axis and the second one's on the right, each in its
    // colour; booleans and strings in lanes of their own below.
    const div = document.createElement('div');
    div.className = 'single';
    box.appendChild(div);
    const extents = state.extents;
    let lane = 0;
    const base = state.series.map((s) => (isNumber(s) && s.type !== 'bool' ? 0 : -(++lane) * kLane));
    const opts = commonOptions(['time'].concat(state.series.map((s, i) => 's' + i)));
    opts.series = {};
    state.series.forEach((s, i) => { opts.series['s' + i] = seriesOptions(s, i); });
    opts.valueRange = [-lane * kLane - 3, 103];
    const numbers = state.series.map((s, i) => i).filter((i) => base[i] === 0);
    const axisTicks = (k) => (min, max, pixels) => {
      const i = numbers[k];
      if (i === undefined) return [];
      const [lo, hi] = extents[i];
      return roundTicks(lo, hi, (x) => (100 * (x - lo)) / (hi - lo), Math.max(2, Math.floor(pixels / 90)));
    };
    opts.axes = {y: {ticker: axisTicks(0), axisLabelWidth: 60}};
    if (numbers.length > 1) {
      opts.series['s' + numbers[1]].axis = 'y2';
      opts.axes.y2 = {ticker: axisTicks(1), valueRange: opts.valueRange, axisLabelWidth: 60,
                      independentTicks: true, drawGrid: false};
      div.style.setProperty('--axis-y2', color(numbers[1]));
    }
    if (numbers.length) div.style.setProperty('--axis-y', color(numbers[0]));
    const data = rows(state.series, (s, i, p) => {
      if (s.type === 'string') return base[i] + kLane / 2;
      if (s.type === 'bool') return base[i] + 2 + (kLane - 4) * p[1];
      const [lo, hi] = extents[i];
      return (100 * (p[1] - lo)) / (hi - lo);
    });
    const g = new Dygraph(div, data, opts);
    g.ready(() => g.setAnnotations([].concat(...state.series.map((s, i) => (s.type === 'string' ? marks(s, i) : [])))));
    state.charts.push(g);
  }
  renderReadout();
  // Panes that grow past the window bring a scroll bar, which narrows them.
  requestAnimationFrame(() => { for (const g of state.charts) g.resize(); });
}

// ---- readout under the cursor ----

function renderReadout() {
  const body = document.querySelector('#readout tbody');
  body.textContent = '';
  state.series.forEach((s, i) => {
    const tr = document.createElement('tr');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = color(i);
    const name = document.createElement('td');
    name.appendChild(swatch);
    name.appendChild(document.createTextNode(' ' + s.tag));
    name.className = 'tagname';
    const value = document.createElement('td');
    value.className = 'value';
    const scale = document.createElement('td');
    scale.className = 'scale';
    if (state.layout === 'axes' && s.type !== 'string' && s.type !== 'bool') {
      const [lo, hi] = state.extents[i];
      scale.textContent = 'scale ' + fmt(lo) + ' \u2013 ' + fmt(hi);
    } else {
      scale.textContent = s.type;
    }
    const count = document.createElement('td');
    count.className = 'scale';
    count.textContent = s.points.length + ' points';
    tr.append(name, value, scale, count);
    body.appendChild(tr);
  });
  showReadout(null);
}

function fmt(v) {
  if (typeof v !== 'number') return String(v);
  return Math.abs(v) >= 1e6 || (v !== 0 && Math.abs(v) < 1e-3) ? v.toExponential(4) : String(+v.toFixed(4));
}

// The value of each tag at time x (ms): its latest point at or before x.
function showReadout(x) {
  const cells = document.querySelectorAll('#readout td.value');
  state.series.forEach((s, i) => {
    const cell = cells[i];
    if (!cell) return;
    if (x === null) {
      const p = s.points[s.points.length - 1];
      cell.textContent = p ? shown(s, p[1]) : '';
      return;
    }
    const t = x / 1000;
    let lo = 0, hi = s.points.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (s.points[mid][0] <= t) { found = mid; lo = mid + 1; } else hi = mid - 1;
    }
    cell.textContent = found < 0 ? '' : shown(s, s.points[found][1]) + '  @ ' + toLocalInput(s.points[found][0]).replace('T', ' ');
  });
}

function shown(s, v) {
  if (s.type === 'bool') return v ? 'ON' : 'OFF';
  return fmt(v);
}

// ---- zoom and pan ----

function zoomTo(lo, hi) {
  const from = Math.floor(lo / 1000), to = Math.ceil(hi / 1000);
  if (to <= from) return;
  state.span = 0;
  state.live = false;
  state.from = from;
  state.to = to;
  load();
}

// A pan by dragging with Shift (dygraphs' own) leaves a new window: fetch it.
let panTimer = null;
function panned(g) {
  const [lo, hi] = g.xAxisRange();
  if (Math.abs(lo / 1000 - state.from) < 1 && Math.abs(hi / 1000 - state.to) < 1) return;
  clearTimeout(panTimer);
  panTimer = setTimeout(() => zoomTo(lo, hi), 400);
}

function shift(direction) {
  currentRange();
  const half = Math.floor((state.to - state.from) / 2);
  state.from += direction * half;
  state.to += direction * half;
  state.span = 0;
  state.live = false;
  load();
}

// ---- start ----

async function start() {
  readUrl();
  try {
    const info = await getJson('api/info', []);
    document.title = 'Ordella trends \u2013 ' + info.prefix;
    $('title').textContent = 'Ordella trends \u2013 prefix ' + info.prefix + ' (' + info.mode + ')';
  } catch (e) {
    setStatus(e.message, true);
  }
  $('search').addEventListener('input', renderTagList);
  $('range').addEventListener('change', () => {
    const v = $('range').value;
    if (v === 'custom') {
      currentRange();
      state.span = 0;
      state.live = false;
      syncControls();
      $('custom').hidden = false;
      return;
    }
    state.span = parseInt(v, 10);
    load();
  });
  $('apply').addEventListener('click', () => {
    const from = fromLocalInput($('from').value), to = fromLocalInput($('to').value);
    if (from === null || to === null || to <= from) { setStatus('from must be before to', true); return; }
    state.span = 0;
    state.live = false;
    state.from = from;
    state.to = to;
    load();
  });
  $('back').addEventListener('click', () => shift(-1));
  $('forward').addEventListener('click', () => shift(1));
  $('layout').addEventListener('change', () => { state.layout = $('layout').value; showUrl(); draw(); });
  $('live').addEventListener('change', () => { state.live = $('live').checked; showUrl(); if (state.live) load(); });
  window.addEventListener('resize', () => { for (const g of state.charts) g.resize(); });
  if (!state.span && !(state.to > state.from)) state.span = 3600;
  await load();
  setInterval(tick, 1000);
}

start();
