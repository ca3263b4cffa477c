'use strict';
// record(): a recording to a WAV or SILK file as a promise of a handle whose stop() resolves
// once the file is complete.
const EventEmitter = require('node:events');
const c = require('./common');

const silkRates = [8000, 12000, 16000, 24000, 32000, 44100, 48000];

module.exports = function bindRecord(addon) {
  class Recording extends EventEmitter {
    #capture;
    #listener;
    #detach;
    #result = null;

    constructor(file, capture, signal) {
      super();
      this.path = file;
      this.#capture = capture;
      this.#listener = new addon.NodeIStreamDeviceEventListener({
        // The wrapper lives on until it is collected: a stopped recording tells nothing more.
        OnDeviceEvent: (event, isInput) => {
          if (this.#capture !== null) this.emit('device', { event, isInput });
        },
      });
      capture.SetDeviceEventListener(this.#listener);
      this.#detach = c.onAbort(signal, () => this.stop().catch(() => {}));
    }

    // Stops the recording; every later call gets the same promise.
    stop() {
      this.#result ??= this.#finish();
      return this.#result;
    }

    async #finish() {
      const capture = this.#capture;
      this.#capture = null;
      this.#listener = null;
      this.#detach();
      try {
        capture.CaptureStop();
        const { buffer } = await capture.GetWaveBuffer();
        const stat = c.statOf(this.path);
        if (stat === null) throw c.fail('record', `the recording stopped but ${this.path} was not written (the ERROR log line says why)`);
        return { path: this.path, size: stat.size, wave: buffer };
      } finally {
        c.release(this);
      }
    }
  }

  async function record(file, options) {
    const call = 'record';
    file = c.checkPath(call, 'file', file);
    options = c.checkOptions(call, options);
    const fileType = c.fileTypeOf(call, file, options.fileType);
    const sampleRate = c.wholeNumber(call, 'sampleRate', options.sampleRate, 16000, 1);
    const channels = c.wholeNumber(call, 'channels', options.channels, 1, 1);
    const signal = c.checkSignal(call, options.signal);
    if (fileType === 1 && !silkRates.includes(sampleRate)) {
      throw c.fail(call, `the sample rate ${sampleRate} Hz is not supported for SILK (use ${silkRates.join(', ')})`);
    }
    if (fileType === 1 && channels !== 1) throw c.fail(call, `SILK records one channel, not ${channels}`);
    c.checkOutputFile(call, file);
    if (signal?.aborted) throw c.abortReason(signal);

    const capture = new addon.NodeIAudioCapture();
    if (!capture.Init(1, sampleRate, channels, file, fileType)) {
      throw c.fail(call, `the engine refused to record ${file} at ${sampleRate} Hz with ${channels} channel(s) (the ERROR log line says why)`);
    }
    if (!capture.CaptureStart()) throw c.fail(call, `the recording to ${file} could not start (the ERROR log line says why)`);
    const recording = new Recording(file, capture, signal);
    c.hold(recording);
    return recording;
  }

  return { record, Recording };
};
