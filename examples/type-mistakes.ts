// Mistakes the declarations turn into compile errors, each one line under the error it must
// give: `tsc -p examples` fails on a line that compiles. Each would throw or silently do the
// wrong thing at run time.
import {
  NodeIAudioCapture, NodeIAudioRender, NodeIAudioRenderListener, NodeIStreamCapture,
  NodeIStreamChunkListener, NodeIStreamWaveListener, NodeIStreamDeviceEventListener,
  NodeIAudioLogListener, NodeIAudioLog,
} from '..';

const sc = new NodeIStreamCapture();
const ac = new NodeIAudioCapture();
const r = new NodeIAudioRender();
const chunkListener = new NodeIStreamChunkListener({ OnChunkReady() {} });
const waveListener = new NodeIStreamWaveListener({ OnWaveReady() {} });
const deviceListener = new NodeIStreamDeviceEventListener({ OnDeviceEvent() {} });
const renderListener = new NodeIAudioRenderListener({ OnPlayEnd() {} });
const logListener = new NodeIAudioLogListener({ OnLog() {} });

// A plain object in place of its wrapper ("listener is not valid").
// @ts-expect-error TS2353
sc.SetChunkListener({ OnChunkReady() {} });
// @ts-expect-error TS2353
sc.SetDeviceEventListener({ OnDeviceEvent() {} });
// A plain object where playback takes a wrapper clears the slot without a word.
// @ts-expect-error TS2353
r.AddAudioRenderListener({ OnPlayEnd() {} });
// @ts-expect-error TS2353
NodeIAudioLog.SetLogListener({ OnLog() {} });
// One wrapper in the slot of another.
// @ts-expect-error TS2345
sc.SetWaveListener(chunkListener);
// @ts-expect-error TS2345
sc.SetChunkListener(waveListener);
// @ts-expect-error TS2345
ac.SetDeviceEventListener(waveListener);
// @ts-expect-error TS2345
r.AddAudioRenderListener(deviceListener);
// @ts-expect-error TS2345
NodeIAudioLog.SetLogListener(renderListener);
// Any other object.
// @ts-expect-error TS2345
sc.SetChunkListener(new Date());
// @ts-expect-error TS2345
sc.SetDeviceEventListener(ac);
// An implementation for another listener, or a method misspelt.
// @ts-expect-error TS2353
new NodeIStreamWaveListener({ OnChunkReady() {} });
// @ts-expect-error TS2561
new NodeIAudioRenderListener({ OnPlayEnded() {} });
// File types and log levels outside their ranges; a missing argument.
// @ts-expect-error TS2345
ac.Init(1, 16000, 1, 'out.wav', 2);
// @ts-expect-error TS2345
NodeIAudioLog.SetLogLevel(5);
// @ts-expect-error TS2554
sc.Start(1, '');

export { logListener };
