#!/usr/bin/python3
"""A participant of the call written with aiortc, a WebRTC stack that the call host does not share.

It joins the hub over the line protocol, sends a picture of one colour (left half COLOUR, right half
grey) as VP8 to every other participant, and reads each one's frames back: the frame stamp (for the
latency from capture to here, on the monotonic clock that the host stamps with) and how flat the
privacy mask's blocks are. With --say-after N, it prints "stamped N frames of every stream" once it
has read N stamps from each participant that was in the call when it joined. When the call ends for
it, it prints one JSON object on stdout:
{"participant": N, "peers": {"1": {"frames": ..., "stamped": ..., "latencyMeanMs": ...,
"maskInside": ..., "maskOutside": ...}}, "ended": "..."}.
"""

import argparse
import asyncio
import collections
import fractions
import json
import sys
import time

import aioice.ice
import numpy
from aiortc import RTCConfiguration, RTCPeerConnection, RTCRtpSender, RTCSessionDescription, VideoStreamTrack
from aiortc.sdp import candidate_from_sdp
from av import VideoFrame

WIDTH, HEIGHT, FPS = 320, 240, 30


def loopback_only(use_ipv4, use_ipv6):
    # aioice leaves loopback out of its host candidates; the call lives there and nowhere else.
    return ["127.0.0.1"] if use_ipv4 else []


aioice.ice.get_host_addresses = loopback_only


class Picture(VideoStreamTrack):
    """The camera: left half one colour, right half mid grey, at FPS."""

    def __init__(self, colour):
        super().__init__()
        image = numpy.full((HEIGHT, WIDTH, 3), 128, numpy.uint8)
        image[:, : WIDTH // 2] = colour
        self.image = image
        self.count = 0

    async def recv(self):
        await asyncio.sleep(1 / FPS)
        frame = VideoFrame.from_ndarray(self.image, format="rgb24")
        frame.pts = self.count
        frame.time_base = fractions.Fraction(1, FPS)
        self.count += 1
        return frame


# ----- What the call host draws into its frames --------------------------------------------------

BLOCK, NUMBER_BITS, TIME_BITS, CHECK_BITS = 8, 16, 48, 16
BITS = NUMBER_BITS + TIME_BITS + CHECK_BITS


def check_of(payload):
    value = 2166136261
    for byte in range(8):
        value = ((value ^ ((payload >> (8 * byte)) & 0xFF)) * 16777619) & 0xFFFFFFFF
    return (value ^ (value >> 16)) & 0xFFFF


def read_stamp(luma):
    """(number, capture time in us) from the band at the bottom, or None."""
    height, width = luma.shape
    per_row = width // BLOCK
    rows = -(-BITS // per_row)
    top = (height - rows * BLOCK) // BLOCK * BLOCK
    payload = check = 0
    for index in range(BITS):
        x0 = index % per_row * BLOCK
        y0 = top + index // per_row * BLOCK
        inner = luma[y0 + BLOCK // 4 : y0 + BLOCK * 3 // 4, x0 + BLOCK // 4 : x0 + BLOCK * 3 // 4]
        bit = int(inner.astype(numpy.int64).sum() > (16 + 235) // 2 * (BLOCK // 2) ** 2)
        if index < NUMBER_BITS + TIME_BITS:
            payload |= bit << index
        else:
            check |= bit << (index - NUMBER_BITS - TIME_BITS)
    if check_of(payload) != check:
        return None
    return payload & 0xFFFF, payload >> NUMBER_BITS


def mask_flatness(luma):
    """Mean standard deviation within 8-pixel blocks of the mask, and of as many blocks to its left."""
    height, width = luma.shape
    x0, y0, size = (width // 3) & ~1, (height // 3) & ~1, width // 3
    rows, columns = (height // 3) // BLOCK, size // BLOCK

    def deviation(bx, by):
        return float(luma[by + 1 : by + BLOCK - 1, bx + 1 : bx + BLOCK - 1].astype(numpy.float64).std())

    inside = [deviation(x0 + c * BLOCK, y0 + r * BLOCK) for r in range(rows) for c in range(columns)]
    outside = [deviation(x0 - (c + 1) * BLOCK, y0 + r * BLOCK) for r in range(rows) for c in range(columns)]
    return sum(inside) / len(inside), sum(outside) / len(outside)


MASK_FRAMES = 30  # the last frames of a stream whose mask is measured


# ----- The call ------------------------------------------------------------------------------------


class Stream:
    def __init__(self):
        self.frames = 0
        self.stamped = 0
        self.latency_sum_ms = 0.0
        # The mask's flatness in the last frames that came whole: their median, since a frame that the
        # decoder got in part, as on a loaded machine, shows blocks that are not flat.
        self.masks = collections.deque(maxlen=MASK_FRAMES)

    @property
    def mask(self):
        if not self.masks:
            return None
        return tuple(float(numpy.median([mask[half] for mask in self.masks])) for half in (0, 1))

    def summary(self):
        mask = self.mask
        return {
            "frames": self.frames,
            "stamped": self.stamped,
            "latencyMeanMs": round(self.latency_sum_ms / self.stamped, 1) if self.stamped else None,
            "maskInside": round(mask[0], 2) if mask else None,
            "maskOutside": round(mask[1], 2) if mask else None,
        }


class Participant:
    def __init__(self, reader, writer, colour, say_after):
        self.reader = reader
        self.writer = writer
        self.colour = colour
        self.say_after = say_after
        self.said = False
        self.expected = []  # the participants in the call when it joined
        self.number = 0
        self.links = {}  # participant number -> RTCPeerConnection
        self.streams = {}  # participant number -> Stream
        self.ended = None

    def send(self, message):
        self.writer.write((json.dumps(message, separators=(",", ":")) + "\n").encode())

    def link(self, peer):
        if peer not in self.links:
            connection = RTCPeerConnection(RTCConfiguration(iceServers=[]))  # no STUN server, none off loopback
            connection.addTrack(Picture(self.colour))
            vp8 = [c for c in RTCRtpSender.getCapabilities("video").codecs if c.mimeType == "video/VP8"]
            for transceiver in connection.getTransceivers():
                transceiver.setCodecPreferences(vp8)

            @connection.on("track")
            def on_track(track):
                asyncio.ensure_future(self.watch(peer, track))

            self.links[peer] = connection
        return self.links[peer]

    async def watch(self, peer, track):
        stream = self.streams.setdefault(peer, Stream())
        while True:
            try:
                frame = await track.recv()
            except Exception:  # the track ended with its link
                return
            now_us = time.monotonic_ns() // 1000
            luma = frame.to_ndarray(format="yuv420p")[: frame.height]
            stamp = read_stamp(luma)
            if stamp is not None:
                stream.stamped += 1
                stream.latency_sum_ms += ((now_us - stamp[1]) % (1 << 48)) / 1000
                # Only a frame whose stamp reads back came whole through the decoder.
                stream.masks.append(mask_flatness(luma))
            stream.frames += 1
            self.say_when_stamped()

    def say_when_stamped(self):
        if self.said or not self.say_after or not self.expected:
            return
        if all(self.streams.get(p, Stream()).stamped >= self.say_after for p in self.expected):
            self.said = True
            print("stamped %d frames of every stream" % self.say_after, flush=True)

    async def offer(self, peer):
        connection = self.link(peer)
        await connection.setLocalDescription(await connection.createOffer())
        self.send({"type": "offer", "to": peer, "sdp": connection.localDescription.sdp})

    async def answer(self, peer, sdp):
        connection = self.link(peer)
        await connection.setRemoteDescription(RTCSessionDescription(sdp, "offer"))
        await connection.setLocalDescription(await connection.createAnswer())
        self.send({"type": "answer", "to": peer, "sdp": connection.localDescription.sdp})

    async def candidate(self, peer, mline, text):
        connection = self.links.get(peer)
        if connection is None or not text:
            return
        candidate = candidate_from_sdp(text.split(":", 1)[1] if text.startswith("candidate:") else text)
        # aiortc finds the transport by the mid, which the hub does not carry: the m-line's own.
        description = connection.remoteDescription
        media = description.sdp.split("\nm=")[1:] if description else []
        mid = [line[6:].strip() for line in media[mline].splitlines() if line.startswith("a=mid:")] if mline < len(media) else []
        candidate.sdpMid = mid[0] if mid else str(mline)
        candidate.sdpMLineIndex = mline
        await connection.addIceCandidate(candidate)

    async def run(self, seconds):
        self.send({"type": "join"})
        deadline = time.monotonic() + seconds
        while self.ended is None:
            try:
                line = await asyncio.wait_for(self.reader.readline(), max(deadline - time.monotonic(), 0.01))
            except asyncio.TimeoutError:
                self.ended = "its time was over"
                break
            if not line:
                self.ended = "the hub closed the connection"
                break
            await self.handle(json.loads(line))
        if self.ended != "the hub closed the connection":
            self.send({"type": "bye"})
            await self.writer.drain()
        for connection in self.links.values():
            await connection.close()
        self.writer.close()

    async def handle(self, message):
        kind = message["type"]
        if kind == "welcome":
            self.number = message["id"]
            self.expected = [int(p) for p in message["peers"].split(",") if p]
            for peer in self.expected:
                await self.offer(peer)
        elif kind == "offer":
            await self.answer(message["from"], message["sdp"])
        elif kind == "answer" and message["from"] in self.links:
            await self.links[message["from"]].setRemoteDescription(RTCSessionDescription(message["sdp"], "answer"))
        elif kind == "candidate":
            await self.candidate(message["from"], message["mline"], message["candidate"])
        elif kind == "left":
            self.ended = "participant %d left" % message["id"]
        elif kind == "full":
            self.ended = "the call is full"


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("hub", help="the hub's line address, 127.0.0.1:PORT")
    parser.add_argument("--seconds", type=float, default=10, help="how long to stay (default 10)")
    parser.add_argument("--colour", default="200,60,40", help="R,G,B of the picture's left half")
    parser.add_argument("--say-after", type=int, default=0, help="say so after N stamps of every stream")
    arguments = parser.parse_args()
    host, _, port = arguments.hub.rpartition(":")
    if host != "127.0.0.1" or not port.isdigit():
        parser.error("the hub is at 127.0.0.1:PORT")
    colour = [int(part) for part in arguments.colour.split(",")]
    reader, writer = await asyncio.open_connection(host, int(port), limit=2 << 20)
    participant = Participant(reader, writer, colour, arguments.say_after)
    await participant.run(arguments.seconds)
    print(
        json.dumps(
            {
                "participant": participant.number,
                "peers": {str(p): s.summary() for p, s in participant.streams.items()},
                "ended": participant.ended,
            }
        )
    )
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
