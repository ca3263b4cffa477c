'use strict';
// Fixtures of the stream capture suites: speech-like PCM for the reference engine's file
// source, SILK frame counting and listeners that record what reaches them.
const { tempFolder: sharedTempFolder } = require('./helpers');

// Deterministic speech-like 16-bit mono PCM: voiced harmonics under a syllable envelope.
function speechPcm(ms, sampleRate = 16000, seed = 1) {
  const count = Math.round((sampleRate * ms) / 1000);
  const pcm = Buffer.alloc(count * 2);
  let noise = seed >>> 0;
  for (let i = 0; i < count; i++) {
    const t = i / sampleRate;
    const envelope = 0.3 + 0.7 * Math.abs(Math.sin(Math.PI * 3 * t));
    const pitch = 140 + 30 * Math.sin(2 * Math.PI * 0.7 * t);
    let v = 0;
    for (let h = 1; h <= 4; h++) v += Math.sin(2 * Math.PI * pitch * h * t) / h;
    noise = (Math.imul(noise, 1103515245) + 12345) >>> 0;
    v = v * 6000 * envelope + ((noise >>> 16) % 600) - 300;
    pcm.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v))), i * 2);
  }
  return pcm;
}

// A fresh folder for a stream capture's chunks, removed when the process exits.
function tempFolder(prefix = 'voice-stream-') {
  return sharedTempFolder(prefix);
}

// Frame count of a SILK stream with its 10-byte header, or -1 when it is not whole frames.
function silkFrameCount(bytes) {
  let at = 10;
  let frames = 0;
  while (at + 2 <= bytes.length) {
    at += 2 + bytes.readUInt16LE(at);
    frames += 1;
  }
  return at === bytes.length ? frames : -1;
}

// Listeners that record every event in arrival order as ['chunk', ...8 args], ['wave', index,
// values] and ['device', event, isInput].
function recordEvents(addon) {
  const events = [];
  const impl = {
    OnChunkReady(...args) { events.push(['chunk', ...args]); },
    OnWaveReady(...args) { events.push(['wave', ...args]); },
    OnDeviceEvent(...args) { events.push(['device', ...args]); },
  };
  return {
    events,
    chunks: () => events.filter((e) => e[0] === 'chunk').map((e) => e.slice(1)),
    waves: () => events.filter((e) => e[0] === 'wave').map((e) => e.slice(1)),
    chunk: new addon.NodeIStreamChunkListener(impl),
    wave: new addon.NodeIStreamWaveListener(impl),
    device: new addon.NodeIStreamDeviceEventListener(impl),
    attach(capture) {
      capture.SetChunkListener(this.chunk);
      capture.SetWaveListener(this.wave);
      capture.SetDeviceEventListener(this.device);
      return this;
    },
  };
}

module.exports = { speechPcm, tempFolder, silkFrameCount, recordEvents };
