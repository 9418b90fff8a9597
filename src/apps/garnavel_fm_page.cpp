// The radio player page: markup, style sheet and script in one document, loaded from memory.
// Station rows reach the page as outside text, so the script builds every entry with
// createElement and textContent, never with innerHTML.
#include <string>

#include "apps/garnavel_fm_app.h"

#include <vector>

#include "core/base64.h"
#include "core/build_hosts.h"

namespace wendral::apps {
namespace {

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
body{background:#0b1420;color:#edf4fa;font-family:"Segoe UI",sans-serif;padding:12px;display:flex;justify-content:center}
.backdrop{position:fixed;inset:0;pointer-events:none;background:radial-gradient(ellipse at top,#263041,#0b1420 75%)}
.backdrop img{width:100%;height:100%;object-fit:cover;transform:scale(1.16);filter:blur(22px) brightness(.65) saturate(.8)}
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
#stations-panel{position:absolute;inset:0;z-index:3;display:flex;flex-direction:column;padding:12px;gap:10px;background:rgba(11,20,32,.97);border-radius:12px}
#stations-panel[hidden]{display:none}
.station-heading{display:flex;align-items:center;justify-content:space-between;font-weight:700}
.ghost{width:auto;background:#263549;color:#edf4fa;padding:7px 10px;font-size:12px}
#station-list{flex:1;overflow-y:auto;scrollbar-width:none;display:flex;flex-direction:column;gap:8px}
.station-choice{flex-shrink:0;display:flex;flex-direction:column;align-items:flex-start;gap:7px;background:#233345;color:#edf4fa;padding:12px;font-size:13px;word-break:break-all;text-align:left}
.station-choice[aria-pressed="true"]{background:#ff8069;color:#1c1720}
.station-status{border-radius:20px;padding:3px 7px;font-size:10px;line-height:1.3;font-weight:700;background:#354254;color:#e4eaf0}
.station-status::before{content:"";display:inline-block;width:6px;height:6px;border-radius:50%;background:currentColor;margin-right:5px}
.station-status.on-air{background:#173d30;color:#8ce2b6}
.station-status.live-dj{background:#3e2540;color:#ffc0e4}
.station-status.off-air{background:#303640;color:#c2c8d0}
.station-dj{font-size:11px;font-weight:400;line-height:1.3;word-break:break-all}
.station-dj:empty{display:none}
#discovery-status{font-size:11px;color:#a9bbc9;margin:0;line-height:1.4}
.station-refresh{font-size:12px;padding:9px}
@media (min-width:600px){body{padding:24px}header{margin-bottom:24px}.layout{display:grid;grid-template-columns:1fr 1fr;gap:32px;align-items:center}.art-space{height:100%}.cover{width:min(100cqw,100cqh,460px);height:min(100cqw,100cqh,460px)}h1{font-size:clamp(22px,3vw,34px)}.artist{font-size:18px}#status{font-size:13px;margin:18px 0}#play{padding:18px}.volume{font-size:13px;margin-top:24px}}
@media (min-width:600px) and (min-height:480px){.note{display:block;font-size:12px;line-height:1.5;color:#8499aa;margin-top:18px}}
@media (max-height:260px){body{padding:8px}header{margin-bottom:6px}.layout{gap:6px}.volume{margin-top:8px}}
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
<label class="volume">Volume<input id="volume" type="range" min="0" max="100" value="35"><output id="level">35%</output></label>
<p class="note">Live community radio. Playback starts only when you press Play.</p>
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

async function getJSON(url, signal) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 8000);
  if (signal) signal.addEventListener('abort', () => abort.abort());
  try {
    const reply = await fetch(url, {credentials: 'omit', cache: 'no-store', signal: abort.signal});
    if (!reply.ok) throw new Error('status ' + reply.status);
    return await reply.json();
  } finally { clearTimeout(timer); }
}
function text(value, limit) {
  const t = String(value ?? '').trim();
  return t.slice(0, limit);
}
function stationURL(value) {
  if (typeof value !== 'string' || value.length > 2048) return null;
  let url;
  try { url = new URL(value); } catch (e) { return null; }
  if (url.origin !== SERVER || url.username || url.password || url.hash) return null;
  if (!url.pathname.startsWith('/listen/')) return null;
  return url.href;
}
function parseStations(data) {
  if (!Array.isArray(data)) throw new Error('not a list');
  const taken = new Set();
  const result = [];
  for (const row of data.slice(0, 200)) {
    if (!row || typeof row !== 'object' || row.is_public !== true) continue;
    const code = row.shortcode;
    if (typeof code !== 'string' || !CODE.test(code) || taken.has(code)) continue;
    const mounts = Array.isArray(row.mounts) ? row.mounts : [];
    const passing = mounts.filter((m) => m && stationURL(m.url));
    const fallback = passing.find((m) => m.is_default) || passing[0];
    const stream = stationURL(row.listen_url) || (fallback ? stationURL(fallback.url) : null);
    if (!stream) continue;
    const name = text(row.name || code, 80) || code;
    result.push({code, name, stream});
    taken.add(code);
  }
  return result;
}
function controls() {
  const play = $('play');
  play.textContent = wanted ? '■ Stop' : '▶ Play live';
  play.disabled = !selectedStation;
}
function stationPanelOpen(open) {
  $('stations-panel').hidden = !open;
  $('station-picker').setAttribute('aria-expanded', open ? 'true' : 'false');
}
function clearArtwork() {
  for (const id of ['art', 'ambient-art']) { const img = $(id); img.hidden = true; img.removeAttribute('src'); }
  artworkThumbnail = '';
}
function stationStatus(data) {
  if (!data) return {state: 'unknown', text: 'Status unavailable', dj: ''};
  if (data.live && data.live.is_live) return {state: 'live-dj', text: 'Live DJ', dj: text(data.live.streamer_name, 80)};
  if (data.is_online) return {state: 'on-air', text: 'On air', dj: ''};
  return {state: 'off-air', text: 'Off air', dj: ''};
}
function renderStations() {
  const key = JSON.stringify(stations) + '|' + (selectedStation ? selectedStation.code : '');
  if (key === discoveryKey) return renderStationStatuses();
  discoveryKey = key;
  const list = $('station-list');
  list.replaceChildren();
  for (const station of stations) {
    const entry = document.createElement('button');
    entry.className = 'station-choice';
    entry.dataset.station = station.code;
    entry.setAttribute('aria-pressed', selectedStation && selectedStation.code === station.code ? 'true' : 'false');
    for (const part of ['station-name', 'station-status', 'station-dj']) {
      const span = document.createElement('span');
      span.className = part;
      entry.appendChild(span);
    }
    entry.firstChild.textContent = station.name;
    entry.addEventListener('click', () => { selectStation(station.code, true); stationPanelOpen(false); });
    list.appendChild(entry);
  }
  renderStationStatuses();
}
function renderStationStatuses() {
  for (const entry of $('station-list').children) {
    const status = stationStatuses.get(entry.dataset.station);
    const badge = entry.querySelector('.station-status');
    badge.className = 'station-status' + (status ? ' ' + status.state : '');
    badge.textContent = status ? status.text : 'Checking…';
    entry.querySelector('.station-dj').textContent = status ? status.dj : '';
  }
}
function selectStation(code, retune = false) {
  const found = stations.find((s) => s.code === code) || null;
  if (found && selectedStation && found.code === selectedStation.code && found.stream === selectedStation.stream) {
    selectedStation = found;
    $('station-picker').textContent = found.name + ' ▾';
    renderStations();
    if (!retune) return;
  }
  const playing = wanted;
  if (playing) stopRadio();
  selectedStation = found;
  if (found) preferredStation = found.code;
  metadataRevision += 1;
  if (metadataAbort) metadataAbort.abort();
  clearArtwork();
  $('station-picker').textContent = found ? found.name + ' ▾' : 'No stations';
  $('title').textContent = found ? found.name : 'GarnavelWave';
  $('artist').textContent = 'Garnavel Radio';
  $('status').textContent = found ? 'Ready' : 'No public stations right now.';
  renderStations();
  controls();
  if (found) updateTrack();
  if (found && playing && retune) startRadio();
}
async function discoverStations() {
  if (discovering) return;
  discovering = true;
  $('refresh-stations').disabled = true;
  $('discovery-status').textContent = 'Checking stations…';
  try {
    stations = parseStations(await getJSON(DISCOVERY));
    const keep = selectedStation && stations.some((s) => s.code === selectedStation.code);
    const next = keep ? selectedStation.code
      : (stations.find((s) => s.code === preferredStation) || stations[0] || {}).code;
    selectStation(next ?? null);
    renderStations();
    $('discovery-status').textContent = stations.length + ' public station' + (stations.length === 1 ? '' : 's');
  } catch (e) {
    $('discovery-status').textContent = 'Could not refresh stations. Try again shortly.';
    if (!selectedStation) $('status').textContent = 'Could not load stations. Open the station picker to retry.';
  } finally {
    discovering = false;
    $('refresh-stations').disabled = false;
  }
}
async function updateStationStatuses() {
  if (statusesUpdating) return;
  statusesUpdating = true;
  try {
    const rows = await getJSON(SERVER + '/api/nowplaying');
    if (!Array.isArray(rows)) throw new Error('not a list');
    const next = new Map();
    for (const row of rows.slice(0, 200)) {
      const code = row && row.station && row.station.shortcode;
      if (typeof code === 'string' && CODE.test(code)) next.set(code, stationStatus(row));
    }
    stationStatuses = next;
  } catch (e) {
    stationStatuses = new Map(stations.map((s) => [s.code, stationStatus(null)]));
  } finally {
    statusesUpdating = false;
    renderStationStatuses();
  }
}
function thumbnail(img) {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 28; canvas.height = 28;
    const side = Math.min(img.naturalWidth, img.naturalHeight);
    canvas.getContext('2d').drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, 0, 0, 28, 28);
    return canvas.toDataURL('image/png');
  } catch (e) { return ''; }
}
async function updateTrack() {
  if (!selectedStation) return;
  const revision = metadataRevision;
  if (metadataAbort) metadataAbort.abort();
  metadataAbort = new AbortController();
  updating = true;
  try {
    const data = await getJSON(SERVER + '/api/nowplaying/' + encodeURIComponent(selectedStation.code), metadataAbort.signal);
    if (revision !== metadataRevision || !data || typeof data !== 'object') return;
    const song = (data.now_playing && data.now_playing.song) || {};
    $('title').textContent = text(song.title, 180) || selectedStation.name;
    $('artist').textContent = text(song.artist, 120) || 'Garnavel Radio';
    $('badge').textContent = data.live && data.live.is_live ? 'LIVE DJ' : data.is_online ? 'ON AIR' : 'OFF AIR';
    let art = null;
    try { art = new URL(song.art); } catch (e) { art = null; }
    if (art && art.origin === SERVER) {
      const img = $('art');
      img.onload = () => {
        if (revision !== metadataRevision) return;
        img.hidden = false;
        $('ambient-art').src = img.src; $('ambient-art').hidden = false;
        artworkThumbnail = thumbnail(img);
      };
      img.onerror = () => { if (revision === metadataRevision) clearArtwork(); };
      img.src = art.href;
    } else {
      clearArtwork();
    }
  } catch (e) {
    if (revision === metadataRevision) $('badge').textContent = 'RADIO';
  } finally {
    if (revision === metadataRevision) updating = false;
  }
}
function startRadio() {
  if (!selectedStation) return;
  attempt += 1;
  const mine = attempt;
  wanted = true; starting = true;
  audio.src = selectedStation.stream;
  $('status').textContent = 'Connecting…';
  controls();
  audio.play().then(() => { if (mine === attempt) starting = false; }).catch(() => {
    if (mine !== attempt) return;
    starting = false; wanted = false;
    $('status').textContent = 'Could not play this station.';
    controls();
  });
}
function stopRadio() {
  attempt += 1;
  wanted = false; starting = false;
  audio.pause();
  audio.removeAttribute('src');
  audio.load();
  $('status').textContent = 'Stopped';
  controls();
}
$('play').addEventListener('click', () => (wanted ? stopRadio() : startRadio()));
$('volume').addEventListener('input', (e) => {
  audio.volume = Number(e.target.value) / 100;
  $('level').textContent = e.target.value + '%';
});
audio.addEventListener('waiting', () => { if (wanted) $('status').textContent = 'Buffering…'; });
audio.addEventListener('playing', () => { if (wanted) $('status').textContent = 'Playing live'; });
audio.addEventListener('error', () => {
  if (!wanted) return;
  wanted = false; starting = false;
  $('status').textContent = 'The stream stopped. Press Play to try again.';
  controls();
});
$('station-picker').addEventListener('click', () => stationPanelOpen($('stations-panel').hidden));
$('close-stations').addEventListener('click', () => stationPanelOpen(false));
$('refresh-stations').addEventListener('click', () => { discoverStations(); updateStationStatuses(); });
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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::string& player_html() {
  static const std::string html = [] {
    const std::string origin = "https://" + std::string(core::build_hosts::RADIO_HOST);
    return replace_all(replace_all(std::string(PLAYER_TEMPLATE), "__DISCOVERY__", origin + "/api/stations"),
                       "__ORIGIN__", origin);
  }();
  return html;
}

}  // namespace

const std::string_view PLAYER_HTML = player_html();

const std::string& player_document_url() {
  static const std::string url =
      "data:text/html;charset=utf-8;base64," + core::encode_base64(player_html());
  return url;
}

}  // namespace wendral::apps
