// The console page: polls /api/state, refreshes the still picture and sends
// one command or fault per button press. Everything that comes from the
// camera or the cloud is put on the page as text (textContent), never as HTML.
"use strict";

const POLL_MS = 1000;
const STILL_MS = 2000;

const $ = (id) => document.getElementById(id);

function text(id, value) {
  $(id).textContent = value === null || value === undefined || value === "" ? "-" : String(value);
}

function el(tag, content, cls) {
  const e = document.createElement(tag);
  if (content !== undefined && content !== null) e.textContent = String(content);
  if (cls) e.className = cls;
  return e;
}

function clock(seconds) {
  return seconds ? new Date(seconds * 1000).toLocaleTimeString([], { hour12: false }) : "-";
}

function ago(seconds, now) {
  const s = Math.max(0, Math.round(now - seconds));
  if (s < 60) return s + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s ago";
  return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min ago";
}

function fill(parent, children) {
  parent.replaceChildren(...children);
}

function kvRows(pairs) {
  return (pairs || []).map(([k, v]) => {
    const tr = el("tr");
    tr.append(el("td", k), el("td", typeof v === "object" ? JSON.stringify(v) : v));
    return tr;
  });
}

function renderCamera(s) {
  const c = s.camera;
  const badge = $("camera-state");
  badge.textContent = c.online ? "online" : "offline";
  badge.className = "badge " + (c.online ? "on" : "off");
  $("cloud-info").textContent = "platform " + s.cloud.platform_url + " \u00b7 gateway 127.0.0.1:" +
    s.cloud.gateway_port + (s.cloud.tls ? " (TLS)" : " (plain TCP)");
  if (c.link) {
    text("online-since", clock(c.link.online_since) + " (" + ago(c.link.online_since, s.time) + ")");
    text("link-kind", c.link.kind + ", link " + c.link.number + " from " + c.link.peer +
      (c.link.silent ? ", not answering pings" : ""));
  } else {
    text("online-since", "offline");
    text("link-kind", c.links_total ? "no link logged in" : "no link yet");
  }
  text("reconnects", c.reconnects);
  text("logins", c.logins);
  text("pings", c.pongs + " of " + c.pings);
  const reg = c.registration;
  text("registration", reg ? (reg.signature_ok ? "registered" : "refused") + " at " + clock(reg.at) +
    (reg.count > 1 ? " (" + reg.count + " registrations)" : "") : "none yet");
  fill($("login-fields"), kvRows(c.login_fields));
  fill($("reg-fields"), kvRows(reg ? reg.fields : []));
  $("reg-answer").textContent = reg && reg.answer ? reg.answer : "";

  fill($("links").querySelector("tbody"), c.links.slice().reverse().map((l) => {
    const tr = el("tr");
    const state = l.online ? (l.logged_in ? "online" : "opening") :
      "closed" + (l.close_reason ? ": " + l.close_reason : "");
    tr.append(el("td", l.number), el("td", l.kind + (l.playback ? " playback" : "")), el("td", clock(l.opened_at)),
      el("td", l.pongs + "/" + l.pings), el("td", state, l.online ? "ok wrap" : "muted wrap"));
    return tr;
  }));
}

function renderLive(s) {
  const l = s.live;
  text("fps", l.fps.toFixed(1));
  text("kbps", l.kbps);
  text("codec", l.codec);
  text("audio-packets", l.audio_packets + (l.audio_kbps ? " (" + l.audio_kbps + " kbit/s)" : ""));
  text("key-frames", l.key_frames);
  text("media-problems", l.media_problems);
}

function renderRequests(s) {
  fill($("request-rows"), s.requests.map((r) => {
    const tr = el("tr");
    tr.append(el("td", r.seq), el("td", clock(r.at)), el("td", r.what),
      el("td", r.signature_ok ? "valid" : "wrong", r.signature_ok ? "ok" : "bad"),
      el("td", r.outcome, r.outcome === "answered" ? "ok" : "bad"),
      el("td", r.answer || "", "answer"));
    return tr;
  }));
}

function renderCommands(s) {
  fill($("answers"), s.commands.map((c) => {
    const li = el("li");
    li.dataset.command = c.name;
    li.dataset.state = c.state;
    li.append(el("span", c.label, "label"),
      el("span", clock(c.sent_at) + " \u00b7 request " + c.request +
        (c.sub !== null ? "/" + c.sub : "") + " \u00b7 " + c.state, "muted"));
    if (c.params && c.params.title !== undefined) li.append(el("span", "title: " + c.params.title, "answer"));
    // An upgrade's answers are its reports, shown one line each below.
    if (c.answer !== null && !c.reports) li.append(el("span", c.answer, "answer camera-answer"));
    if (c.data) li.append(el("span", c.data, "answer"));
    (c.reports || []).forEach((r) => li.append(el("span", "upgrade report: " + r, "answer report")));
    return li;
  }));
  const pf = $("platform-fail");
  pf.textContent = s.faults.platform_failing ? "Let the platform answer again" : "Make the platform fail";
  pf.classList.toggle("active", s.faults.platform_failing);
  fill($("faults-done"), s.faults.done.map((f) => {
    const li = el("li");
    li.append(el("span", clock(f.at), "muted"), document.createTextNode(" " + f.text));
    return li;
  }));
}

function fileLinks(parent, files, make) {
  fill(parent, files.length ? files.slice().reverse().map(make) : [el("span", "none yet", "muted")]);
}

function renderEvents(s) {
  const ev = s.events;
  $("events-none").hidden = !!ev;
  $("events-body").hidden = !ev;
  if (ev) {
    const items = ev.alarms.map((a) => el("li", "alarm type " + a.alarm_type + " at " +
      clock(a.time_ms / 1000) + (a.is_record ? ", with a clip" : ", with a picture") +
      " (" + a.picture_bytes + " picture bytes)"));
    ev.pushes.forEach((p) => {
      const li = el("li");
      li.append(el("span", "alarm push " + p.seq, "label"), el("span", clock(p.at), "muted"),
        el("span", p.text, "answer"));
      items.push(li);
    });
    fill($("alarms"), items.length ? items : [el("li", "none yet", "muted")]);
    const thumb = (f) => {
      const a = el("a");
      a.href = f.url;
      a.target = "_blank";
      const img = el("img");
      img.src = f.url;
      img.alt = f.kind + " " + f.index;
      a.append(img);
      return a;
    };
    fileLinks($("pictures"), ev.pictures, thumb);
    fileLinks($("captures"), ev.captures, thumb);
    fileLinks($("clips"), ev.clips, (f) => {
      const box = el("div");
      const v = el("video");
      if (v.canPlayType('video/mp4; codecs="avc1.42E01E"')) {
        v.src = f.url;
        v.controls = true;
        v.preload = "metadata";
        box.append(v);
      }
      const a = el("a", "clip " + f.index + " (" + f.size + " bytes)");
      a.href = f.url;
      a.download = "clip-" + f.index + ".mp4";
      box.append(el("br"), a);
      return box;
    });
  }
  const cr = s.cloud_recording;
  if (cr) {
    const open = cr.open.map((x) => "section " + x.number + " of link " + x.link + ", " + x.seconds + " s so far");
    $("recording-state").textContent = (cr.recording ? "Recording now: " + open.join("; ") + "." : "Not recording.") +
      " " + (cr.sections.length ? cr.sections.length + (cr.sections.length === 1 ? " section" : " sections") + " ended." : "No section ended yet.");
    $("recording-state").dataset.recording = cr.recording ? "1" : "0";
    fill($("sections"), cr.sections.slice().reverse().map((x) => {
      const li = el("li");
      const a = el("a", "section " + x.number);
      a.href = x.url;
      a.download = "section-" + x.number + ".h264";
      li.append(a, document.createTextNode(": link " + x.link + ", " + x.frames + " frames, " +
        x.seconds + " s" + (x.key_frame_first ? ", starts with a key frame" : "")));
      return li;
    }));
  }
}

// Time stamps of a recording, in ms from its start.
function position(ms) {
  return (ms / 1000).toFixed(2) + " s";
}

function renderPlayback(s) {
  const pb = s.playback;
  const links = pb ? pb.links : [];
  $("playback-none").hidden = links.length > 0;
  $("playback-links").hidden = links.length === 0;
  fill($("playback-rows"), links.map((p) => {
    const tr = el("tr");
    tr.dataset.link = p.link;
    tr.dataset.state = p.state;
    tr.append(el("td", p.link), el("td", p.state, p.state === "open" ? "ok" : "muted"),
      el("td", p.frames, "frames"), el("td", p.nal_units), el("td", position(p.first_time_ms)),
      el("td", position(p.last_time_ms)), el("td", p.problems, p.problems ? "bad" : ""));
    return tr;
  }));
}

async function post(path, body) {
  const r = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Zarvo-Console": "1" },
    body: JSON.stringify(body),
  });
  const answer = await r.json();
  if (!r.ok) throw new Error(answer.error || "HTTP " + r.status);
  return answer;
}

// One press, one request: the button stays disabled until the server took it.
async function press(button, path, body) {
  if (button.disabled) return;
  button.disabled = true;
  const err = $("command-error");
  try {
    await post(path, body);
    err.hidden = true;
  } catch (e) {
    err.textContent = e.message;
    err.hidden = false;
  } finally {
    button.disabled = false;
    poll();
  }
}

document.querySelectorAll("#command-buttons button, #plan-buttons button, #playback-buttons button").forEach((b) => {
  b.addEventListener("click", () => press(b, "/api/command", { name: b.dataset.command }));
});
$("osd-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const b = e.target.querySelector("button");
  press(b, "/api/command", { name: "osd-title", title: $("osd-title").value });
});
document.querySelectorAll("button[data-fault]").forEach((b) => {
  b.addEventListener("click", () => press(b, "/api/fault", { name: b.dataset.fault }));
});

let polling = false;
async function poll() {
  if (polling) return;
  polling = true;
  try {
    const r = await fetch("/api/state", { cache: "no-store" });
    const s = await r.json();
    renderCamera(s);
    renderLive(s);
    renderRequests(s);
    renderCommands(s);
    renderEvents(s);
    renderPlayback(s);
    $("poll-state").textContent = "updated " + clock(s.time);
  } catch (e) {
    $("poll-state").textContent = "cloud not reachable";
  } finally {
    polling = false;
  }
}

function refreshStill() {
  const probe = new Image();
  probe.onload = () => {
    $("still").src = probe.src;
    $("still").hidden = false;
    $("still-none").hidden = true;
  };
  probe.src = "/api/still.jpg?t=" + Date.now();
}

poll();
refreshStill();
setInterval(poll, POLL_MS);
setInterval(refreshStill, STILL_MS);
