'use strict';
// play(): playback of a WAV or SILK file as a promise of a handle, which resolves once the
// file is open and playing; the handle's `ended` promise resolves when playback is over.
const c = require('./common');

// Steps that play() takes on a handle before handing it out.
const start = Symbol('start');
const abandon = Symbol('abandon');

module.exports = function bindPlay(addon) {
  class Playback {
    #render;
    #listener;
    #detach = () => {};
    #timer = null;
    #polling = false;
    #onProgress;
    #durationMs = 0;
    #volume;
    #ended = c.deferred();

    constructor(file, render, volume) {
      this.path = file;
      this.#render = render;
      this.#volume = volume;
      this.#listener = new addon.NodeIAudioRenderListener({ OnPlayEnd: () => this.#finish('end') });
      render.AddAudioRenderListener(this.#listener);
      /** Resolves with 'end', 'stop' or 'abort' once playback is over. */
      this.ended = this.#ended.promise;
    }

    // Called once the file is open: starts playback and the progress reports.
    [start](durationMs, signal, onProgress, progressMs) {
      this.#durationMs = durationMs;
      this.#onProgress = onProgress;
      if (this.#volume !== 1) this.#render.SetVolume(this.#volume);
      this.#render.RenderStart();
      this.#detach = c.onAbort(signal, () => this.#finish('abort'));
      if (onProgress) this.#timer = setInterval(() => this.#report(onProgress), progressMs);
    }

    async #report(onProgress) {
      if (this.#render === null || this.#polling) return;
      this.#polling = true;
      const { currentPosition } = await this.#render.GetCurrentPosition();
      this.#polling = false;
      if (this.#render !== null) onProgress(currentPosition, this.#durationMs);
    }

    #live(method) {
      if (this.#render === null) throw c.fail(`play(...).${method}`, `the playback of ${this.path} has ended`);
      return this.#render;
    }

    pause() { this.#live('pause').RenderPause(); }

    resume() { this.#live('resume').RenderStart(); }

    seek(positionMs) {
      const render = this.#live('seek');
      if (!Number.isInteger(positionMs) || positionMs < 0) {
        throw c.fail('play(...).seek', `the position must be a whole number of milliseconds, 0 or more, got ${String(positionMs)}`, RangeError);
      }
      render.SetCurrentPosition(positionMs);
    }

    get volume() { return this.#volume; }

    set volume(gain) {
      const render = this.#live('volume');
      this.#volume = checkVolume('play(...).volume', gain);
      render.SetVolume(gain);
    }

    /** The position in milliseconds; the duration once playback has ended. */
    async position() {
      if (this.#render === null) return this.#durationMs;
      const { currentPosition } = await this.#render.GetCurrentPosition();
      return this.#render === null ? this.#durationMs : currentPosition;
    }

    async duration() { return this.#durationMs; }

    /** Stops playback; `ended` resolves with 'stop'. */
    stop() {
      this.#finish('stop');
      return this.ended;
    }

    // Ends the playback and lets go of its native objects. Idempotent.
    #finish(reason) {
      if (this.#render === null) return;
      const render = this.#render;
      this.#render = null;
      this.#listener = null;
      clearInterval(this.#timer);
      this.#detach();
      render.RenderStop();
      c.release(this);
      this.#ended.resolve(reason);
      if (reason === 'end') this.#onProgress?.(this.#durationMs, this.#durationMs);
    }

    // Undoes a start that failed before the handle was handed out.
    [abandon]() { this.#finish('stop'); }
  }

  function checkVolume(call, gain) {
    if (typeof gain !== 'number' || !Number.isFinite(gain) || gain < 0) {
      throw c.fail(call, `the volume must be a finite gain of 0 or more, got ${String(gain)}`, RangeError);
    }
    return gain;
  }

  async function play(file, options) {
    const call = 'play';
    file = c.checkPath(call, 'file', file);
    options = c.checkOptions(call, options);
    const fileType = c.fileTypeOf(call, file, options.fileType);
    const volume = options.volume === undefined ? 1 : checkVolume(call, options.volume);
    const signal = c.checkSignal(call, options.signal);
    const { onProgress } = options;
    if (onProgress !== undefined && typeof onProgress !== 'function') throw c.fail(call, 'options.onProgress must be a function', TypeError);
    const progressMs = c.wholeNumber(call, 'progressMs', options.progressMs, 250, 1);
    const stat = c.statOf(file);
    if (stat === null) throw c.fail(call, `the file ${file} does not exist`);
    if (!stat.isFile()) throw c.fail(call, `${file} is not a file`);
    if (signal?.aborted) throw c.abortReason(signal);

    const render = new addon.NodeIAudioRender();
    const playback = new Playback(file, render, volume);
    c.hold(playback);
    try {
      if (!render.Init(file, fileType)) throw c.fail(call, `the engine cannot play ${file} (the ERROR log line says why)`);
      // Init only queues the open: a file the engine cannot open leaves a duration of 0.
      const { duration } = await render.GetDuration();
      if (signal?.aborted) throw c.abortReason(signal);
      if (duration <= 0) throw c.fail(call, `the file ${file} cannot be played (the ERROR log line says why)`);
      playback[start](duration, signal, onProgress, progressMs);
    } catch (error) {
      playback[abandon]();
      throw error;
    }
    return playback;
  }

  return { play, Playback };
};
