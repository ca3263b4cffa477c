// An ES module app that imports the package's nine exports by name and records a short WAV
// file with them, then prints one JSON line of what it saw. Run from the app's folder
// (scripts/package-test.mjs copies it there).
import {
  NodeIAudioCapture, NodeIAudioRender, NodeIAudioRenderListener, NodeIStreamCapture,
  NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener,
  NodeIAudioLogListener, NodeIAudioLog,
} from 'voice-native-addon';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const names = {
  NodeIAudioCapture, NodeIAudioRender, NodeIAudioRenderListener, NodeIStreamCapture,
  NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener,
  NodeIAudioLogListener, NodeIAudioLog,
};
// Before any engine object is made: no sound hardware needed.
process.env.VELTRANE_CAPTURE_SOURCE = 'tone';
const folder = mkdtempSync(path.join(tmpdir(), 'voice-esm-app-'));
try {
  NodeIAudioLog.SetLogLevel(2);
  const file = path.join(folder, 'recording.wav');
  const capture = new NodeIAudioCapture();
  if (!capture.Init(1, 16000, 1, file, 0) || !capture.CaptureStart()) throw new Error('recording did not start');
  await new Promise((resolve) => setTimeout(resolve, 300));
  capture.CaptureStop();
  const bytes = readFileSync(file);
  console.log(JSON.stringify({
    imported: Object.entries(names).map(([name, value]) => `${name}: ${typeof value}`),
    recorded: { bytes: bytes.length, riff: bytes.toString('latin1', 0, 4) },
  }));
} finally {
  rmSync(folder, { recursive: true, force: true });
}
