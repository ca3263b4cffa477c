// Type declarations for voice-native-addon/promises: recording, playback and stream capture
// as promises, async iterators and events. Every call checks its arguments in JavaScript
// first and rejects (or throws, for the handles' methods) with an Error whose message starts
// with the call's name and says the cause in English.

import { EventEmitter } from 'node:events';

/** File type of a recording or a playback file. */
export type FileType = 'wav' | 'silk';

/** A device event as the engine reports it. */
export interface DeviceEvent {
  /** The engine's event code, unchanged (the reference engine: 1, the device stream failed). */
  event: number;
  /** 1 for a recording device, 0 for playback. */
  isInput: number;
}

export interface RecordOptions {
  /** The file type; by default from the extension, `.wav` or `.silk`. */
  fileType?: FileType;
  /** Sample rate in Hz, default 16000 (SILK: 8000, 12000, 16000, 24000, 32000, 44100 or 48000). */
  sampleRate?: number;
  /** Channel count, default 1 (SILK: 1). */
  channels?: number;
  /** Stops the recording when it aborts; aborted before the call, nothing is recorded. */
  signal?: AbortSignal;
}

/** What a finished recording left on disk. */
export interface RecordResult {
  /** The file, as an absolute path. */
  path: string;
  /** Its size in bytes. */
  size: number;
  /** The loudness curve, one value per 10 ms (the reference engine: the peak scaled to 0..127). */
  wave: number[];
}

/** A running recording. Emits `device` for each device event while it runs. */
export interface Recording extends EventEmitter {
  /** The file being written, as an absolute path. */
  readonly path: string;
  /** Stops the recording; resolves once the file is complete. Every call gets the same promise. */
  stop(): Promise<RecordResult>;
  on(event: 'device', listener: (event: DeviceEvent) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'device', listener: (event: DeviceEvent) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
  off(event: 'device', listener: (event: DeviceEvent) => void): this;
  off(event: string | symbol, listener: (...args: any[]) => void): this;
}

/**
 * Starts recording from the default input device into a WAV or SILK file.
 * Rejects when the file's folder does not exist, the file type or sample rate is not
 * supported, the signal has aborted, or the engine refuses the recording.
 */
export declare function record(file: string, options?: RecordOptions): Promise<Recording>;

export interface PlayOptions {
  /** The file type; by default from the extension, `.wav` or `.silk`. */
  fileType?: FileType;
  /** Linear gain, default 1 (0.5 half). */
  volume?: number;
  /** Stops playback when it aborts (`ended` resolves with 'abort'); aborted before it plays, `play` rejects. */
  signal?: AbortSignal;
  /** Called every `progressMs` while playing, and once at the end with the duration twice. */
  onProgress?: (positionMs: number, durationMs: number) => void;
  /** Interval of `onProgress` in milliseconds, default 250. */
  progressMs?: number;
}

/** Why a playback is over. */
export type PlaybackEnd = 'end' | 'stop' | 'abort';

/**
 * A playback that runs. Once it is over its native objects are released: `pause`, `resume`,
 * `seek` and setting `volume` throw, `position()` resolves with the duration.
 */
export interface Playback {
  /** The file being played, as an absolute path. */
  readonly path: string;
  /** Resolves when playback is over: at the end of the file, on `stop()` or on the signal. */
  readonly ended: Promise<PlaybackEnd>;
  /** Pauses at the current position. */
  pause(): void;
  /** Resumes after `pause()`. */
  resume(): void;
  /** Moves to a position in milliseconds (past the end: the end). */
  seek(positionMs: number): void;
  /** The position in milliseconds. */
  position(): Promise<number>;
  /** The file's length in milliseconds. */
  duration(): Promise<number>;
  /** Linear gain (1 unchanged). */
  volume: number;
  /** Stops playback; resolves with `ended`. */
  stop(): Promise<PlaybackEnd>;
}

/**
 * Opens a file and starts playing it; resolves once it plays. Rejects when the file does
 * not exist, cannot be opened by the engine, or the signal has aborted.
 */
export declare function play(file: string, options?: PlayOptions): Promise<Playback>;

export interface StreamCaptureOptions {
  /** Length of each chunk in milliseconds, default 200; 0 makes one chunk of the whole recording. */
  chunkMs?: number;
  /** Length of each wave batch in milliseconds; 0 (default) joins each chunk with its values. */
  waveMs?: number;
  /** 8000, 12000, 16000 (default) or 24000 Hz. */
  sampleRate?: number;
  /** A file for the whole recording beside the chunks. */
  file?: string;
  /** The type of `file`; by default from its extension. */
  fileType?: FileType;
  /** Delete the chunk files already in the folder instead of refusing it. */
  replace?: boolean;
  /** Stops the recording when it aborts; aborted before the call, nothing is recorded. */
  signal?: AbortSignal;
}

/** One finished chunk file. */
export interface Chunk {
  /** Full path of the chunk file (`<folder>/chunk_0000.silk`, backslashes on Windows). */
  path: string;
  /** 0 for the first chunk, then 1, 2, ... */
  index: number;
  /** Bytes of all earlier chunks: where this one starts in their concatenation. */
  offset: number;
  /** Size of the chunk file in bytes. */
  size: number;
  /** Audio in the chunk in milliseconds. */
  durationMs: number;
  /** Start of the chunk in the recording, in milliseconds. */
  startMs: number;
  /** End of the chunk in the recording, in milliseconds. */
  endMs: number;
  /** True for the last chunk, which the stop closes. */
  isLast: boolean;
  /** The chunk's loudness values (0..255, one per 10 ms) when `waveMs` is 0, else null. */
  wave: number[] | null;
}

/** A batch of the loudness curve. */
export interface WaveBatch {
  /** The chunk index when `waveMs` is 0, else the batch's own index. */
  index: number;
  /** One value per 10 ms, each 0 to 255. */
  values: number[];
}

/**
 * A running stream capture: an async iterable of its chunks (each iterator yields every
 * chunk from the first; leaving the loop early stops the recording and waits for the last
 * chunk) and an EventEmitter of `chunk`, `wave`, `device`, `end` (with every chunk) and
 * `error`. A failure to start rejects the iterators and `stop()`, and is emitted as `error`
 * only when an `error` listener is attached.
 */
export interface StreamCapture extends EventEmitter, AsyncIterable<Chunk> {
  /** The chunk folder, as an absolute path. */
  readonly folder: string;
  /** The chunks delivered so far, in order. */
  readonly chunks: Chunk[];
  /** Stops the recording; resolves with every chunk once the last one has arrived. */
  stop(): Promise<Chunk[]>;
  [Symbol.asyncIterator](): AsyncIterator<Chunk>;
  on(event: 'chunk', listener: (chunk: Chunk) => void): this;
  on(event: 'wave', listener: (batch: WaveBatch) => void): this;
  on(event: 'device', listener: (event: DeviceEvent) => void): this;
  on(event: 'end', listener: (chunks: Chunk[]) => void): this;
  on(event: 'error', listener: (error: Error) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'chunk', listener: (chunk: Chunk) => void): this;
  once(event: 'wave', listener: (batch: WaveBatch) => void): this;
  once(event: 'device', listener: (event: DeviceEvent) => void): this;
  once(event: 'end', listener: (chunks: Chunk[]) => void): this;
  once(event: 'error', listener: (error: Error) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
  off(event: 'chunk', listener: (chunk: Chunk) => void): this;
  off(event: 'wave', listener: (batch: WaveBatch) => void): this;
  off(event: 'device', listener: (event: DeviceEvent) => void): this;
  off(event: 'end', listener: (chunks: Chunk[]) => void): this;
  off(event: 'error', listener: (error: Error) => void): this;
  off(event: string | symbol, listener: (...args: any[]) => void): this;
}

/**
 * Starts a stream capture from the default input device into numbered SILK chunk files in
 * an existing folder. It refuses (through the iterators, `stop()` and `error`) a folder that
 * does not exist or already holds chunk files (unless `replace`), and an unsupported rate.
 */
export declare function streamCapture(folder: string, options?: StreamCaptureOptions): StreamCapture;
