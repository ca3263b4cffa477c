// The promise API from TypeScript: records a second to a WAV file, plays it back, then
// stream captures a second into SILK chunks. Without a microphone, run it with
// VELTRANE_CAPTURE_SOURCE=tone (and VELTRANE_RENDER_SINK=null without speakers). npm test
// type-checks it; to run it, compile it beside itself and start the result:
//   npx tsc -p examples --noEmit false && node examples/typed-promises.js
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  record, play, streamCapture,
  type Chunk, type DeviceEvent, type PlaybackEnd, type RecordResult, type WaveBatch,
} from '../promises';

async function main(): Promise<void> {
  const dir = mkdtempSync(path.join(tmpdir(), 'voice-typed-'));

  const recording = await record(path.join(dir, 'recording.wav'), { sampleRate: 16000, channels: 1 });
  recording.on('device', ({ event, isInput }: DeviceEvent) => console.log(`device event ${event} (${isInput})`));
  await sleep(1000);
  const { path: file, size, wave }: RecordResult = await recording.stop();
  console.log(`recorded ${file}: ${size} bytes, loudest ${Math.max(0, ...wave)}/127`);

  const playback = await play(file, { volume: 0.8, progressMs: 200, onProgress: (at: number, of: number) => console.log(`${at}/${of} ms`) });
  playback.volume = 1;
  const why: PlaybackEnd = await playback.ended;
  console.log(`playback over (${why}) after ${await playback.duration()} ms`);

  const capture = streamCapture(dir, { chunkMs: 200, waveMs: 0, signal: AbortSignal.timeout(1000) });
  capture.on('wave', ({ index, values }: WaveBatch) => console.log(`wave ${index}: ${values.length} values`));
  for await (const chunk of capture) {
    const c: Chunk = chunk;
    console.log(`chunk ${c.index}: ${c.size} bytes [${c.startMs}-${c.endMs}]${c.isLast ? ' (last)' : ''}`);
  }
  const chunks: Chunk[] = await capture.stop();
  console.log(`${chunks.length} chunks in ${capture.folder}`);
}

main().catch((error: unknown) => {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
});
