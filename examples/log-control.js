'use strict';
// Installs a log listener, changes the level and trace id, and shows which records arrive.
const { NodeIAudioLog, NodeIAudioLogListener } = require('..');

const listener = new NodeIAudioLogListener({
  OnLog(level, tag, traceId, message) {
    console.log(`listener got level=${level} tag=${tag} traceId=${traceId || '(none)'}: ${message}`);
  },
});

NodeIAudioLog.SetLogListener(listener);
console.log('log level at start:', NodeIAudioLog.GetLogLevel());
NodeIAudioLog.SetTraceId('session-42');
NodeIAudioLog.SetLogLevel(0);
console.log('log level now:', NodeIAudioLog.GetLogLevel());
try {
  NodeIAudioLog.SetLogLevel(7);
} catch (err) {
  console.log('refused:', err.message);
}
NodeIAudioLog.SetTraceId('');
NodeIAudioLog.SetLogListener(null);
console.log('listener removed');
