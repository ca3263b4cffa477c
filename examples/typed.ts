// Every export of the addon from TypeScript: records a second to a WAV file, plays it back,
// then stream captures a second into SILK chunks. Without a microphone, run it with
// VELTRANE_CAPTURE_SOURCE=tone (and VELTRANE_RENDER_SINK=null without speakers). npm test
// type-checks it and runs it; to run it yourself, compile it beside itself and start the result:
//   npx tsc -p examples --noEmit false && node examples/typed.js
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  NodeIAudioCapture, NodeIAudioRender, NodeIAudioRenderListener, NodeIStreamCapture,
  NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener,
  NodeIAudioLogListener, NodeIAudioLog,
  type AudioLogLevel, type StreamChunkListenerImpl, type WaveBufferResult,
} from '..';

// Resolves once `done()` holds, polling it; fails after `limitMs`.
function waitFor(done: () => boolean, limitMs: number): Promise<void> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const timer = setInterval(() => {
      if (done()) resolve();
      else if (Date.now() - started > limitMs) reject(new Error(`nothing happened within ${limitMs} ms`));
      else return;
      clearInterval(timer);
    }, 20);
  });
}

class ChunkPrinter implements StreamChunkListenerImpl {
  chunks = 0;
  bytes = 0;
  finished = false;

  OnChunkReady(file: string, chunkIndex: number, offset: number, fileSize: number,
    durationMs: number, startMs: number, endMs: number, isLast: 0 | 1): void {
    this.chunks += 1;
    this.bytes += fileSize;
    if (isLast === 1) this.finished = true;
    console.log(`chunk ${chunkIndex}: ${path.basename(file)} ${fileSize} bytes at ${offset}, ` +
      `${durationMs} ms [${startMs}-${endMs}]${isLast ? ' (last)' : ''}`);
  }
}

// The stream capture holds its listeners weakly: these wrappers stay reachable from here.
const printer = new ChunkPrinter();
const chunkListener = new NodeIStreamChunkListener(printer);
const waveListener = new NodeIStreamWaveListener({
  OnWaveReady(index: number, values: number[]): void {
    const peak = values.reduce((a, b) => Math.max(a, b), 0);
    console.log(`wave ${index}: ${values.length} values, peak ${peak}/255`);
  },
});
const deviceListener = new NodeIStreamDeviceEventListener({
  OnDeviceEvent(event: number, isInput: number): void {
    console.log(`device event ${event} on the ${isInput ? 'input' : 'output'} side`);
  },
});

async function record(file: string): Promise<WaveBufferResult> {
  const capture = new NodeIAudioCapture();
  capture.SetDeviceEventListener(deviceListener);
  if (!capture.Init(1, 16000, 1, file, 0)) throw new Error('the engine refused the recording');
  if (!capture.CaptureStart()) throw new Error('the recording did not start');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  capture.CaptureStop();
  const wave: Promise<WaveBufferResult> = capture.GetWaveBuffer();
  return wave;
}

async function play(file: string): Promise<void> {
  const render = new NodeIAudioRender();
  let ended = false;
  const listener = new NodeIAudioRenderListener({ OnPlayEnd: () => { ended = true; } });
  render.AddAudioRenderListener(listener);
  if (!render.Init(file, 0)) throw new Error('the player refused the file');
  render.SetVolume(0.8);
  const { duration } = await render.GetDuration();
  render.RenderStart();
  render.SetCurrentPosition(0);
  await waitFor(() => ended, duration + 5000);
  const { currentPosition } = await render.GetCurrentPosition();
  console.log(`played ${duration} ms, stopped at ${currentPosition} ms`);
  render.RenderPause();
  render.RenderStop();
  render.RemoveAudioRenderListener(listener);
}

async function streamCapture(dir: string): Promise<void> {
  const stream = new NodeIStreamCapture();
  if (!stream.Init(dir, 16000, 1)) throw new Error('the engine refused the stream capture');
  stream.SetChunkListener(chunkListener);
  stream.SetWaveListener(waveListener);
  stream.SetDeviceEventListener(deviceListener);
  stream.SetChunkInterval(200);
  stream.SetWaveInterval(0);
  if (!stream.Start(1, '', 1)) throw new Error('the stream capture did not start');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  stream.Stop();
  await waitFor(() => printer.finished, 5000);
  stream.Reset();
  console.log(`${printer.chunks} chunks, ${printer.bytes} bytes in ${dir}`);
}

async function main(): Promise<void> {
  const logs = new NodeIAudioLogListener({
    OnLog(level: number, tag: string, traceId: string, message: string): void {
      if (level >= 2) console.log(`log ${level} ${tag}${traceId ? ` [${traceId}]` : ''}: ${message}`);
    },
  });
  NodeIAudioLog.SetLogListener(logs);
  const level: AudioLogLevel = NodeIAudioLog.GetLogLevel();
  NodeIAudioLog.SetLogLevel(level === 1 ? 2 : level);
  NodeIAudioLog.SetTraceId('typed-example');

  const dir = mkdtempSync(path.join(tmpdir(), 'voice-typed-'));
  const probe = new NodeIAudioCapture();
  console.log(`microphone: ${probe.HasMicrophone() ? 'yes' : 'no'}, attached: ${!probe.isNull()}`);

  const wav = path.join(dir, 'recording.wav');
  const { buffer, size } = await record(wav);
  const values: number[] = buffer;
  console.log(`recorded ${wav}: ${size * 10} ms of wave, loudest ${Math.max(0, ...values)}/127`);
  await play(wav);
  await streamCapture(dir);

  NodeIAudioLog.SetTraceId('');
  NodeIAudioLog.SetLogListener(null);
}

main().catch((error: unknown) => {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
});
