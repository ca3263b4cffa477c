'use strict';
// voice-native-addon/promises: recording, playback and stream capture as promises, async
// iterators and events, over the classes of the package entry.
const { createPromisesApi } = require('./lib/promises');

module.exports = createPromisesApi(require('./index.js'));
