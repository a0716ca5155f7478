// The units: a row each with its state, where that came from, today's strip, its buttons and a
// lamp's brightness slider.

// Units: one row each, kept across updates so that a slider being moved is not redrawn.
function stateText(u) {
  if (u.state === undefined) return 'several units';
  if (u.state === 'dim') return typeof u.level === 'number' ? 'dim ' + u.level : 'dim';
  return u.state;
}

// Where a state came from, in a word: the interface's timer or front panel, or who sent the command.
const SOURCES = {
  'interface-timer': 'timer', 'interface-panel': 'panel', 'page': 'page', 'home-assistant': 'HA',
  'client': 'CLI', 'keeper': 'keeper', 'scene': 'scene', 'timer': '--for',
};
function sourceText(source) {
  return SOURCES[source] || source;
}

// The interface's level 0 is brightest: the slider's right end (15).
function sliderText(u, value) {
  if (value === null) return 'Brightness: level not known';
  return 'Brightness ' + value + ' of 15';
}

function unitRow(u) {
  const row = element('li', 'unit');
  row.dataset.name = u.name;
  const title = element('div', 'title');
  const name = element('span', 'name', u.name);
  name.id = 'unit-' + Math.random().toString(36).slice(2);
  title.append(name, element('span', 'state'));
  const buttons = element('div', 'buttons');
  for (const action of ['on', 'off']) {
    const b = element('button', action);
    b.type = 'button';
    b.append(element('span', 'sr', u.name + ' '), action === 'on' ? 'On' : 'Off');
    b.addEventListener('click', () => post('/unit', { unit: u.name, action }));
    buttons.append(b);
  }
  const address = element('div', 'address', u.units + (u.kind ? ' · ' + u.kind : ''));
  const detail = element('div', 'detail');
  // Today as a strip, midnight to midnight, in the colour of each state; its words for readers.
  const strip = element('div', 'strip');
  strip.setAttribute('aria-hidden', 'true');
  row.append(title, buttons, address, detail, strip, element('span', 'sr strip-text'));
  if (u.kind === 'lamp') {
    const label = element('label', 'slider');
    const text = element('span', 'slider-text');
    const level = element('input', 'level');
    level.type = 'range';
    level.min = '0';
    level.max = '15';
    level.step = '1';
    level.value = '15';
    level.setAttribute('aria-label', u.name + ' brightness');
    level.dataset.known = 'no';
    label.append(text, level);
    row.append(label);
    // One command when let go: a pointer's release at once, keys after a pause.
    let timer = 0;
    const send = () => {
      clearTimeout(timer);
      timer = 0;
      if (level.dataset.pending !== 'yes') return;
      level.dataset.pending = 'no';
      post('/unit', { unit: u.name, action: 'dim', level: String(15 - Number(level.value)) });
    };
    level.addEventListener('input', () => {
      level.dataset.pending = 'yes';
      level.dataset.known = 'yes';
      text.textContent = sliderText(u, Number(level.value));
      level.setAttribute('aria-valuetext', text.textContent);
    });
    level.addEventListener('change', () => {
      level.dataset.pending = 'yes';
      clearTimeout(timer);
      timer = setTimeout(send, 700);
    });
    level.addEventListener('pointerup', () => setTimeout(send, 0));
    level.addEventListener('blur', send);
  }
  return row;
}

function drawStrip(row, history) {
  const bar = row.querySelector('.strip');
  if (!bar) return;
  bar.replaceChildren();
  const now = Date.now();
  const today = new Date();
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  const at = (t) => Math.min(Math.max((t - midnight) / 864e5, 0), 1) * 100;
  let before = null;
  const changes = [];
  for (const h of history || []) {
    const t = new Date(h.at).getTime();
    if (Number.isNaN(t)) continue;
    if (t < midnight) before = h;
    else changes.push(Object.assign({ t }, h));
  }
  let from = midnight;
  let state = before;
  const segment = (to) => {
    if (!state || to <= from) return;
    const s = element('span', 'seg ' + state.state);
    s.style.left = at(from) + '%';
    s.style.width = (at(to) - at(from)) + '%';
    bar.append(s);
  };
  for (const c of changes) { segment(c.t); from = c.t; state = c; }
  segment(now);
  const words = changes.map((c) => {
    const d = new Date(c.t);
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ' ' + stateText(c) + ' (' + sourceText(c.source) + ')';
  });
  row.querySelector('.strip-text').textContent =
    'Today: ' + (words.length ? words.join(', ') : 'no change heard');
}

function drawUnits(units) {
  const box = $('units');
  const seen = new Set();
  units.forEach((u, i) => {
    let row = box.querySelector('[data-name="' + CSS.escape(u.name) + '"]');
    if (!row) row = unitRow(u);
    if (box.children[i] !== row) box.insertBefore(row, box.children[i] || null);
    seen.add(row);
    const state = row.querySelector('.state');
    state.textContent = stateText(u);
    state.className = 'state ' + (u.state || '');
    row.querySelector('.detail').textContent =
      u.source ? 'since ' + whenText(u.at) + ', from ' + sourceText(u.source) : 'not heard yet';
    drawStrip(row, u.history);
    const level = row.querySelector('input.level');
    if (level && document.activeElement !== level) {
      let value = null;
      if (u.state === 'on') value = 15;
      else if (u.state === 'dim' && typeof u.level === 'number') value = 15 - u.level;
      if (value !== null) level.value = String(value);
      level.dataset.known = value === null ? 'no' : 'yes';
      const text = sliderText(u, value);
      row.querySelector('.slider-text').textContent = text;
      level.setAttribute('aria-valuetext', text);
    }
    for (const c of row.querySelectorAll('button, input')) c.disabled = !u.usable;
  });
  for (const row of Array.from(box.children)) if (!seen.has(row)) row.remove();
  if (units.length === 0)
    box.append(element('li', 'detail', 'No unit yet: give aliases in the config file, or switch one.'));
}
