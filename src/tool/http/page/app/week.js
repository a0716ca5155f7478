// The events by the day and the week: what fires next today, the day view, the week's
// picture, and the schedule the daemon keeps.

// Which events run on a day (0 Monday), in time order.
function eventsOn(day) {
  const items = (current && current.events.items) || [];
  return items.filter((i) => i.days.includes(day)).sort((a, b) => a.minutes - b.minutes || a.slot - b.slot);
}

function nowMinutes(d) { return d.getHours() * 60 + d.getMinutes(); }

// What fires next today.
function drawNext() {
  const now = new Date();
  const coming = eventsOn((now.getDay() + 6) % 7).filter((i) => i.minutes > nowMinutes(now));
  const list = $('next');
  list.replaceChildren();
  for (const item of coming.slice(0, 4)) {
    const li = element('li');
    li.append(element('span', 'time', clockText(item.minutes)), element('span', 'what', eventWords(item)));
    list.append(li);
  }
  if (coming.length === 0) list.append(element('li', 'muted', 'Nothing more today.'));
  else if (coming.length > 4) list.append(element('li', 'muted', 'and ' + (coming.length - 4) + ' more'));
}

// The day view: two days as timelines, moved through a day at a time.
let dayOffset = 0;
function drawDays() {
  const box = $('days');
  box.replaceChildren();
  const now = new Date();
  for (const step of [0, 1]) {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset + step);
    const day = (date.getDay() + 6) % 7;
    const shift = dayOffset + step;
    const name = shift === 0 ? 'Today' : shift === 1 ? 'Tomorrow' : shift === -1 ? 'Yesterday' : '';
    const part = element('div', 'day');
    part.append(element('h3', '', (name ? name + ', ' : '') + dateText(date)));
    const line = element('ol', 'timeline');
    const items = eventsOn(day);
    for (const item of items) {
      const li = element('li', 'mark ' + item.function);
      if (shift === 0 && item.minutes <= nowMinutes(now)) li.classList.add('past');
      li.append(element('span', 'time', clockText(item.minutes)), element('span', 'what', eventWords(item)));
      if (item.mode === 'security') li.append(element('span', 'muted', ' (varies within the hour)'));
      line.append(li);
    }
    if (items.length === 0) line.append(element('li', 'muted', 'No event.'));
    part.append(line);
    box.append(part);
  }
}
$('day-back').addEventListener('click', () => { dayOffset -= 1; drawDays(); });
$('day-on').addEventListener('click', () => { dayOffset += 1; drawDays(); });

// The week's picture, fetched only where it is shown (720 px and wider) and once a version.
const wide = window.matchMedia('(min-width: 720px)');
let weekShown = '';
function drawWeekPicture(week) {
  const img = $('week');
  if (week && week.width) {
    img.width = week.width;
    img.height = week.height;
  }
  if (!wide.matches || !week || weekShown === week.v) return;
  weekShown = week.v;
  img.src = '/week.svg?v=' + encodeURIComponent(week.v);
}
wide.addEventListener('change', () => current && drawWeekPicture(current.events.week));

// A refused schedule file: where, why and when; the schedule in force stays.
function refusalText(r) {
  return r.where + ': ' + r.message + ' (' + whenText(r.at) + ')';
}

// The schedule the daemon keeps, as text (never markup).
function drawSchedule(s) {
  $('schedule-file').textContent = s.file ?? 'none';
  $('schedule-applied').textContent = s.applied ? whenText(s.applied) : 'never';
  $('schedule-next').textContent = s.next_resolve ? whenText(s.next_resolve) : 'none';
  for (const id of ['schedule-refused', 'status-refused']) {
    const dd = $(id);
    dd.textContent = s.refused ? refusalText(s.refused) : id === 'schedule-refused' ? 'no' : 'not refused';
    dd.classList.toggle('trouble', !!s.refused);
  }
  editor.kept(s);
}
