// The start: the state the page came with drawn at once, then what the daemon pushes (the
// stream), its notices and the log.

const LOG_LINES = 200;

function drawLog(lines) {
  const log = $('log');
  log.textContent = lines.join('\n');
  log.scrollTop = log.scrollHeight;
}

function addLog(line) {
  const log = $('log');
  const lines = log.textContent ? log.textContent.split('\n') : [];
  lines.push(line);
  drawLog(lines.slice(-LOG_LINES));
}

function drawState(s) {
  current = s;
  drawInterface(s.interface);
  drawUnits(s.units);
  drawEvents(s.events);
  drawNext();
  drawSchedule(s.schedule);
  drawScenes(s.scenes);
  drawLog(s.log);
}

// The state the page came with, before the first paint (marked for the benchmark's timings).
drawState(JSON.parse($('initial').textContent));
performance.mark('halvo-data');
setInterval(() => { drawNext(); if (dayOffset === 0) drawDays(); }, 60000);

let stream = null;
function listen() {
  stream = new EventSource('/events');
  stream.addEventListener('state', (e) => {
    drawState(JSON.parse(e.data));
    notice('');
    if (!performance.getEntriesByName('halvo-stream').length) performance.mark('halvo-stream');
  });
  stream.addEventListener('units', (e) => { current.units = JSON.parse(e.data); drawUnits(current.units); });
  stream.addEventListener('interface', (e) => { current.interface = JSON.parse(e.data); drawInterface(current.interface); });
  stream.addEventListener('events', (e) => { current.events = JSON.parse(e.data); drawEvents(current.events); drawNext(); });
  stream.addEventListener('schedule', (e) => { current.schedule = JSON.parse(e.data); drawSchedule(current.schedule); });
  stream.addEventListener('scenes', (e) => { current.scenes = JSON.parse(e.data); drawScenes(current.scenes); });
  stream.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
  stream.addEventListener('notice', (e) => {
    const n = JSON.parse(e.data);
    notice(n.command + ' failed: ' + n.error);
  });
  stream.addEventListener('error', () => {
    const line = $('line');
    line.textContent = 'daemon not reached';
    line.className = 'badge down';
    // A stream refused for good (the session is gone) is not retried by the browser.
    if (stream.readyState === EventSource.CLOSED) setTimeout(() => location.reload(), 3000);
  });
}
listen();
// Kept in the back/forward cache: the stream closes when the page is put away and opens again
// (with the whole state first) when it comes back.
window.addEventListener('pagehide', () => { if (stream) stream.close(); stream = null; });
window.addEventListener('pageshow', (e) => { if (e.persisted && !stream) listen(); });
