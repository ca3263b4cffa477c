'use strict';
// The promise API over the addon's classes: record(), play() and streamCapture(), made for
// one loaded addon (the package's, or in the suites the test build).
const bindRecord = require('./record');
const bindPlay = require('./play');
const bindStreamCapture = require('./stream-capture');

function createPromisesApi(addon) {
  const { record } = bindRecord(addon);
  const { play } = bindPlay(addon);
  const { streamCapture } = bindStreamCapture(addon);
  return { record, play, streamCapture };
}

module.exports = { createPromisesApi };
