// One participant of the call in a browser: joins the hub over its WebSocket, sends the camera as VP8
// to every other participant, and draws each one's stream on a canvas, where it reads back the frame
// stamp (for the latency from capture to this canvas) and the mask's flatness. ?report=S sends what
// it saw to the hub every S seconds, which prints it.
"use strict";

const kClockRounds = 8; // round trips to the hub's clock; the shortest one counts
const params = new URLSearchParams(location.search);
const reportSeconds = Number(params.get("report") || 0);

const stateLine = document.getElementById("state");
const tiles = document.getElementById("tiles");
const peers = new Map(); // participant number -> Peer
let socket = null;
let camera = null;
let myNumber = 0;
let callSize = 0;
let phase = "connecting to the hub";
let clockOffsetUs = null; // hub's monotonic clock minus performance.now(), in microseconds
let bestRoundTrip = Infinity;
let clockSentAt = 0;
let clockRounds = 0;
let leaving = false;

function showState() {
  const others = [...peers.values()];
  const receiving = others.filter((peer) => peer.drawn > 0).length;
  const parts = [phase];
  if (myNumber > 0) parts.unshift(`participant ${myNumber}`);
  if (callSize > 0) parts.push(`call of ${callSize}`);
  if (others.length > 0) {
    parts.push(`linked to ${others.map((peer) => `${peer.id} (${peer.pc.connectionState})`).join(", ")}`);
    parts.push(`${receiving} of ${others.length} streams shown`);
  }
  stateLine.textContent = parts.join(" · ");
}

function send(message) {
  if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// The mid of the m-line'th media section of a description: the hub carries the line's index.
function midOf(description, mline) {
  const sections = (description ? description.sdp : "").split(/\r?\nm=/).slice(1);
  const found = sections[mline] ? sections[mline].match(/\r?\na=mid:([^\r\n]+)/) : null;
  return found ? found[1] : String(mline);
}

class Peer {
  constructor(id) {
    this.id = id;
    this.pc = new RTCPeerConnection({ iceServers: [] });
    this.chain = Promise.resolve(); // signalling for this peer, in the order it came
    this.drawn = 0;
    this.stamped = 0;
    this.latencySumMs = 0;
    this.latencyWorstMs = 0;
    this.mask = null;
    this.pc.onicecandidate = (event) => {
      if (event.candidate && event.candidate.candidate) {
        send({ type: "candidate", to: id, mline: event.candidate.sdpMLineIndex || 0, candidate: event.candidate.candidate });
      }
    };
    this.pc.onconnectionstatechange = showState;
    this.pc.ontrack = (event) => this.show(event.track);
    this.tile = document.createElement("figure");
    this.tile.className = "tile";
    this.canvas = document.createElement("canvas");
    this.video = document.createElement("video");
    this.video.muted = true;
    this.video.autoplay = true;
    this.video.playsInline = true;
    this.caption = document.createElement("figcaption");
    this.caption.textContent = `participant ${id}: waiting for its stream`;
    this.tile.append(this.canvas, this.caption);
    tiles.append(this.tile);
  }

  // Only VP8 goes out, the camera on it.
  addCamera(transceiver) {
    const vp8 = RTCRtpSender.getCapabilities("video").codecs.filter((codec) => codec.mimeType === "video/VP8");
    transceiver.direction = "sendrecv";
    if (vp8.length > 0) transceiver.setCodecPreferences(vp8);
    return transceiver.sender.replaceTrack(camera.getVideoTracks()[0]);
  }

  async offer() {
    await this.addCamera(this.pc.addTransceiver("video", { direction: "sendrecv" }));
    await this.pc.setLocalDescription(await this.pc.createOffer());
    send({ type: "offer", to: this.id, sdp: this.pc.localDescription.sdp });
  }

  async answer(sdp) {
    await this.pc.setRemoteDescription({ type: "offer", sdp });
    const transceiver = this.pc.getTransceivers().find((t) => t.receiver.track.kind === "video");
    if (transceiver) await this.addCamera(transceiver);
    await this.pc.setLocalDescription(await this.pc.createAnswer());
    send({ type: "answer", to: this.id, sdp: this.pc.localDescription.sdp });
  }

  then(step) {
    this.chain = this.chain.then(step).catch((error) => {
      phase = `participant ${this.id}: ${error}`;
      showState();
    });
  }

  show(track) {
    this.video.srcObject = new MediaStream([track]);
    this.video.play().catch(() => {});
    const context = this.canvas.getContext("2d", { willReadFrequently: true });
    const draw = () => {
      if (this.closed) return;
      const { videoWidth: width, videoHeight: height } = this.video;
      if (width > 0 && height > 0) {
        if (this.canvas.width !== width || this.canvas.height !== height) {
          this.canvas.width = width;
          this.canvas.height = height;
        }
        context.drawImage(this.video, 0, 0);
        const drawnAt = performance.now();
        const image = context.getImageData(0, 0, width, height);
        const stamp = Stamp.read(image);
        if (stamp !== null && clockOffsetUs !== null) {
          const latencyMs = (drawnAt * 1000 + clockOffsetUs - stamp.captureUs) / 1000;
          this.stamped += 1;
          this.latencySumMs += latencyMs;
          this.latencyWorstMs = Math.max(this.latencyWorstMs, latencyMs);
        }
        this.mask = Stamp.maskFlatness(image);
        this.drawn += 1;
        if (this.drawn === 1) showState();
        this.caption.textContent = `participant ${this.id}: ${width}x${height}, ${this.drawn} frames drawn`;
      }
      this.video.requestVideoFrameCallback(draw);
    };
    this.video.requestVideoFrameCallback(draw);
  }

  async summary() {
    let decoded = 0;
    (await this.pc.getStats()).forEach((entry) => {
      if (entry.type === "inbound-rtp" && entry.kind === "video") decoded += entry.framesDecoded || 0;
    });
    return {
      decoded,
      drawn: this.drawn,
      stamped: this.stamped,
      latencyMeanMs: this.stamped > 0 ? +(this.latencySumMs / this.stamped).toFixed(1) : null,
      latencyWorstMs: +this.latencyWorstMs.toFixed(1),
      maskInside: this.mask ? +this.mask.inside.toFixed(2) : null,
      maskOutside: this.mask ? +this.mask.outside.toFixed(2) : null,
    };
  }

  close() {
    this.closed = true;
    this.pc.close();
    this.tile.remove();
  }
}

function peerFor(id) {
  if (!peers.has(id)) peers.set(id, new Peer(id));
  return peers.get(id);
}

function askClock() {
  clockSentAt = performance.now();
  send({ type: "clock" });
}

function onClock(hubUs) {
  const now = performance.now();
  const roundTrip = now - clockSentAt;
  if (roundTrip < bestRoundTrip) {
    bestRoundTrip = roundTrip;
    clockOffsetUs = hubUs - ((clockSentAt + now) / 2) * 1000;
  }
  if (++clockRounds < kClockRounds) askClock();
}

function onMessage(message) {
  switch (message.type) {
    case "welcome":
      myNumber = message.id;
      phase = "waiting for the call to start";
      askClock();
      for (const id of message.peers ? message.peers.split(",").map(Number) : []) {
        const peer = peerFor(id);
        peer.then(() => peer.offer());
      }
      break;
    case "start":
      callSize = message.participants;
      phase = "in the call";
      break;
    case "offer": {
      const peer = peerFor(message.from);
      peer.then(() => peer.answer(message.sdp));
      break;
    }
    case "answer": {
      const peer = peers.get(message.from);
      if (peer) peer.then(() => peer.pc.setRemoteDescription({ type: "answer", sdp: message.sdp }));
      break;
    }
    case "candidate": {
      const peer = peers.get(message.from); // after its offer or answer, which the hub keeps in order
      if (peer)
        peer.then(() =>
          peer.pc.addIceCandidate({
            candidate: message.candidate,
            sdpMLineIndex: message.mline,
            sdpMid: midOf(peer.pc.remoteDescription, message.mline),
          }),
        );
      break;
    }
    case "left": {
      const peer = peers.get(message.id);
      if (peer) peer.close();
      peers.delete(message.id);
      phase = `participant ${message.id} left${message.clean ? "" : " without a word"}`;
      break;
    }
    case "full":
      phase = "the call is full";
      break;
    case "clock":
      onClock(message.us);
      break;
  }
  showState();
}

async function report() {
  const seen = {};
  for (const [id, peer] of peers) seen[id] = await peer.summary();
  send({ type: "report", text: JSON.stringify({ participant: myNumber, peers: seen }) });
}

function leave() {
  if (leaving) return;
  leaving = true;
  send({ type: "bye" });
  for (const peer of peers.values()) peer.close();
  if (socket !== null) socket.close(1000);
}

async function main() {
  showState();
  try {
    camera = await navigator.mediaDevices.getUserMedia({ video: { width: 320, height: 240 }, audio: false });
  } catch (error) {
    phase = `no camera: ${error.message}`;
    showState();
    return;
  }
  document.getElementById("self").srcObject = camera;
  socket = new WebSocket(`ws://${location.host}/signal`);
  socket.onopen = () => send({ type: "join" });
  socket.onmessage = (event) => onMessage(JSON.parse(event.data));
  // Without the hub there is no call: its links end too, and the others see this one go.
  socket.onclose = () => {
    phase = leaving ? "left the call" : "the hub closed the connection";
    for (const peer of peers.values()) peer.close();
    peers.clear();
    showState();
  };
  window.addEventListener("pagehide", leave);
  if (reportSeconds > 0) setInterval(report, reportSeconds * 1000);
  // From the console: call.send('{"type":"..."}') sends a message as it is, call.leave() leaves.
  window.call = { send: (text) => socket.send(text), leave };
}

main();
