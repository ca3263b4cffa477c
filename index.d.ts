// Type declarations for voice-native-addon: recording, playback, stream capture into numbered
// SILK chunk files, and the logger. Every method checks its argument count exactly and throws
// an Error when it differs; a value of the wrong type throws the TypeError of Node-API's
// conversion. Numbers are read as signed 32-bit integers (fractions cut toward zero) unless
// a method says otherwise. Each class carries a private brand (`#private`), so the type checker
// tells the classes apart and from plain objects: a method that takes a listener takes only the
// wrapper class it names, as the addon does.
//
// The process (or Worker) stays alive exactly while work of ours is pending: an unsettled
// promise, a started recording or playback, a stream capture until the last events after its
// `Stop`. Objects never started keep nothing alive, and an object that is garbage-collected
// gives back what it held. Listener implementations are kept alive only by JavaScript
// reachability (their wrapper, the player whose slot holds it, the logger while installed).

/** File type of a recording or a playback file. */
export type AudioFileType = 0 | 1;  // 0 WAV (RIFF PCM16), 1 SILK

/** Minimum log level: 0 DEBUG, 1 INFO, 2 WARN, 3 ERROR, 4 NONE (nothing is logged). */
export type AudioLogLevel = 0 | 1 | 2 | 3 | 4;

/** Result of `NodeIAudioCapture.GetWaveBuffer`. */
export interface WaveBufferResult {
  /** The recording's loudness curve, one value per 10 ms, each a signed byte (-128 to 127). */
  buffer: number[];
  /** Number of values, always `buffer.length`. */
  size: number;
}

/** Result of `NodeIAudioRender.GetCurrentPosition`. */
export interface CurrentPositionResult {
  /** Playback position in milliseconds (0 when the player has no file open). */
  currentPosition: number;
}

/** Result of `NodeIAudioRender.GetDuration`. */
export interface DurationResult {
  /** Length of the open file in milliseconds (0 when the player has no file open). */
  duration: number;
}

/** What a `NodeIAudioRenderListener` wraps. A missing method is skipped. */
export interface AudioRenderListenerImpl {
  /** Playback reached the end of the file. */
  OnPlayEnd?(): void;
}

/** What a `NodeIStreamChunkListener` wraps. A missing method is skipped. */
export interface StreamChunkListenerImpl {
  /**
   * A chunk file is finished and closed.
   * @param path full path of the chunk file (`<outputDir>/chunk_0000.silk`, backslashes on Windows)
   * @param chunkIndex 0 for the first chunk of a recording, then 1, 2, ...
   * @param offset bytes of all earlier chunks of the recording: where this one starts in their concatenation
   * @param fileSize size of the chunk file in bytes, as written to disk
   * @param durationMs audio in the chunk, in milliseconds
   * @param startMs start of the chunk in the recording, in milliseconds
   * @param endMs end of the chunk in the recording, in milliseconds
   * @param isLast 1 for the last chunk of the recording (the one `Stop` closes), else 0
   */
  OnChunkReady?(path: string, chunkIndex: number, offset: number, fileSize: number,
    durationMs: number, startMs: number, endMs: number, isLast: 0 | 1): void;
}

/** What a `NodeIStreamWaveListener` wraps. A missing method is skipped. */
export interface StreamWaveListenerImpl {
  /**
   * A batch of the loudness curve.
   * @param index the chunk index when the wave follows the chunks (wave interval 0), else the batch's own index
   * @param values one value per 10 ms of audio, each 0 to 255, in a plain array
   */
  OnWaveReady?(index: number, values: number[]): void;
}

/** What a `NodeIStreamDeviceEventListener` wraps. A missing method is skipped. */
export interface StreamDeviceEventListenerImpl {
  /**
   * The engine reported a device event (for example a lost device).
   * @param event the engine library's event code, passed on unchanged (the reference engine: 1, the device stream failed)
   * @param isInput the engine's input flag: 1 for a recording device, 0 for playback
   */
  OnDeviceEvent?(event: number, isInput: number): void;
}

/** What a `NodeIAudioLogListener` wraps. A missing method is skipped. */
export interface AudioLogListenerImpl {
  /**
   * One log record, delivered on the JavaScript thread after it was printed to standard error.
   * @param level 0 DEBUG, 1 INFO, 2 WARN, 3 ERROR
   * @param tag the component: "AudioCapture", "AudioRender", "StreamCapture", ...
   * @param traceId the trace id set with `NodeIAudioLog.SetTraceId`, or "" when none is set
   * @param message the formatted message without prefix or line end (at most 2047 bytes of UTF-8)
   */
  OnLog?(level: number, tag: string, traceId: string, message: string): void;
}

/**
 * Records from an input device to a WAV or SILK file. Each object loads the engine library
 * beside the addon for itself; construction succeeds without it, and `Init` then returns false.
 */
export declare class NodeIAudioCapture {
  #private;
  /** Arguments are ignored. */
  constructor(...ignored: unknown[]);
  /**
   * Prepares a recording.
   * @param isInput 1 to record from an input device
   * @param sample sample rate in Hz (SILK: 8000, 12000, 16000, 24000, 32000, 44100 or 48000)
   * @param channel channel count (SILK: 1)
   * @param filePath the file the engine writes
   * @param fileType 0 WAV, 1 SILK
   * @returns false when the engine is missing or refused the settings (an ERROR log line says why)
   */
  Init(isInput: number, sample: number, channel: number, filePath: string, fileType: AudioFileType): boolean;
  /** Starts recording; false when it could not start. Until `CaptureStop` the process stays alive. */
  CaptureStart(): boolean;
  /** Stops recording and closes the file. */
  CaptureStop(): void;
  /** The loudness curve of the recording so far; resolves with an empty buffer without an engine. */
  GetWaveBuffer(): Promise<WaveBufferResult>;
  /** Whether the system has at least one recording device. */
  HasMicrophone(): boolean;
  /**
   * Sets the listener for device events of this recording. The recording keeps the listener
   * weakly: keep the wrapper object reachable for as long as you want events.
   */
  SetDeviceEventListener(listener: NodeIStreamDeviceEventListener): void;
  /** True when this object carries no native recording object (for example a wrong `this`). */
  isNull(): boolean;
}

/**
 * Plays a WAV (16-bit PCM) or SILK file. Its methods queue requests for a thread of its own,
 * so they return before the engine has acted on them.
 */
export declare class NodeIAudioRender {
  #private;
  /** Arguments are ignored. */
  constructor(...ignored: unknown[]);
  /**
   * Sets the end-of-playback listener; anything but a `NodeIAudioRenderListener` clears it.
   * The player keeps the listener it is given alive, also after its wrapper was dropped.
   */
  AddAudioRenderListener(listener: NodeIAudioRenderListener | null | undefined): void;
  /** Clears the end-of-playback listener, whatever the argument. */
  RemoveAudioRenderListener(listener: unknown): void;
  /**
   * Opens a file for playback.
   * @param filePath the file to play
   * @param fileType 0 WAV, 1 SILK
   * @returns true when the request was queued, not when the file could be opened
   */
  Init(filePath: string, fileType: AudioFileType): boolean;
  /**
   * Starts or resumes playback. The process stays alive until its `OnPlayEnd` has been
   * delivered (or there was nothing to play) or `RenderStop`; a pause does not end it.
   */
  RenderStart(): void;
  /** Pauses playback at the current position. */
  RenderPause(): void;
  /** Stops playback and closes the file. */
  RenderStop(): void;
  /** Sets the volume as a linear gain (1 unchanged, 0.5 half); read as a double, passed as a float. */
  SetVolume(volume: number): void;
  /** Moves playback to a position in milliseconds. */
  SetCurrentPosition(positionMs: number): void;
  /** The playback position; resolves with 0 when no file is open. */
  GetCurrentPosition(): Promise<CurrentPositionResult>;
  /** The length of the open file; resolves with 0 when no file is open. */
  GetDuration(): Promise<DurationResult>;
  /** True when this object carries no native player (for example a wrong `this`). */
  isNull(): boolean;
}

/** Wraps an object whose `OnPlayEnd` is called when playback reaches the end. */
export declare class NodeIAudioRenderListener {
  #private;
  /** @param impl an object or a function; anything else throws */
  constructor(impl: AudioRenderListenerImpl);
}

/**
 * Records into numbered SILK chunk files (`chunk_0000.silk`, `chunk_0001.silk`, ...) in one
 * folder and reports each finished chunk and the loudness curve while the recording goes on.
 * Events arrive on the JavaScript thread, the last ones after `Stop` has returned. The
 * capture keeps its listeners weakly: keep the wrapper objects reachable for as long as you
 * want events; a dropped wrapper that has been garbage-collected receives nothing.
 */
export declare class NodeIStreamCapture {
  #private;
  /** Arguments are ignored. */
  constructor(...ignored: unknown[]);
  /**
   * Sets up the chunk engine with 200 ms chunks and a wave that follows the chunks.
   * @param outputDir an existing folder for the chunk files, at most 1001 bytes long
   * @param sampleRate 8000, 12000, 16000 or 24000 Hz
   * @param channel 1 (mono)
   * @returns false for a folder or format the engine refuses (an ERROR log line says why)
   */
  Init(outputDir: string, sampleRate: number, channel: number): boolean;
  /** Sets the chunk listener (held weakly: keep the wrapper reachable). */
  SetChunkListener(listener: NodeIStreamChunkListener): void;
  /** Sets the wave listener (held weakly: keep the wrapper reachable). */
  SetWaveListener(listener: NodeIStreamWaveListener): void;
  /** Sets the device event listener (held weakly: keep the wrapper reachable). */
  SetDeviceEventListener(listener: NodeIStreamDeviceEventListener): void;
  /** Length of each chunk in milliseconds (default 200); 0 turns chunking off. */
  SetChunkInterval(intervalMs: number): void;
  /** Length of each wave batch in milliseconds; 0 (default) sends one batch per chunk. */
  SetWaveInterval(intervalMs: number): void;
  /**
   * Starts recording; `Init` must have succeeded.
   * @param isInput 1 to record from an input device
   * @param filePath a file for the whole recording besides the chunks, or "" for none
   * @param fileType 0 WAV, 1 SILK (for `filePath`)
   * @returns true when recording; the process then stays alive until the last chunk and wave
   * of the recording, after `Stop`, have been delivered
   */
  Start(isInput: number, filePath: string, fileType: AudioFileType): boolean;
  /** Stops recording; the last chunk (`isLast` 1) is reported after this returns. */
  Stop(): void;
  /**
   * Stops a running recording as `Stop` does and clears the chunk counters, so the next
   * `Start` begins again at chunk 0; folder, format, intervals and listeners are kept.
   */
  Reset(): void;
  /** True when this object carries no native stream capture (for example a wrong `this`). */
  isNull(): boolean;
}

/** Wraps an object whose `OnChunkReady` receives each finished chunk. */
export declare class NodeIStreamChunkListener {
  #private;
  /** @param impl an object or a function; anything else throws */
  constructor(impl: StreamChunkListenerImpl);
}

/** Wraps an object whose `OnWaveReady` receives the loudness curve in batches. */
export declare class NodeIStreamWaveListener {
  #private;
  /** @param impl an object or a function; anything else throws */
  constructor(impl: StreamWaveListenerImpl);
}

/**
 * Wraps an object whose `OnDeviceEvent` receives device events; serves both
 * `NodeIStreamCapture` and `NodeIAudioCapture`.
 */
export declare class NodeIStreamDeviceEventListener {
  #private;
  /** @param impl an object or a function; anything else throws */
  constructor(impl: StreamDeviceEventListenerImpl);
}

/**
 * Wraps an object whose `OnLog` receives every log record. Once installed with
 * `NodeIAudioLog.SetLogListener`, the logger keeps it alive until it is replaced or cleared.
 */
export declare class NodeIAudioLogListener {
  #private;
  /** @param impl an object or a function; anything else throws */
  constructor(impl: AudioLogListenerImpl);
}

/** Controls the one logger of the process. Log lines go to standard error. */
export declare const NodeIAudioLog: {
  /** Sets the minimum level; other values than 0 to 4 throw. The level lasts for the process. */
  SetLogLevel(level: AudioLogLevel): void;
  /** The minimum level; 1 (INFO) until set. */
  GetLogLevel(): AudioLogLevel;
  /** Sets the trace id printed in every log line; "" clears it. */
  SetTraceId(traceId: string): void;
  /** Installs the listener that receives every record; null or undefined removes it. */
  SetLogListener(listener: NodeIAudioLogListener | null | undefined): void;
};
