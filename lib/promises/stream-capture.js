'use strict';
// streamCapture(): a recording into numbered SILK chunk files as an async iterable of chunks
// and an EventEmitter, whose stop() resolves with every chunk once the last has arrived.
const EventEmitter = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const c = require('./common');

const streamRates = [8000, 12000, 16000, 24000];
const chunkFile = /^chunk_\d{4,}\.silk$/i;
// In follow mode a chunk's wave batch holds one value per full 10 ms window of the chunk, so
// a shorter chunk (a placeholder) has none.
const waveWindowMs = 10;
// The last chunk's wave batch is posted right behind it; this bounds the wait for a batch the
// engine could not make (its buffer failed to grow).
const lastWaveWaitMs = 2000;

function chunkFiles(folder) {
  return fs.readdirSync(folder).filter((name) => chunkFile.test(name)).sort();
}

module.exports = function bindStreamCapture(addon) {
  class StreamCapture extends EventEmitter {
    #capture = null;
    #listeners = null;
    #detach = () => {};
    #follow;
    #chunks = [];
    #pending = null;  // follow mode: the newest chunk, until its wave batch arrives
    #lastTimer = null;
    #state = 'running';  // then 'stopping', and 'ended' or 'failed'
    #error = null;
    #waiters = new Set();
    #done = c.deferred();

    constructor(folder, options) {
      super();
      this.folder = folder;
      // A failure is kept for stop() and the iterators; it is not unhandled when nobody asks.
      this.#done.promise.catch(() => {});
      try {
        this.#start(folder, options);
      } catch (error) {
        this.#fail(error);
      }
    }

    #start(folder, options) {
      const call = 'streamCapture';
      this.folder = folder = c.checkPath(call, 'folder', folder);
      options = c.checkOptions(call, options);
      const sampleRate = c.wholeNumber(call, 'sampleRate', options.sampleRate, 16000, 1);
      const chunkMs = c.wholeNumber(call, 'chunkMs', options.chunkMs, 200);
      const waveMs = c.wholeNumber(call, 'waveMs', options.waveMs, 0);
      const signal = c.checkSignal(call, options.signal);
      const file = options.file === undefined ? '' : c.checkPath(call, 'options.file', options.file);
      const fileType = file === '' ? 0 : c.fileTypeOf(call, file, options.fileType);
      if (!streamRates.includes(sampleRate)) {
        throw c.fail(call, `the sample rate ${sampleRate} Hz is not supported (use ${streamRates.join(', ')})`);
      }
      c.checkFolder(call, folder);
      if (file !== '') c.checkOutputFile(call, file);
      if (signal?.aborted) throw c.abortReason(signal);
      const existing = chunkFiles(folder);
      if (existing.length > 0 && options.replace !== true) {
        const more = existing.length > 1 ? ` and ${existing.length - 1} more` : '';
        throw c.fail(call, `the folder ${folder} already holds chunk files (${existing[0]}${more}); ` +
          'pass replace: true to replace them');
      }
      // Replaced wholesale, so a shorter recording leaves none of the earlier one's chunks.
      for (const name of existing) fs.rmSync(path.join(folder, name));

      this.#follow = waveMs === 0;
      const impl = {
        OnChunkReady: (...args) => this.#onChunk(...args),
        OnWaveReady: (index, values) => this.#onWave(index, values),
        // Device events pass also after a stop: only those of a running capture are told.
        OnDeviceEvent: (event, isInput) => {
          if (this.#capture !== null) this.emit('device', { event, isInput });
        },
      };
      const capture = new addon.NodeIStreamCapture();
      this.#listeners = [
        new addon.NodeIStreamChunkListener(impl),
        new addon.NodeIStreamWaveListener(impl),
        new addon.NodeIStreamDeviceEventListener(impl),
      ];
      capture.SetChunkListener(this.#listeners[0]);
      capture.SetWaveListener(this.#listeners[1]);
      capture.SetDeviceEventListener(this.#listeners[2]);
      capture.SetChunkInterval(chunkMs);
      capture.SetWaveInterval(waveMs);
      if (!capture.Init(folder, sampleRate, 1)) {
        throw c.fail(call, `the engine could not set up a capture into ${folder} (the ERROR log line says why)`);
      }
      if (!capture.Start(1, file, fileType)) {
        throw c.fail(call, `the recording into ${folder} could not start (the ERROR log line says why)`);
      }
      this.#capture = capture;
      this.#detach = c.onAbort(signal, () => this.stop());
      c.hold(this);
    }

    #onChunk(path, index, offset, size, durationMs, startMs, endMs, isLast) {
      if (this.#pending !== null) this.#deliver(this.#pending, []);
      const chunk = { path, index, offset, size, durationMs, startMs, endMs, isLast: isLast === 1, wave: null };
      if (!this.#follow) return this.#deliver(chunk, null);
      if (durationMs < waveWindowMs) return this.#deliver(chunk, []);
      this.#pending = chunk;
      if (chunk.isLast) this.#lastTimer = setTimeout(() => this.#deliver(chunk, []), lastWaveWaitMs);
    }

    #onWave(index, values) {
      this.emit('wave', { index, values });
      if (this.#pending?.index === index) this.#deliver(this.#pending, values);
    }

    #deliver(chunk, wave) {
      if (this.#pending === chunk) this.#pending = null;
      chunk.wave = wave;
      this.#chunks.push(chunk);
      this.#wake();
      this.emit('chunk', chunk);
      if (chunk.isLast) this.#end();
    }

    // The last chunk is in: let go of the native objects and settle everything.
    #end() {
      clearTimeout(this.#lastTimer);
      this.#state = 'ended';
      this.#release();
      this.#wake();
      this.#done.resolve(this.#chunks.slice());
      this.emit('end', this.#chunks.slice());
    }

    #fail(error) {
      this.#state = 'failed';
      this.#error = error;
      this.#release();
      this.#wake();
      this.#done.reject(error);
      process.nextTick(() => {
        if (this.listenerCount('error') > 0) this.emit('error', error);
      });
    }

    #release() {
      this.#capture = null;
      this.#listeners = null;
      this.#detach();
      c.release(this);
    }

    #wake() {
      for (const wake of this.#waiters) wake();
      this.#waiters.clear();
    }

    /** Stops the recording; resolves with every chunk once the last one has arrived. */
    stop() {
      if (this.#state === 'running') {
        this.#state = 'stopping';
        this.#capture.Stop();
      }
      return this.#done.promise;
    }

    /** The chunks delivered so far, in order. */
    get chunks() { return this.#chunks.slice(); }

    // Each iterator yields every chunk from the first; leaving the loop early stops the
    // recording and waits for its last chunk.
    [Symbol.asyncIterator]() {
      let next = 0;
      const step = async () => {
        for (;;) {
          if (next < this.#chunks.length) return { value: this.#chunks[next++], done: false };
          if (this.#state === 'failed') throw this.#error;
          if (this.#state === 'ended') return { value: undefined, done: true };
          await new Promise((resolve) => this.#waiters.add(resolve));
        }
      };
      return {
        next: step,
        return: async () => {
          next = Infinity;
          if (this.#state !== 'failed') await this.stop();
          return { value: undefined, done: true };
        },
        [Symbol.asyncIterator]() { return this; },
      };
    }
  }

  function streamCapture(folder, options) {
    return new StreamCapture(folder, options);
  }

  return { streamCapture, StreamCapture };
};
