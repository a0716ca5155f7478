// The schedule's editor: checked as you type, the week as it will run beside it.
const editor = (() => {
  const text = $('editor-text');
  let etag = null;
  let file = undefined;
  let timer = 0;
  let asked = 0;
  let loaded = false;

  async function load() {
    loaded = true;
    // No kept file: nothing to ask for but the interface's table as a start.
    const answer = file ? await fetch('/schedule', { credentials: 'same-origin' }) : null;
    if (answer && answer.ok) {
      etag = answer.headers.get('ETag');
      text.value = await answer.text();
      $('editor-start').hidden = true;
    } else {
      etag = null;
      const start = await fetch('/schedule/start', { credentials: 'same-origin' });
      const body = start.ok ? await start.json() : { text: '', config_line: '' };
      text.value = body.text;
      $('editor-config-line').textContent = body.config_line;
      $('editor-start').hidden = false;
    }
    $('editor-conflict').hidden = true;
    check();
  }

  async function check() {
    const mine = ++asked;
    const fields = { text: text.value };
    if ($('editor-date').value) fields.date = $('editor-date').value;
    const answer = await post('/schedule/check', fields);
    if (mine !== asked || answer.status !== 200) return;
    show(answer.data);
  }

  // The errors marked in the text itself: a copy of it behind the (transparent) text area, laid
  // out alike, where each error's character and the rest of its line are underlined.
  let marked = [];
  function marks(errors) {
    if (errors) marked = errors;
    const back = $('editor-marks');
    back.replaceChildren();
    const lines = text.value.split('\n');
    const at = new Map();
    for (const e of marked) if (!at.has(e.line)) at.set(e.line, e);
    lines.forEach((line, i) => {
      const e = at.get(i + 1);
      if (!e) { back.append(line + '\n'); return; }
      const column = Math.min(Math.max(e.column - 1, 0), line.length);
      const mark = element('mark', e.message.startsWith('warning') ? 'warning' : 'error',
        line.slice(column) || ' ');
      back.append(line.slice(0, column), mark, '\n');
    });
    back.scrollTop = text.scrollTop;
  }

  function place(line, column) {
    const lines = text.value.split('\n');
    let at = 0;
    for (let i = 0; i < line - 1 && i < lines.length; ++i) at += lines[i].length + 1;
    at += Math.max(column - 1, 0);
    text.focus();
    text.setSelectionRange(at, at + 1);
  }

  function show(data) {
    const errors = $('editor-errors');
    errors.replaceChildren();
    for (const e of data.errors) {
      const li = element('li');
      const b = element('button', 'link', 'Line ' + e.line + ', column ' + e.column);
      b.type = 'button';
      b.addEventListener('click', () => place(e.line, e.column));
      li.append(b, element('span', e.message.startsWith('warning') ? 'warning' : 'error', ' ' + e.message));
      errors.append(li);
    }
    marks(data.errors);
    const bad = data.errors.some((e) => !e.message.startsWith('warning'));
    text.setAttribute('aria-invalid', bad ? 'true' : 'false');
    if (data.errors.length === 0) errors.append(element('li', 'muted', 'None.'));
    const changes = $('editor-changes');
    changes.replaceChildren();
    for (const c of data.changes) {
      const li = element('li', 'change ' + c.action);
      li.append(element('span', 'slot', 'Slot ' + c.slot + ': ' + c.action));
      if (c.from) li.append(element('span', 'from', 'from ' + c.from));
      if (c.to) li.append(element('span', 'to', 'to ' + c.to));
      changes.append(li);
    }
    if (bad) changes.append(element('li', 'muted', 'Not known while the text has errors.'));
    else if (data.changes.length === 0) changes.append(element('li', 'muted', 'Nothing: the interface holds it.'));
    $('editor-wire').textContent = data.changes.length === 0 ? ''
      : 'About ' + Math.ceil(data.wire_seconds) + ' s on the line to send.';
    const week = $('editor-week');
    week.replaceChildren();
    lines = data.lines || [];
    grid = data.week_grid || null;
    if (data.week_svg) {
      const svg = new DOMParser().parseFromString(data.week_svg, 'image/svg+xml').documentElement;
      if (svg.nodeName === 'svg') {
        for (const s of svg.querySelectorAll('script, foreignObject')) s.remove();
        svg.setAttribute('aria-hidden', 'true');
        week.append(document.importNode(svg, true));
      }
    }
    if (!lines.some((l) => l.slot === chosen)) chosen = lines.length ? lines[0].slot : null;
    mark();
    $('editor-save').disabled = bad;
  }

  async function save() {
    const headers = etag ? { 'If-Match': etag } : {};
    const answer = await post('/schedule', { text: text.value }, headers);
    const result = $('editor-result');
    $('editor-conflict').hidden = true;
    if (answer.status === 200) {
      etag = answer.answer.headers.get('ETag');
      result.textContent = 'Saved: the daemon applies it now.';
    } else if (answer.status === 412) {
      const theirs = await fetch('/schedule', { credentials: 'same-origin' });
      $('editor-theirs').textContent = await theirs.text();
      $('editor-conflict').hidden = false;
      result.textContent = 'Not saved: the file changed since you opened it. Load it again, or merge by hand.';
    } else if (answer.status === 422) {
      show(Object.assign({ changes: [], wire_seconds: 0, week_svg: '' }, answer.data));
      result.textContent = 'Not saved: the schedule has errors.';
    } else if (answer.status === 409) {
      result.textContent = 'Not saved: ' + (answer.data.error || 'no schedule file is kept');
    } else {
      result.textContent = 'Not saved (' + answer.status + ').';
    }
  }

  // Moving an event on the week: its time (a sun time by its offset) and its days change in the
  // text, which is then checked again.
  let lines = [];
  let grid = null;
  let chosen = null;
  const lineOf = (slot) => lines.find((l) => l.slot === slot);

  function mark() {
    for (const g of $('editor-week').querySelectorAll('g.event'))
      g.classList.toggle('chosen', Number(g.dataset.slot) === chosen);
  }

  // The word that starts at `column` of `line` (both from 1), and where it ends.
  function wordAt(all, line, column) {
    const l = all[line - 1] || '';
    let end = column - 1;
    while (end < l.length && !/\s/.test(l[end])) ++end;
    return { start: column - 1, end };
  }

  function movedTime(l, minutes) {
    if (l.sun) {
      const m = /^(sunrise|sunset)(?:([+-])(\d+):(\d\d))?$/.exec(l.time);
      if (!m) return null;
      const offset = (m[2] === '-' ? -1 : 1) * (Number(m[3] || 0) * 60 + Number(m[4] || 0)) + minutes;
      if (offset === 0) return m[1];
      const size = Math.abs(offset);
      return m[1] + (offset < 0 ? '-' : '+') + Math.floor(size / 60) + ':' + two(size % 60);
    }
    return clockText(Math.min(Math.max(l.minutes + minutes, 0), 23 * 60 + 55));
  }

  function daysWord(bits) {
    if (bits === 0x7f) return 'daily';
    const on = [0, 1, 2, 3, 4, 5, 6].filter((d) => bits & (1 << d));
    const first = on[0], last = on[on.length - 1];
    if (on.length >= 3 && last - first + 1 === on.length) return DAY_NAMES[first] + '-' + DAY_NAMES[last];
    return on.map((d) => DAY_NAMES[d]).join(',');
  }

  function move(slot, minutes, days) {
    const l = lineOf(slot);
    if (!l) return;
    const all = text.value.split('\n');
    const row = all[l.line - 1];
    let edited = row;
    const timeAt = wordAt(all, l.line, l.time_column);
    let said = '';
    if (minutes) {
      const word = movedTime(l, minutes);
      if (word === null) return;
      edited = edited.slice(0, timeAt.start) + word + edited.slice(timeAt.end);
      said = word;
    }
    if (days && l.days !== null) {
      // The days are the word just before the time.
      let end = timeAt.start;
      while (end > 0 && /\s/.test(row[end - 1])) --end;
      let start = end;
      while (start > 0 && !/\s/.test(row[start - 1])) --start;
      let bits = l.days;
      for (let i = 0; i < Math.abs(days); ++i)
        bits = days > 0 ? ((bits << 1) | (bits >> 6)) & 0x7f : ((bits >> 1) | ((bits & 1) << 6)) & 0x7f;
      const word = daysWord(bits);
      edited = edited.slice(0, start) + word + edited.slice(end);
      said = (said ? said + ', ' : '') + word;
    }
    if (edited === row) return;
    all[l.line - 1] = edited;
    text.value = all.join('\n');
    $('editor-moved').textContent = 'Slot ' + slot + ' now ' + said + '.';
    check();
  }

  $('editor-week').addEventListener('keydown', (ev) => {
    if (chosen === null) return;
    const at = lines.findIndex((l) => l.slot === chosen);
    const step = ev.shiftKey ? 60 : 5;
    if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') {
      const next = lines[Math.min(Math.max(at + (ev.key === 'ArrowLeft' ? -1 : 1), 0), lines.length - 1)];
      chosen = next.slot;
      mark();
      $('editor-moved').textContent = 'Slot ' + next.slot + ' at ' + next.time + '.';
    } else if (ev.key === 'ArrowUp') move(chosen, -step, 0);
    else if (ev.key === 'ArrowDown') move(chosen, step, 0);
    else if (ev.key === 'PageUp') move(chosen, 0, -1);
    else if (ev.key === 'PageDown') move(chosen, 0, 1);
    else return;
    ev.preventDefault();
  });

  let drag = null;
  function point(svg, ev) {
    const p = svg.createSVGPoint();
    p.x = ev.clientX;
    p.y = ev.clientY;
    return p.matrixTransform(svg.getScreenCTM().inverse());
  }
  $('editor-week').addEventListener('pointerdown', (ev) => {
    const g = ev.target.closest && ev.target.closest('g.event');
    const svg = $('editor-week').querySelector('svg');
    if (!g || !svg || !grid || !lineOf(Number(g.dataset.slot))) return;
    chosen = Number(g.dataset.slot);
    mark();
    drag = { slot: chosen, from: point(svg, ev), svg };
    $('editor-week').setPointerCapture(ev.pointerId);
    ev.preventDefault();
  });
  const dragged = (ev) => {
    const p = point(drag.svg, ev);
    return { minutes: Math.round((p.y - drag.from.y) / grid.hour * 12) * 5,
             days: Math.round((p.x - drag.from.x) / grid.column) };
  };
  $('editor-week').addEventListener('pointermove', (ev) => {
    if (!drag) return;
    const d = dragged(ev);
    const l = lineOf(drag.slot);
    $('editor-moved').textContent = 'Slot ' + drag.slot + ' to ' + (movedTime(l, d.minutes) || l.time) +
      (d.days ? ', ' + (d.days > 0 ? '+' : '') + d.days + ' day' + (Math.abs(d.days) === 1 ? '' : 's') : '');
  });
  $('editor-week').addEventListener('pointerup', (ev) => {
    if (!drag) return;
    const d = dragged(ev);
    const slot = drag.slot;
    drag = null;
    move(slot, d.minutes, d.days);
  });
  $('editor-week').addEventListener('pointercancel', () => { drag = null; });

  text.addEventListener('input', () => {
    marks();
    clearTimeout(timer);
    timer = setTimeout(check, 300);
  });
  text.addEventListener('scroll', () => { $('editor-marks').scrollTop = text.scrollTop; });
  $('editor-date').addEventListener('change', check);
  $('editor-save').addEventListener('click', save);
  $('editor-reload').addEventListener('click', load);

  // Nothing is asked for the editor until it is shown.
  let shown = false;
  new IntersectionObserver((seen, observer) => {
    if (!seen.some((e) => e.isIntersecting)) return;
    observer.disconnect();
    shown = true;
    if (file !== undefined && !loaded) load();
  }).observe($('editor-section'));

  return {
    // The kept file as the daemon tells it: loaded once the editor is shown, again when the
    // daemon keeps another file.
    kept(s) {
      if (s.file === file && (loaded || !shown)) return;
      file = s.file;
      $('editor-file').textContent = s.file ? '(' + s.file + ')' : '(none kept)';
      if (shown) load();
    },
  };
})();
