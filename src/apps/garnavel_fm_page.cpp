// The radio player page: markup, style sheet and script in one document, loaded from memory.
// Station rows reach the page as outside text, so the script builds every entry with
// createElement and textContent, never with innerHTML. The station panel is opaque and hides
// what it covers while it is open, so nothing of the page shows through it or at its rounded
// corners.
#include <string>

#include "apps/garnavel_fm_app.h"
#include "core/base64.h"
#include "core/build_hosts.h"

namespace wendral::apps {
namespace {

// Two counters keep late answers out of the page. selectStation raises metadataRevision and aborts
// the running song request: a reply begun under revision 3 that lands under 4 returns before it
// touches the title, and its finally leaves updating and metadataAbort to the newer request.
// startRadio and stopRadio raise attempt in the same way, so a play() promise that settles after
// Stop changes neither the status text nor the starting flag of a later try. New code that awaits
// something and then writes to the page needs the same check: copy the counter before the wait,
// compare it afterwards.
constexpr std::string_view PLAYER_TEMPLATE = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src __ORIGIN__; media-src __ORIGIN__; img-src __ORIGIN__ data:; base-uri 'none'; form-action 'none'">
<title>GarnavelWave</title>
<style>
*{box-sizing:border-box}
html,body{margin:0;height:100%;overflow:hidden;scrollbar-width:none}
html::-webkit-scrollbar,body::-webkit-scrollbar,#station-list::-webkit-scrollbar{display:none}
body{background:#0b1420;color:#edf4fa;font-family:"Segoe UI",sans-serif;padding:12px;display:flex;justify-content:center}
.backdrop{position:fixed;inset:0;pointer-events:none;background:radial-gradient(ellipse at top,#263041,#0b1420 75%)}
.backdrop img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover;transform:scale(1.16);filter:blur(22px) brightness(.65) saturate(.8)}
.fog{position:absolute;inset:0;background:linear-gradient(rgba(11,20,32,.25),rgba(11,20,32,.5) 55%,rgba(11,20,32,.85))}
main{position:relative;z-index:1;width:100%;max-width:960px;display:flex;flex-direction:column;min-height:0}
header{display:flex;align-items:center;justify-content:space-between;gap:8px;margin-bottom:10px;flex-shrink:0}
.station-picker{width:auto;background:transparent;padding:0;color:#edf4fa;font-size:15px;font-weight:800;text-align:left;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:calc(100% - 55px)}
.badge{font-size:9px;color:#a9bbc9;letter-spacing:1px;white-space:nowrap}
.layout{flex:1;display:flex;flex-direction:column;gap:10px;min-height:0}
.art-space{flex:1;container-type:size;display:flex;align-items:center;justify-content:center;min-height:0}
.cover{position:relative;width:min(100cqw,100cqh,150px);height:min(100cqw,100cqh,150px);border-radius:14px;background:linear-gradient(145deg,#a52e30,#321b39 65%,#122638);overflow:hidden;display:flex;align-items:center;justify-content:center}
.cover img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}
.monogram{text-align:center;font-size:clamp(24px,10vw,72px);font-weight:900;line-height:.95;letter-spacing:-2px}
.monogram small{display:block;font-size:.25em;letter-spacing:6px;margin-top:8px;color:#ffbca8}
section{flex-shrink:0;min-width:0}
h1{font-size:18px;line-height:1.2;margin:0 0 5px}
.artist{font-size:12px;color:#a9bbc9;margin:0}
.marquee{white-space:nowrap;overflow:hidden}
.marquee span{display:inline-block}
#status{font-size:11px;color:#a9bbc9;margin:8px 0;line-height:1.35}
button{width:100%;border:0;border-radius:12px;padding:8px 12px;background:#ff8069;color:#1c1720;font:bold 14px "Segoe UI",sans-serif;cursor:pointer}
button:disabled{opacity:.55;cursor:default}
button:focus-visible,input:focus-visible{outline:2px solid #fff;outline-offset:2px}
.volume{display:flex;align-items:center;gap:9px;margin-top:12px;height:20px;font-size:11px;color:#a9bbc9}
.volume input{flex:1;min-width:20px;accent-color:#ff8069}
.volume output{width:30px;text-align:right}
.note{display:none}
#stations-panel{position:absolute;inset:0;z-index:3;display:flex;flex-direction:column;padding:12px;gap:10px;background:#0b1420;border-radius:12px}
#stations-panel[hidden]{display:none}
main:has(>#stations-panel:not([hidden]))>:is(header,.layout){visibility:hidden}
.station-heading{display:flex;align-items:center;justify-content:space-between;font-weight:700}
.ghost{width:auto;background:#263549;color:#edf4fa;padding:7px 10px;font-size:12px}
#station-list{flex:1;overflow-y:auto;scrollbar-width:none;display:flex;flex-direction:column;gap:8px}
.station-choice{flex-shrink:0;display:flex;flex-direction:column;align-items:flex-start;gap:7px;background:#233345;color:#edf4fa;padding:12px;font-size:13px;overflow-wrap:anywhere;word-break:break-all;text-align:left}
.station-choice[aria-pressed="true"]{background:#ff8069;color:#1c1720}
.station-status{display:inline-flex;align-items:center;border-radius:20px;padding:3px 7px;font-size:10px;line-height:1.3;font-weight:700;background:#354254;color:#e4eaf0}
.station-status::before{content:"";width:6px;height:6px;border-radius:50%;background:currentColor;margin-right:5px}
.station-status.on-air{background:#173d30;color:#8ce2b6}
.station-status.live-dj{background:#3e2540;color:#ffc0e4}
.station-status.off-air{background:#303640;color:#c2c8d0}
.station-dj{font-size:11px;font-weight:400;line-height:1.3;word-break:break-all}
.station-dj:empty{display:none}
#discovery-status{font-size:11px;color:#a9bbc9;margin:0;line-height:1.4}
.station-refresh{font-size:12px;padding:9px}
@media (min-width:600px){body{padding:24px}header{margin-bottom:24px}.layout{display:grid;grid-template-columns:1fr 1fr;gap:32px;align-items:center}.art-space{height:100%}.cover{width:min(100cqw,100cqh,460px);height:min(100cqw,100cqh,460px)}h1{font-size:clamp(22px,3vw,34px)}.artist{font-size:18px}#status{font-size:13px;margin:18px 0}#play{padding:18px}.volume{font-size:13px;margin-top:24px}}
@media (min-width:600px) and (min-height:480px){.note{display:block;font-size:12px;line-height:1.5;color:#8499aa;margin:18px 0 0}}
@media (max-height:260px){body{padding:8px}header{margin-bottom:6px}.layout{gap:6px}.volume{margin-top:8px}#play{padding:9px}#status{margin:6px 0}}
</style>
</head>
<body>
<div class="backdrop" aria-hidden="true"><img id="ambient-art" alt="" hidden><div class="fog"></div></div>
<main>
<header><button id="station-picker" class="station-picker" aria-label="Choose station" aria-expanded="false">Loading stations…</button><span id="badge" class="badge">RADIO</span></header>
<div class="layout">
<div class="art-space"><div class="cover"><div class="monogram">GW<small>LIVE</small></div><img id="art" alt="" hidden></div></div>
<section>
<h1 class="marquee"><span id="title">GarnavelWave</span></h1>
<p class="artist marquee"><span id="artist">Garnavel Radio</span></p>
<p id="status" role="status" aria-live="polite">Finding stations…</p>
<button id="play" disabled>▶ Play live</button>
<label class="volume">Volume<input id="volume" type="range" min="0" max="100" step="1" value="35"><output id="level">35%</output></label>
<p class="note">Keeps playing while you use other apps. Stop here to turn it off.</p>
</section>
</div>
<div id="stations-panel" hidden>
<div class="station-heading"><span>Stations</span><button id="close-stations" class="ghost">Back</button></div>
<div id="station-list"></div>
<p id="discovery-status" role="status"></p>
<button id="refresh-stations" class="station-refresh">Refresh stations</button>
</div>
<audio id="audio" preload="none"></audio>
</main>
<script>
'use strict';
const SERVER = '__ORIGIN__';
const DISCOVERY = '__DISCOVERY__';
const CODE = /^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,99}$/;
const UNKNOWN = Object.freeze({state: 'unknown', text: 'Status unavailable', dj: ''});
let stations = [];
let selectedStation = null;
let preferredStation = window.garnavelPreferredStation || 'garnavel_fm';
let discovering = false;
let discoveryKey = '';
let metadataRevision = 0;
let metadataAbort = null;
let stationStatuses = new Map();
let statusesUpdating = false;
let wanted = false;
let starting = false;
let updating = false;
let attempt = 0;
let artworkThumbnail = '';
const $ = (id) => document.getElementById(id);
const audio = $('audio');
audio.volume = 0.35;

// One GET to the radio origin: no credentials, no cache, given up after 8 s (the abort also
// ends the reading of the body). Anything but a 2xx reply with a JSON body throws.
async function getJSON(url, abort = new AbortController()) {
  const timer = setTimeout(() => abort.abort(), 8000);
  try {
    const reply = await fetch(url, {credentials: 'omit', cache: 'no-store', signal: abort.signal});
    if (!reply.ok) throw new Error('HTTP ' + reply.status);
    return await reply.json();
  } finally {
    clearTimeout(timer);
  }
}
function stationURL(value) {
  if (typeof value !== 'string' || value.length > 2048) return null;
  let url;
  try { url = new URL(value); } catch (e) { return null; }
  // An empty fragment ("#" alone) leaves url.hash empty; the href still shows it.
  if (url.origin !== SERVER || url.username || url.password || url.href.includes('#')) return null;
  return url.pathname.startsWith('/listen/') ? url.href : null;
}
function parseStations(data) {
  if (!Array.isArray(data)) throw new Error('station list is not an array');
  const taken = new Set();
  const result = [];
  for (const row of data.slice(0, 200)) {
    if (!row || typeof row !== 'object' || row.is_public !== true) continue;
    const code = row.shortcode;
    if (typeof code !== 'string' || !CODE.test(code) || taken.has(code)) continue;
    const mounts = Array.isArray(row.mounts) ? row.mounts : [];
    const passing = mounts.filter((mount) => mount && stationURL(mount.url));
    const fallback = passing.find((mount) => mount.is_default) || passing[0];
    const stream = stationURL(row.listen_url) || (fallback ? stationURL(fallback.url) : null);
    if (!stream) continue;
    const name = (String(row.name || code).trim() || code).slice(0, 80);
    result.push({code, name, stream});
    taken.add(code);
  }
  return result;
}
function controls() {
  const play = $('play');
  play.textContent = wanted ? '■ Stop radio' : '▶ Play live';
  play.disabled = !selectedStation;
}
function stationPanelOpen(open) {
  $('stations-panel').hidden = !open;
  $('station-picker').setAttribute('aria-expanded', open ? 'true' : 'false');
}
function clearArtwork() {
  artworkThumbnail = '';
  for (const id of ['art', 'ambient-art']) {
    const image = $(id);
    image.onload = null;
    image.onerror = null;
    image.hidden = true;
    image.removeAttribute('src');
  }
}
function stationStatus(data) {
  if (!data) return UNKNOWN;
  if (data.is_online === false) return {state: 'off-air', text: 'Off air', dj: ''};
  if (data.is_online !== true) return UNKNOWN;
  const live = data.live;
  if (live && live.is_live === true) {
    return {state: 'live-dj', text: 'Live DJ', dj: String(live.streamer_name || '').trim().slice(0, 80)};
  }
  return {state: 'on-air', text: 'On air', dj: ''};
}
function renderStations() {
  const key = JSON.stringify([stations.map(({code, name, stream}) => ({code, name, stream})),
                              selectedStation ? selectedStation.code : null]);
  if (key === discoveryKey) return;
  discoveryKey = key;
  const list = $('station-list');
  list.replaceChildren();
  for (const station of stations) {
    const entry = document.createElement('button');
    entry.className = 'station-choice';
    entry.dataset.station = station.code;
    entry.setAttribute('aria-pressed', selectedStation && selectedStation.code === station.code ? 'true' : 'false');
    const name = document.createElement('span');
    name.className = 'station-name';
    name.textContent = station.name;
    const badge = document.createElement('span');
    badge.className = 'station-status';
    badge.textContent = 'Checking…';
    const dj = document.createElement('span');
    dj.className = 'station-dj';
    entry.append(name, badge, dj);
    entry.addEventListener('click', () => { selectStation(entry.dataset.station, true); stationPanelOpen(false); });
    list.appendChild(entry);
  }
  renderStationStatuses();
}
function renderStationStatuses() {
  for (const entry of $('station-list').children) {
    const status = stationStatuses.get(entry.dataset.station) || UNKNOWN;
    const badge = entry.querySelector('.station-status');
    const dj = entry.querySelector('.station-dj');
    badge.className = 'station-status ' + status.state;
    if (badge.textContent !== status.text) badge.textContent = status.text;
    if (dj.textContent !== status.dj) dj.textContent = status.dj;
    dj.hidden = status.dj === '';
  }
}
function selectStation(code, retune = false) {
  const found = stations.find((station) => station.code === code) || null;
  if (found && selectedStation && found.code === selectedStation.code && found.stream === selectedStation.stream) {
    selectedStation = found;
    $('station-picker').textContent = found.name + ' ▾';
    renderStations();
    return;
  }
  const resume = retune && wanted;
  stopRadio();
  metadataRevision += 1;
  if (metadataAbort) metadataAbort.abort();
  metadataAbort = null;
  updating = false;
  selectedStation = found;
  clearArtwork();
  if (found) preferredStation = found.code;
  $('station-picker').textContent = found ? found.name + ' ▾' : 'Choose station ▾';
  $('title').textContent = found ? found.name : 'GarnavelWave';
  $('artist').textContent = 'Garnavel Radio';
  $('badge').textContent = 'RADIO';
  refreshMarquee('title');
  refreshMarquee('artist');
  $('status').textContent = found ? 'Press Play to tune in.' : 'No public stations available. Refresh to check again.';
  controls();
  renderStations();
  if (!found) return;
  updateTrack();
  if (resume) startRadio();
}
async function discoverStations() {
  if (discovering) return;
  discovering = true;
  const refresh = $('refresh-stations');
  refresh.disabled = true;
  $('discovery-status').textContent = 'Checking stations…';
  try {
    stations = parseStations(await getJSON(DISCOVERY));
    const current = selectedStation && stations.find((station) => station.code === selectedStation.code);
    const next = current || stations.find((station) => station.code === preferredStation) || stations[0];
    selectStation(next ? next.code : null);
    renderStations();
    $('discovery-status').textContent = stations.length + ' public station' + (stations.length === 1 ? '' : 's');
  } catch (e) {
    $('discovery-status').textContent = 'Could not refresh stations. Try again shortly.';
    if (!selectedStation) $('status').textContent = 'Could not load stations. Open the station picker to retry.';
  } finally {
    discovering = false;
    refresh.disabled = false;
  }
}
async function updateStationStatuses() {
  if (statusesUpdating) return;
  statusesUpdating = true;
  try {
    const rows = await getJSON(SERVER + '/api/nowplaying');
    if (!Array.isArray(rows)) throw new Error('statuses are not an array');
    const next = new Map();
    for (const row of rows.slice(0, 200)) {
      const code = row && row.station && row.station.shortcode;
      if (typeof code === 'string' && CODE.test(code)) next.set(code, stationStatus(row));
    }
    stationStatuses = next;
  } catch (e) {
    stationStatuses = new Map();
  } finally {
    statusesUpdating = false;
    renderStationStatuses();
  }
}
// The largest centred square of the cover, as a 28 by 28 PNG; empty when it cannot be made.
function thumbnail(image) {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 28;
    canvas.height = 28;
    const side = Math.min(image.naturalWidth, image.naturalHeight);
    const left = (image.naturalWidth - side) / 2;
    const top = (image.naturalHeight - side) / 2;
    canvas.getContext('2d').drawImage(image, left, top, side, side, 0, 0, 28, 28);
    const png = canvas.toDataURL('image/png');
    return png.startsWith('data:image/png;base64,') ? png : '';
  } catch (e) {
    return '';
  }
}
function showCover(address, revision) {
  const art = $('art');
  const ambient = $('ambient-art');
  artworkThumbnail = '';
  art.hidden = true;
  art.crossOrigin = 'anonymous';
  ambient.crossOrigin = 'anonymous';
  art.onload = () => {
    if (revision !== metadataRevision) return;
    art.hidden = false;
    ambient.src = art.src;
    ambient.hidden = false;
    artworkThumbnail = thumbnail(art);
  };
  art.onerror = () => {
    if (revision !== metadataRevision) return;
    artworkThumbnail = '';
    art.hidden = true;
    ambient.hidden = true;
    ambient.removeAttribute('src');
  };
  art.src = address;
}
async function updateTrack() {
  if (updating || !selectedStation) return;
  updating = true;
  const revision = metadataRevision;
  const station = selectedStation;
  const abort = new AbortController();
  metadataAbort = abort;
  try {
    const data = await getJSON(SERVER + '/api/nowplaying/' + encodeURIComponent(station.code), abort);
    if (revision !== metadataRevision) return;
    if (data === null) throw new Error('no now-playing data');
    const song = (data.now_playing && data.now_playing.song) || {};
    $('title').textContent = song.title || station.name;
    $('artist').textContent = song.artist || 'Garnavel Radio';
    refreshMarquee('title');
    refreshMarquee('artist');
    $('badge').textContent = !data.is_online ? 'OFF AIR' : data.live && data.live.is_live ? 'LIVE DJ' : 'ON AIR';
    let art = null;
    try { art = typeof song.art === 'string' ? new URL(song.art) : null; } catch (e) { art = null; }
    if (art && art.origin === SERVER) {
      if ($('art').getAttribute('src') !== art.href) showCover(art.href, revision);
    } else {
      clearArtwork();
    }
  } catch (e) {
    if (revision === metadataRevision) $('badge').textContent = 'INFO UNAVAILABLE';
  } finally {
    if (revision === metadataRevision) {
      updating = false;
      metadataAbort = null;
    }
  }
}
// Drops the stream: no source, and a reload with none closes its connection.
function resetAudio() {
  audio.removeAttribute('src');
  audio.load();
}
function startRadio() {
  if (starting || !selectedStation) return;
  attempt += 1;
  const mine = attempt;
  wanted = true;
  starting = true;
  controls();
  $('status').textContent = 'Connecting to ' + selectedStation.name + '…';
  audio.src = selectedStation.stream;
  const outcome = (playing) => {
    if (mine !== attempt) return;
    if (wanted && playing) {
      $('status').textContent = 'Listening live.';
    } else if (wanted) {
      wanted = false;
      resetAudio();
      $('status').textContent = 'Could not connect. Press Play to retry.';
    }
    starting = false;
    controls();
  };
  let play;
  try { play = audio.play(); } catch (e) { play = Promise.reject(e); }
  Promise.resolve(play).then(() => outcome(true), () => outcome(false));
}
function stopRadio() {
  attempt += 1;
  wanted = false;
  starting = false;
  audio.pause();
  resetAudio();
  $('status').textContent = 'Radio stopped.';
  controls();
}
// Slides a line that does not fit: rest 1.2 s, move left at 24 px/s until its end shows, rest
// 1.2 s, move back. A line whose text and sizes are unchanged keeps its running motion.
function refreshMarquee(id) {
  const span = $(id);
  const space = span.parentElement.clientWidth;
  const width = span.scrollWidth;
  const distance = Math.max(0, width - space);
  const key = span.textContent + '|' + space + '|' + width;
  if (span.dataset.motionKey === key) return;
  span.dataset.motionKey = key;
  for (const animation of span.getAnimations()) animation.cancel();
  if (distance <= 1) return;
  const travel = distance / 24;
  const pause = 1.2;
  const cycle = 2 * travel + 3 * pause;
  const at = (px, seconds) => ({transform: 'translateX(' + px + 'px)', offset: seconds / cycle});
  span.animate([at(0, 0), at(0, pause), at(-distance, pause + travel), at(-distance, 2 * pause + travel),
                at(0, 2 * pause + 2 * travel), at(0, cycle)],
               {duration: cycle * 1000, iterations: Infinity, easing: 'linear'});
}
const resizeMetadata = new ResizeObserver(() => { refreshMarquee('title'); refreshMarquee('artist'); });
$('play').addEventListener('click', () => (wanted ? stopRadio() : startRadio()));
$('volume').addEventListener('input', (event) => {
  audio.volume = Number(event.target.value) / 100;
  $('level').textContent = event.target.value + '%';
});
audio.addEventListener('waiting', () => { if (wanted) $('status').textContent = 'Buffering…'; });
audio.addEventListener('playing', () => { if (wanted) $('status').textContent = 'Listening live.'; });
audio.addEventListener('error', () => {
  if (!wanted) return;
  wanted = false;
  starting = false;
  resetAudio();
  $('status').textContent = 'Stream interrupted. Press Play to reconnect.';
  controls();
});
$('station-picker').addEventListener('click', () => stationPanelOpen($('stations-panel').hidden));
$('close-stations').addEventListener('click', () => stationPanelOpen(false));
$('refresh-stations').addEventListener('click', () => { discoverStations(); updateStationStatuses(); });
resizeMetadata.observe($('title').parentElement);
resizeMetadata.observe($('artist').parentElement);
stationPanelOpen(window.garnavelOpenStations !== false);
discoverStations();
updateStationStatuses();
setInterval(discoverStations, 60000);
setInterval(updateTrack, 15000);
setInterval(updateStationStatuses, 15000);
</script>
</body>
</html>
)PAGE";

// Takes text by value, so the caller's string stays as it was and the edited copy is handed back.
// Matching is exact and case-sensitive, and a text without from comes back unchanged; a token
// misspelt in the template would therefore reach the page as plain text, with no error raised
// here. from must not be empty: find would then match at every position and the loop would go on
// without reaching an end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search resumes behind the text just inserted, so a replacement that itself contains
  // from is not replaced again. Take "a-b-c" with from "-" and to "--": the hit at 1 gives
  // "a--b-c", the search from 1 + 2 = 3 finds the dash at 4 and gives "a--b--c", and the search
  // from 6 finds nothing. Resuming at the hit itself would match the inserted dash for ever.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    // The position is an offset and not an iterator, so it stays valid when the string grows and
    // moves to a larger buffer. Swapping the 10 characters of __ORIGIN__ for an origin of 24 makes
    // the text 14 characters longer at each hit and shifts everything behind it by as much.
    text.replace(at, from.size(), to);
  }
  return text;
}

// The script compares this text with URL.origin by strict equality, so it must have the exact form
// a browser gives an origin: scheme and host in lower case, no path, no trailing slash, no default
// port. RADIO_HOST therefore has to be a bare host name. With a slash at the end, stationURL would
// refuse each stream address, parseStations would return an empty list, and covers would be
// cleared instead of shown.
std::string radio_origin() { return "https://" + std::string(core::build_hosts::RADIO_HOST); }

// Built on the first call, whoever makes it. player_html() can thus ask for the address while this
// file's constants are still being initialised, without depending on the order in which they are
// written below.
const std::string& stations_url() {
  // The page reads this list at the start, on the refresh button and every 60 s. parseStations
  // looks at the first 200 rows and keeps those with is_public exactly true, a valid shortcode not
  // kept before, and a stream under /listen/ on the radio's origin. The stream is listen_url, else
  // the passing default mount, else the first passing mount. So a row with a foreign listen_url
  // and one good mount stays, with the mount's stream. A reply that is no array throws before
  // stations is assigned, and the old list remains.
  static const std::string url = radio_origin() + "/api/stations";
  return url;
}

// The text is the same for the whole run; anything that varies reaches the page from outside. In
// its script, wanted records what the user asked for, not whether sound is coming, so the button
// already offers Stop while the stream connects. A failed stream can report twice, through the
// audio element's error event and through the rejected play() promise. Whichever comes first
// clears wanted, and the other then leaves the status text alone, so the user reads one message
// and the button returns to Play.
const std::string& player_html() {
  // __ORIGIN__ stands in four places: the policy's connect-src, media-src and img-src, and the
  // script's SERVER. They have to agree, because the policy decides what the engine lets the page
  // reach while SERVER is what the script checks addresses against; if they differed, one side
  // would refuse what the other accepts. __DISCOVERY__ stands once and receives a complete
  // address, so the second pass finds nothing to fill in there. Both values go into single-quoted
  // script strings without escaping, so they must hold no quote, backslash or line break.
  static const std::string html =
      replace_all(replace_all(std::string(PLAYER_TEMPLATE), "__DISCOVERY__", stations_url()),
                  "__ORIGIN__", radio_origin());
  // Handed out by reference because PLAYER_HTML keeps a view of this very buffer. Were the
  // function to return a copy, the view would point at a temporary that is gone once the constant
  // has been initialised.
  return html;
}

// A document loaded from a data address has an opaque origin of its own, so its requests to the
// radio count as cross-origin and the replies must permit that with CORS headers. This is also why
// both cover images set crossOrigin to anonymous: without it, drawing the cover taints the canvas,
// toDataURL throws, and thumbnail() ends with its empty string. Such a document has no local
// storage either, so the page itself cannot keep the chosen station between runs.
const std::string& player_document_url() {
  // Plain text would not survive in an address: the first # of the style sheet would start a
  // fragment and cut the page off there, and % signs and line breaks would be altered too. The
  // charset is named because the page holds characters outside ASCII, such as the play sign and
  // the ellipsis, so the template's bytes must be UTF-8. Base64 writes 4 characters for every 3
  // bytes: a page of 30,000 bytes becomes 40,000 characters behind the prefix. The tokens must be
  // filled in before this step, since they can no longer be found in the encoded text.
  static const std::string url =
      "data:text/html;charset=utf-8;base64," + core::encode_base64(player_html());
  return url;
}

}  // namespace

// These three are views and own no text; the strings belong to the functions above. They are set
// during static initialisation, so a static initialiser in another file may run earlier and would
// then see an empty view. The strings are destroyed when the program exits, so destructors of
// other static objects should not count on the views either.
const std::string_view STATIONS_URL = stations_url();
// The script reads its two start values once, while it runs, so they must be on window before
// that. Without garnavelPreferredStation it takes garnavel_fm, and the station panel opens unless
// garnavelOpenStations is exactly false; undefined or 0 leave it open. The preferred station wins
// only if discovery finds it. Otherwise the first listed one is selected and becomes the
// preference. When a playing station drops out of a later list it is replaced in the same way and
// the sound stops, because discovery calls selectStation without retune.
const std::string_view PLAYER_HTML = player_html();
// The address contains the whole page, so an edit to any character of the template, or another
// radio host, changes it. Code that checks a navigation has to compare with this constant and not
// with a stored copy.
const std::string_view PLAYER_DOCUMENT_URL = player_document_url();

}  // namespace wendral::apps
